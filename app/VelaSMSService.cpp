// The executable: hosts the one service, HeronSMSService, under systemd, in
// the foreground (-CONSOLE), or registers and removes it (-INSTALL,
// -UNINSTALL, -SILENT); or answers without creating it (-CHECK, --help,
// --version).

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/panel_handlers.h"
#include "app/settings.h"
#include "app/settings_check.h"
#include "app/timing.h"
#include "app/untMain.h"
#include "base/executable_path.h"
#include "base/version.h"
#include "log/daily_log.h"
#include "metrics/service_metrics.h"
#include "relay/tcp_server.h"
#include "service/application.h"
#include "service/journal_stream.h"
#include "service/port_rights.h"
#include "service/signal_dispatcher.h"
#include "service/switches.h"
#include "service/system_platform.h"
#include "soap_client/curl_transport.h"
#include "soap_client/proxy.h"

namespace {

// The longest a reply waits for a client that does not read.
constexpr std::chrono::seconds kMaxReplyTimeout{30};

bool Listens(vela::service::RunMode mode) {
  return mode == vela::service::RunMode::kService ||
         mode == vela::service::RunMode::kConsole;
}

// The listener reports any bind failure alike; when the cause is plainly
// missing rights, say so in words a person can act on.
void ExplainPortRights(vela::service::RunMode mode, std::ostream& errors) {
  if (Listens(mode) && !vela::service::MayBindPort(vela::app::kRelayPort)) {
    errors << "VelaSMSService: port 818 needs root or "
              "CAP_NET_BIND_SERVICE, and this process has neither\n";
  }
}

// Runs the service in the mode the switches choose, with SETTINGS and, at
// METRICS_LISTEN, the metrics endpoint. Main thread only.
int RunService(const std::vector<std::string>& arguments,
               vela::soap_client::PanelSettings settings,
               std::optional<std::string> metrics_listen,
               std::ostream& errors) {
  const vela::service::RunMode mode =
      vela::service::ChooseMode(vela::service::ParseSwitches(arguments));
  // A reply waits for its client no longer than a panel call may take,
  // and never long enough to hold up a stop for minutes.
  const std::chrono::seconds reply_timeout =
      std::min<std::chrono::seconds>(settings.timeout, kMaxReplyTimeout);
  // A call in flight when a stop begins ends within its own time-outs, and
  // its reply within the reply time-out; the margin covers its log entry.
  const std::chrono::seconds stop_allowance = settings.connect_timeout +
                                              settings.timeout + reply_timeout +
                                              std::chrono::seconds(10);
  vela::soap_client::InitHttpLibrary();
  const auto platform = vela::service::MakeSystemPlatform();
  vela::app::MetricsOptions metrics;
  metrics.listen = std::move(metrics_listen);
  // Without the endpoint nothing is timed: the calls cost what they did.
  std::unique_ptr<vela::metrics::DurationHistograms> durations;
  vela::soap_client::TransportFactory transports =
      vela::app::PanelTransports(settings);
  if (metrics.listen) {
    durations = std::make_unique<vela::metrics::DurationHistograms>();
    metrics.durations = durations.get();
    transports = vela::app::TimedTransports(std::move(transports), *durations);
  }
  vela::app::PanelHandlers handlers(vela::soap_client::PanelProxyFactory(
      std::move(settings), std::move(transports)));
  metrics.cache = handlers.Cache();
  vela::app::THeronSMSService service(
      vela::log::DailyLog(vela::ExecutableDirectory()), handlers, reply_timeout,
      std::move(metrics));
  service.SetStopAllowance(stop_allowance);
  vela::service::Application application(*platform, std::cout, errors);
  const int exit_code = application.Run(service, arguments);
  if (exit_code != 0) ExplainPortRights(mode, errors);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and
  // control signals reach only the dispatcher.
  vela::service::BlockSignals();
  vela::relay::RaiseOpenFileLimit();
  // An answer may grow to the panel body limit (16 MiB). glibc's threshold
  // for giving a block its own mapping rises with every large block freed,
  // so after a few such answers they are carved from the arenas and stay
  // resident when the request ends; a fixed threshold returns them.
  // Called before any thread starts.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // NOLINT(concurrency-mt-unsafe)
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Under the journal, each line carries its priority. Elsewhere the lines
  // go to std::cerr itself, exactly as written, and from any thread.
  const bool journal = vela::service::IsJournalStream(
      std::getenv("JOURNAL_STREAM"),  // NOLINT(concurrency-mt-unsafe)
      STDERR_FILENO);
  vela::service::LinePrefixBuffer warning_lines(*std::cerr.rdbuf(),
                                                vela::service::kWarningPrefix);
  vela::service::LinePrefixBuffer error_lines(*std::cerr.rdbuf(),
                                              vela::service::kErrorPrefix);
  std::ostream journal_warnings(&warning_lines);
  std::ostream journal_errors(&error_lines);
  std::ostream& warnings = journal ? journal_warnings : std::cerr;
  std::ostream& errors = journal ? journal_errors : std::cerr;
  const vela::service::Switches switches =
      vela::service::ParseSwitches(arguments);
  const vela::service::Inquiry inquiry = vela::service::ChooseInquiry(switches);
  if (inquiry == vela::service::Inquiry::kHelp) {
    vela::app::PrintHelp(std::cout);
    return 0;
  }
  if (inquiry == vela::service::Inquiry::kVersion) {
    std::cout << "VelaSMSService " << vela::kVersion << "\n" << std::flush;
    return 0;
  }
  try {
    // The settings, and libcurl too, before any thread starts.
    vela::app::Settings settings = vela::app::LoadSettings(
        [](const char* name) {
          return std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
        },
        warnings);
    vela::app::WarnUnknownSettings(environ, warnings);
    if (inquiry == vela::service::Inquiry::kCheck) {
      return vela::app::CheckSettings(
          settings, vela::ExecutableDirectory() + "Log", std::cout, errors);
    }
    for (const std::string& line : settings.errors) errors << line << "\n";
    if (!settings.errors.empty() &&
        Listens(vela::service::ChooseMode(switches))) {
      return 1;
    }
    return RunService(arguments, std::move(settings.panel),
                      std::move(settings.metrics_listen), errors);
  } catch (const std::exception& e) {
    errors << "Application Error: " << e.what() << "\n";
    return 1;
  }
}
