#pragma once

#include <memory>

#include "service/platform.h"

namespace vela::service {

// The platform of a real run: the event log is syslog at
// VELASMS_SYSLOG_SOCKET (default /dev/log), services are units in
// VELASMS_UNIT_DIR (default /etc/systemd/system), status goes to the
// NOTIFY_SOCKET that the service manager sets, and controls arrive as
// signals (SignalDispatcher; call BlockSignals first). Reads the environment
// when created: create it on the main thread.
std::unique_ptr<Platform> MakeSystemPlatform();

}  // namespace vela::service
