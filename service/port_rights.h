#pragma once

#include <cstdint>
#include <string_view>

namespace vela::service {

// Whether a process may bind PORT: ports from the unprivileged start up are
// free to all, lower ones need CAP_NET_BIND_SERVICE (which root has).
// PROC_STATUS is the text of /proc/self/status and UNPRIVILEGED_PORT_START
// that of /proc/sys/net/ipv4/ip_unprivileged_port_start (1024 when empty).
bool MayBindPort(uint16_t port, std::string_view proc_status,
                 std::string_view unprivileged_port_start);

// MayBindPort for this process, read from /proc. Safe from any thread.
bool MayBindPort(uint16_t port);

}  // namespace vela::service
