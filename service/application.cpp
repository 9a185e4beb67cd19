/*
 * Hosts one service for a process run: creates it, picks a mode from the switches and turns the
 * result into an exit code. Installing and uninstalling go through a service manager opened for
 * that one call. The console and managed modes differ in the status reporter and event log they
 * choose, then share the same run step. An exception that a mode does not handle itself ends in
 * the handler in Run, which reports it and gives 1.
 */
#include "service/application.h"

#include <exception>
#include <ostream>

#include "service/switches.h"

namespace vela::service {
namespace {

constexpr const char* kNotStartedEntry =
    "The service process could not connect to the service manager "
    "(NOTIFY_SOCKET is not set)";

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path comes back;
// "/opt/vela/x" gives "x".
std::string FileNameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string RegistrationFailure(const TService& service, const char* action,
                                const std::exception& failure) {
  return "Service \"" + service.Name() + "\" failed to " + action +
         " with error: \"" + failure.what() + "\"\n";
}

}  // namespace

Application::Application(Platform& platform, std::ostream& out,
                         std::ostream& err)
    : platform_(platform), out_(out), err_(err) {}

int Application::Run(TService& service,
                     std::span<const std::string> arguments) {
  try {
    service.Create();
  } catch (const std::exception& e) {
    err_ << e.what() << "\n" << std::flush;
  }
  const Switches switches = ParseSwitches(arguments);
  try {
    switch (ChooseMode(switches)) {
      case RunMode::kInstall:
        return Install(service, switches.silent);
      case RunMode::kUninstall:
        return Uninstall(service, switches.silent);
      case RunMode::kConsole:
        return RunInConsole(service);
      case RunMode::kService:
        return RunUnderServiceManager(service);
    }
  } catch (const std::exception& e) {
    err_ << "Application Error: " << e.what() << "\n" << std::flush;
  }
  // Reached after a caught exception, since each case above returns its own code.
  return 1;
}

int Application::Install(TService& service, bool silent) {
  // A registry that cannot be opened is no install failure of the service
  // but an application error, reported even when silent.
  const std::unique_ptr<ServiceManager> manager =
      platform_.OpenServiceManager();
  try {
    manager->CreateService(
        {service.Name(), service.Name(), platform_.ExecutablePath()});
  } catch (const std::exception& e) {
    // Written whether or not silent is set; that switch mutes only the success line.
    err_ << RegistrationFailure(service, "install", e) << std::flush;
    return 1;
  }
  if (!silent) out_ << "Service installed successfully\n" << std::flush;
  return 0;
}

int Application::Uninstall(TService& service, bool silent) {
  const std::unique_ptr<ServiceManager> manager =
      platform_.OpenServiceManager();
  try {
    manager->DeleteService(service.Name());
  } catch (const std::exception& e) {
    err_ << RegistrationFailure(service, "uninstall", e) << std::flush;
    return 1;
  }
  if (!silent) out_ << "Service uninstalled successfully\n" << std::flush;
  return 0;
}

int Application::RunUnderServiceManager(TService& service) {
  const std::unique_ptr<StatusReporter> status =
      platform_.ConnectToServiceManager();
  // A null reporter means no manager started the process; the service is then not run, and the
  // hint below goes to both the log and the error stream.
  if (status) return RunService(service, *status, platform_.SystemEventLog());
  const std::string program = FileNameOf(platform_.ExecutablePath());
  platform_.SystemEventLog().LogError(program, kNotStartedEntry);
  err_ << program
       << ": not started by the service manager (NOTIFY_SOCKET is not set); "
          "run it with -CONSOLE to try it in the foreground, or register it "
          "with -INSTALL\n"
       << std::flush;
  return 0;
}

int Application::RunInConsole(TService& service) {
  const std::unique_ptr<StatusReporter> status =
      MakeConsoleStatusReporter(service.Name(), err_);
  // Wraps the system log instead of replacing it, so errors reach both the console and the log.
  const std::unique_ptr<EventLog> event_log =
      MakeEchoingEventLog(platform_.SystemEventLog(), err_);
  return RunService(service, *status, *event_log);
}

int Application::RunService(TService& service, StatusReporter& status,
                            EventLog& event_log) {
  // Controls start before the run, so a request that arrives during start-up already has a
  // receiver. The handler refers to the service, and the source is held until Run has returned.
  const std::unique_ptr<ControlSource> controls = platform_.StartControls(
      [&service](int code) { service.Controller(code); });
  const RunOutcome outcome = service.Run(status, event_log);
  return outcome == RunOutcome::kEnded ? 0 : 1;
}

}  // namespace vela::service
