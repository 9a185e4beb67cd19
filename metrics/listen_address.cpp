#include "metrics/listen_address.h"

#include <arpa/inet.h>

#include <string>

#include "base/whole_number.h"

namespace vela::metrics {
namespace {

// Unlike the settings' numbers, a port here takes no leading zero.
bool IsPort(std::string_view text) {
  return !text.starts_with('0') && ParseWholeNumber(text, 1, 65535);
}

bool IsAddress(int family, std::string_view text) {
  // inet_pton reads up to a NUL; the view is not one.
  const std::string address(text);
  unsigned char bytes[16];
  return ::inet_pton(family, address.c_str(), bytes) == 1;
}

}  // namespace

std::optional<std::string> ParseListenAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !IsPort(text.substr(colon + 1))) {
    return std::nullopt;
  }
  const std::string_view host = text.substr(0, colon);
  const bool v6 = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (v6 ? !IsAddress(AF_INET6, host.substr(1, host.size() - 2))
         : !IsAddress(AF_INET, host)) {
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace vela::metrics
