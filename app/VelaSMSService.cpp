// The executable: hosts the one service, HeronSMSService, under systemd, in
// the foreground (-CONSOLE), or registers and removes it (-INSTALL,
// -UNINSTALL, -SILENT).

#include <malloc.h>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/panel_handlers.h"
#include "app/untMain.h"
#include "base/executable_path.h"
#include "log/daily_log.h"
#include "relay/tcp_server.h"
#include "service/application.h"
#include "service/port_rights.h"
#include "service/signal_dispatcher.h"
#include "service/switches.h"
#include "service/system_platform.h"
#include "soap_client/http_transport.h"
#include "soap_client/panel_settings.h"
#include "soap_client/proxy.h"

namespace {

// The listener reports any bind failure alike; when the cause is plainly
// missing rights, say so in words a person can act on.
void ExplainPortRights(const std::vector<std::string>& arguments) {
  const vela::service::RunMode mode =
      vela::service::ChooseMode(vela::service::ParseSwitches(arguments));
  const bool listens = mode == vela::service::RunMode::kService ||
                       mode == vela::service::RunMode::kConsole;
  if (listens && !vela::service::MayBindPort(vela::kRelayPort)) {
    std::cerr << "VelaSMSService: port 818 needs root or "
                 "CAP_NET_BIND_SERVICE, and this process has neither\n";
  }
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
  try {
    // The panel's settings and libcurl, too, before any thread starts.
    vela::soap::PanelSettings panel = vela::soap::LoadPanelSettings(std::cerr);
    // A call in flight when a stop begins ends within its own time-outs;
    // the margin covers writing its reply and its log entry.
    const std::chrono::seconds stop_allowance =
        panel.connect_timeout + panel.timeout + std::chrono::seconds(10);
    vela::soap::InitHttpLibrary();
    const auto platform = vela::service::MakeSystemPlatform();
    vela::PanelHandlers handlers(
        vela::soap::PanelProxyFactory(std::move(panel)));
    vela::THeronSMSService service(vela::DailyLog(vela::ExecutableDirectory()),
                                   handlers);
    service.SetStopAllowance(stop_allowance);
    vela::service::Application application(*platform, std::cout, std::cerr);
    const int exit_code = application.Run(service, arguments);
    if (exit_code != 0) ExplainPortRights(arguments);
    return exit_code;
  } catch (const std::exception& e) {
    std::cerr << "Application Error: " << e.what() << "\n";
    return 1;
  }
}
