#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "service/platform.h"
#include "service/service.h"

namespace vela::service {

// The process's host of its one service: chooses the mode from the switches
// and carries it out. Messages for a person go to OUT (success) and ERR
// (failures, console status lines).
class Application {
 public:
  Application(Platform& platform, std::ostream& out, std::ostream& err);

  // Creates SERVICE (ServiceCreate, in every mode; its failure is one line
  // on ERR and start-up goes on), then installs, uninstalls, runs it in the
  // foreground (CONSOLE) or under the service manager, by ARGUMENTS (argv
  // without the program name). Returns the exit code: 1 for a failed
  // (un)install, for a run whose start or execute step failed, and for an
  // application error ("Application Error: <message>" on ERR, for instance
  // an unusable unit directory); 0 otherwise. Main thread only.
  int Run(TService& service, std::span<const std::string> arguments);

 private:
  int Install(TService& service, bool silent);
  int Uninstall(TService& service, bool silent);
  int RunUnderServiceManager(TService& service);
  int RunInConsole(TService& service);
  int RunService(TService& service, StatusReporter& status,
                 EventLog& event_log);

  Platform& platform_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace vela::service
