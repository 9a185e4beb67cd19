#pragma once

// A test's private world for driving the real service executable as a black
// box: its own folder with its own copy of the binary (so the Log/ beside it
// is its own), its own unit directory, a syslog receiver, a notify socket
// when it plays the service manager, and a private network namespace in
// which the service and the test's relay clients meet on port 818.

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "testing/datagram_collector.h"
#include "testing/eventually.h"
#include "testing/network_namespace.h"
#include "testing/relay_requests.h"
#include "testing/sockets.h"

namespace vela::testing {

// What one launch of the service gets beyond the harness's defaults.
struct Launch {
  std::vector<std::string> arguments = {};
  // Set (or replace) these environment variables.
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Bind-mounted read-only in a private mount namespace of the service.
  std::vector<std::string> read_only_paths = {};
  // Without CAP_NET_BIND_SERVICE, as an unprivileged user would run it.
  bool without_bind_capability = false;
  // When not 0, the soft and hard limit of open files.
  rlim_t open_files = 0;
  // When valid, passed in as a service manager passes a socket unit's
  // listening socket: as descriptor 3, with LISTEN_FDS=1 and LISTEN_PID.
  int passed_socket = -1;
};

struct Finished {
  int exit_code;  // -1: killed at the deadline, or ended by a signal
  std::string out;
  std::string err;
};

class ServiceHarness {
 public:
  struct Options {
    std::string binary_name = "VelaSMSService";
    // The binary's folder below the test's folder ("" for the folder itself),
    // for paths with blanks and the like.
    std::string subfolder = {};
    // Sets NOTIFY_SOCKET to the harness's notify receiver.
    bool play_service_manager = true;
  };

  ServiceHarness();
  explicit ServiceHarness(Options options);
  ~ServiceHarness();  // kills a service still running, removes the folder
  ServiceHarness(const ServiceHarness&) = delete;
  ServiceHarness& operator=(const ServiceHarness&) = delete;

  const std::string& Folder() const { return folder_; }
  const std::string& BinaryFolder() const { return binary_folder_; }
  std::string BinaryPath() const;
  // VELASMS_UNIT_DIR of every launch (Folder()/units, created empty).
  std::string UnitDir() const;
  const NetworkNamespace& Namespace() const { return namespace_; }

  // Starts the service in the namespace; stdout and stderr go to files.
  void Start(const Launch& launch = {});
  void Signal(int signal_number) const;
  pid_t Pid() const { return pid_; }
  // Waits for the service to end and returns its exit code (-1 when it had
  // to be killed at the deadline or died of a signal).
  int WaitForExit();
  // Start, then WaitForExit, with what it wrote.
  Finished Run(const Launch& launch);
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until stderr holds TEXT.
  bool WaitForStderr(std::string_view text) const;

  // The notify reports (those with a STATUS=) so far, and their states
  // ("STATUS=" up to "; "), the refreshes of a running status left out.
  std::vector<std::string> NotifyMessages() const;
  std::vector<std::string> Statuses() const;
  // Waits for a notify report that is exactly MESSAGE, counting from the
  // first.
  bool WaitForNotify(std::string_view message) const;
  // Waits for a report of STATE after the one the last call found.
  bool WaitForStatus(std::string_view state);
  const DatagramCollector& Syslog() const { return syslog_; }
  // Waits for a syslog entry containing TEXT and returns it.
  std::optional<std::string> WaitForSyslog(std::string_view text) const;
  // The syslog entries received so far of one priority: "<27>" for errors
  // (the framework's and the log's own reports), "<28>" for warnings (one
  // per failed request).
  std::vector<std::string> SyslogEntries(std::string_view priority) const;

  // The messages of the daily log's entries, in file order (the stamp
  // " at <date> <time>" and the separator lines removed).
  std::vector<std::string> LogMessages() const;
  // Waits until the daily log holds an entry with MESSAGE.
  bool WaitForLog(std::string_view message) const;
  std::string LogFolder() const { return binary_folder_ + "/Log"; }

  // One relay request to 127.0.0.1:818 in the namespace: its 4-byte reply
  // as a big-endian int32, or nullopt when the connection ended without one
  // (or nothing listens).
  std::optional<int32_t> RelayRequest(std::string_view request) const;
  // Whether a connection to 127.0.0.1:818 in the namespace is accepted.
  bool RelayListening() const;
  // A connection to 127.0.0.1:818 in the namespace, for a test that holds
  // one open; not Valid() when nothing listens.
  UniqueFd ConnectToRelay() const;
  // A listening socket on 0.0.0.0:818 in the namespace, to take the port.
  UniqueFd TakePort818() const;

 private:
  std::vector<std::string> Environment(const Launch& launch) const;

  Options options_;
  std::string folder_;
  std::string binary_folder_;
  NetworkNamespace namespace_;
  DatagramCollector syslog_;
  DatagramCollector notify_;
  size_t status_cursor_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vela::testing
