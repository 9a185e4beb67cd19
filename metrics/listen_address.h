#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vela::metrics {

// The address of the metrics endpoint, "ADDRESS:PORT" with a numeric IPv4
// address or a bracketed IPv6 one ("127.0.0.1:9818", "[::1]:9818"), port 1
// to 65535, as the HTTP server takes it; nothing when TEXT is none of these.
std::optional<std::string> ParseListenAddress(std::string_view text);

}  // namespace vela::metrics
