/*
 * Works out from two /proc texts whether a port may be bound: first by the limit below which ports
 * are privileged, then by the effective capability mask. Unreadable files give empty texts, which
 * leave the limit at 1024 and the mask at 0.
 */
#include "service/port_rights.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace vela::service {
namespace {

// The capability's bit number in the mask: 1 << 10 is hexadecimal 400.
constexpr int kCapNetBindService = 10;

std::string ReadFile(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The value after "FIELD:" in a /proc status text, with leading blanks cut.
std::string_view Field(std::string_view text, std::string_view field) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    // The colon must follow directly, so a longer field name with the same beginning does not
    // match.
    if (line.starts_with(field) && line.substr(field.size()).starts_with(':')) {
      std::string_view value = line.substr(field.size() + 1);
      while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) {
        value.remove_prefix(1);
      }
      return value;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

bool MayBindPort(uint16_t port, std::string_view proc_status,
                 std::string_view unprivileged_port_start) {
  unsigned start = 1024;
  const char* first = unprivileged_port_start.data();
  // from_chars stops at the trailing newline and leaves start unchanged when it finds no digits.
  std::from_chars(first, first + unprivileged_port_start.size(), start);
  if (port >= start) return true;
  const std::string_view effective = Field(proc_status, "CapEff");
  uint64_t caps = 0;
  std::from_chars(effective.data(), effective.data() + effective.size(), caps,
                  16);
  return (caps >> kCapNetBindService) & 1;
}

bool MayBindPort(uint16_t port) {
  return MayBindPort(port, ReadFile("/proc/self/status"),
                     ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
}

}  // namespace vela::service
