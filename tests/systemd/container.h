#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace vela::testing {

// What a command printed (stdout and stderr together) and how it ended.
struct Outcome {
  int exit_code = -1;  // -1: killed at its deadline or by a signal
  std::string output;
};

// Runs SHELL_COMMAND with /bin/bash -c on the host, feeding INPUT to its
// stdin; kills it at TIMEOUT.
Outcome RunOnHost(const std::string& shell_command, std::string_view input,
                  std::chrono::seconds timeout);

// A real systemd as PID 1 of private pid, mount and network namespaces,
// over an overlay of the host's / whose changes vanish with it. Needs root.
// Use from one thread.
class Container {
 public:
  // Boots one with BOOT_SCRIPT and waits, at most BOOT_TIMEOUT, until its
  // basic.target is reached. Returns nullptr and sets WHY_NOT to one line
  // when this machine cannot boot one.
  static std::unique_ptr<Container> Boot(const std::string& boot_script,
                                         std::chrono::seconds boot_timeout,
                                         std::string& why_not);

  // Kills PID 1 (which ignores SIGTERM) and so everything inside, then
  // removes the cgroups and the folder it had.
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // Runs SHELL_COMMAND with bash inside, as root in its namespaces and
  // root directory, with INPUT on stdin; kills it at TIMEOUT.
  Outcome Run(const std::string& shell_command, std::string_view input = {},
              std::chrono::seconds timeout = std::chrono::seconds(30)) const;

 private:
  Container(pid_t unshare_pid, pid_t init_pid, std::string folder)
      : unshare_pid_(unshare_pid),
        init_pid_(init_pid),
        folder_(std::move(folder)) {}

  pid_t unshare_pid_;  // our child, the parent of PID 1
  pid_t init_pid_;     // PID 1 inside, as the host numbers it
  std::string folder_;
};

}  // namespace vela::testing
