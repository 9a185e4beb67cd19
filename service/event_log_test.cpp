/*
 * Checks the syslog and echo logs from entry to output: entries go through a real unix datagram
 * socket and are read back in the same process. A fixed clock and a given process number make the
 * expected text exact. The receiver is bound before anything is sent, because a datagram to an
 * unbound address is refused, not kept for later. The echo test needs no socket and uses a fake
 * inner log and a string stream.
 */
#include "service/event_log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "base/clock.h"
#include "service/datagram_socket.h"
#include "testing/fake_service_boundaries.h"

namespace vela::service {
namespace {

using testing::FakeEventLog;

// A unix datagram socket bound at ADDRESS ("@name" for the abstract
// namespace), for the real sender to reach.
class Receiver {
 public:
  explicit Receiver(const std::string& address) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    // The length covers only the family and the name's own bytes: in the abstract namespace every
    // byte within it counts as part of the name, trailing zeros included.
    socklen_t length = offsetof(sockaddr_un, sun_path) + address.size();
    // An abstract address begins with a zero byte, which must replace the '@' after the copy has
    // put it there.
    if (address[0] == '@') sa.sun_path[0] = '\0';
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), length), 0)
        << std::strerror(errno);
  }
  ~Receiver() { close(fd_); }

  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    // The limit of 30 seconds turns a lost datagram into a failed comparison instead of a hanging
    // test.
    if (poll(&p, 1, 30000) != 1) return "<nothing>";
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vela-log-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the pattern has to be a writable string.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The cases cover a one-digit day, padded with a blank and not a zero, the leap second 60 and
// midnight. The number in front is facility times 8 plus severity: 3 * 8 + 3 = 27.
TEST(EventLog, FormatsOneRfc3164DatagramPerEntry) {
  const struct {
    LocalTime time;
    const char* tag;
    const char* entry;
  } cases[] = {
      {{2024, 1, 5, 7, 3, 9},
       "HeronSMSService",
       "<27>Jan  5 07:03:09 HeronSMSService[42]: boom"},
      {{2025, 12, 31, 23, 59, 60},
       "VelaSMSService",
       "<27>Dec 31 23:59:60 VelaSMSService[42]: boom"},
      {{2025, 9, 10, 0, 0, 0}, "x", "<27>Sep 10 00:00:00 x[42]: boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSyslogEntry(c.time, c.tag, 42, "boom"), c.entry);
  }
}

TEST(EventLog, SendsEntriesToTheSyslogSocket) {
  TempDir dir;
  const std::string path = dir.Path() + "/syslog";
  Receiver receiver(path);
  const FixedClock clock({2024, 3, 20, 14, 5, 31});
  const auto log = MakeSyslogEventLog(MakeUnixDatagramSender(path), clock, 7);
  log->LogError("HeronSMSService", "Service failed on start: x");
  log->LogError("VelaSMSService", "second");
  // Both datagrams are already queued in the socket; each read takes one, in the order sent.
  EXPECT_EQ(receiver.Next(),
            "<27>Mar 20 14:05:31 HeronSMSService[7]: Service failed on "
            "start: x");
  EXPECT_EQ(receiver.Next(), "<27>Mar 20 14:05:31 VelaSMSService[7]: second");
  log->LogWarning("HeronSMSService", "SendSMS failed");
  EXPECT_EQ(receiver.Next(),
            "<28>Mar 20 14:05:31 HeronSMSService[7]: SendSMS failed");
}

TEST(EventLog, DropsEntriesWhenNobodyListens) {
  TempDir dir;
  const FixedClock clock({2024, 3, 20, 14, 5, 31});
  // Nobody is bound at the first address, the second is longer than a unix socket path can be, and
  // the third is empty. Send reports each as false, while LogError has to return without throwing.
  for (const std::string& address :
       {dir.Path() + "/missing", std::string(200, 'x'), std::string()}) {
    EXPECT_FALSE(MakeUnixDatagramSender(address)->Send("x"));
    MakeSyslogEventLog(MakeUnixDatagramSender(address), clock, 1)
        ->LogError("HeronSMSService", "lost");
  }
}

TEST(DatagramSocket, ReachesAbstractAddresses) {
  // The process number keeps test runs at the same time apart. An abstract name disappears with
  // its socket, so there is no file to remove.
  const std::string address =
      "@vela-test-" + std::to_string(getpid()) + "-notify";
  Receiver receiver(address);
  EXPECT_TRUE(MakeUnixDatagramSender(address)->Send("READY=1"));
  EXPECT_EQ(receiver.Next(), "READY=1");
}

TEST(EventLog, EchoShowsEachEntryAsOneLineAndPassesItOn) {
  FakeEventLog inner;
  std::ostringstream err;
  const auto log = MakeEchoingEventLog(inner, err);
  log->LogError("HeronSMSService", "Service failed on stop: x");
  EXPECT_EQ(err.str(), "HeronSMSService: Service failed on stop: x\n");
  ASSERT_EQ(inner.Entries().size(), 1u);
  EXPECT_EQ(inner.Entries()[0].first, "HeronSMSService");
  EXPECT_EQ(inner.Entries()[0].second, "Service failed on stop: x");
  // A warning per failed request would bury the console's states.
  log->LogWarning("HeronSMSService", "SendSMS failed");
  EXPECT_EQ(err.str(), "HeronSMSService: Service failed on stop: x\n");
  ASSERT_EQ(inner.Warnings().size(), 1u);
  EXPECT_EQ(inner.Warnings()[0].second, "SendSMS failed");
}

}  // namespace
}  // namespace vela::service
