#include "soap_client/panel_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/ascii.h"

namespace vela::soap {
namespace {

constexpr std::string_view kPanelPath = "/webservice/soap/smsService.php";
// Keeps every time-out in milliseconds within a signed 32-bit long.
constexpr long kMaxSeconds = 2147483;

// A host or host:port that fits between "scheme://" and the path unchanged.
bool IsPlainAuthority(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == '?' || c == '#' ||
        c == '@' || c == '\\') {
      return false;
    }
  }
  return true;
}

void ReadHost(const char* value, PanelSettings& settings,
              std::ostream& warnings) {
  if (value == nullptr || *value == '\0') return;
  std::string_view host = value;
  std::string scheme = "http";
  if (StartsWithIgnoreCase(host, "https://")) {
    scheme = "https";
    host.remove_prefix(8);
  } else if (StartsWithIgnoreCase(host, "http://")) {
    host.remove_prefix(7);
  }
  if (!IsPlainAuthority(host)) {
    warnings << "VELASMS_PANEL_HOST '" << value
             << "' is not a host or host:port; using localhost\n";
    return;
  }
  settings.scheme = std::move(scheme);
  settings.host = host;
}

// A whole number of seconds from MIN_SECONDS to kMaxSeconds.
void ReadSeconds(const char* name, const char* value,
                 std::chrono::seconds& setting, std::ostream& warnings,
                 long min_seconds = 1) {
  if (value == nullptr || *value == '\0') return;
  const std::string_view text = value;
  long seconds = 0;
  bool valid = true;
  for (char c : text) {
    if (c < '0' || c > '9' || seconds > kMaxSeconds) {
      valid = false;
      break;
    }
    seconds = seconds * 10 + (c - '0');
  }
  if (!valid || seconds < min_seconds || seconds > kMaxSeconds) {
    warnings << name << " '" << text
             << "' is not a whole number of seconds from " << min_seconds
             << " to " << kMaxSeconds << "; using " << setting.count() << "\n";
    return;
  }
  setting = std::chrono::seconds(seconds);
}

void ReadCaFile(const char* value, PanelSettings& settings,
                std::ostream& warnings) {
  if (value == nullptr || *value == '\0') return;
  // Checked here, so that the mistake shows at start and not as a failed
  // request much later.
  if (::access(value, R_OK) != 0 || std::filesystem::is_directory(value)) {
    warnings << "VELASMS_PANEL_CA_FILE '" << value
             << "' is not a readable file; using the system's certificate "
                "authorities\n";
    return;
  }
  settings.ca_file = value;
}

// A whole number of UNIT from 1 to MAX.
void ReadWholeNumber(const char* name, const char* value, size_t& setting,
                     size_t max, std::string_view unit,
                     std::ostream& warnings) {
  if (value == nullptr || *value == '\0') return;
  const std::string_view text = value;
  size_t number = 0;
  bool valid = true;
  for (char c : text) {
    if (c < '0' || c > '9' || number > max) {
      valid = false;
      break;
    }
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  if (!valid || number == 0 || number > max) {
    warnings << name << " '" << text << "' is not a whole number of " << unit
             << " from 1 to " << max << "; using " << setting << "\n";
    return;
  }
  setting = number;
}

}  // namespace

std::string PanelSettings::DescriptionLocation() const {
  return EndpointAddress() + "?wsdl>0";
}

std::string PanelSettings::EndpointAddress() const {
  std::string address = scheme;
  address += "://";
  address += host;
  address += kPanelPath;
  return address;
}

Timeouts PanelSettings::TransportTimeouts() const {
  return {connect_timeout, timeout, max_body_bytes};
}

PanelSettings LoadPanelSettings(std::ostream& warnings) {
  return LoadPanelSettings([](const char* name) { return std::getenv(name); },
                           warnings);
}

PanelSettings LoadPanelSettings(
    const std::function<const char*(const char*)>& getenv,
    std::ostream& warnings) {
  PanelSettings settings;
  ReadHost(getenv("VELASMS_PANEL_HOST"), settings, warnings);
  ReadSeconds("VELASMS_PANEL_CONNECT_TIMEOUT",
              getenv("VELASMS_PANEL_CONNECT_TIMEOUT"), settings.connect_timeout,
              warnings);
  ReadSeconds("VELASMS_PANEL_TIMEOUT", getenv("VELASMS_PANEL_TIMEOUT"),
              settings.timeout, warnings);
  ReadCaFile(getenv("VELASMS_PANEL_CA_FILE"), settings, warnings);
  ReadWholeNumber("VELASMS_PANEL_MAX_BYTES", getenv("VELASMS_PANEL_MAX_BYTES"),
                  settings.max_body_bytes, kMaxPanelBodyBytes, "bytes",
                  warnings);
  ReadSeconds("VELASMS_WSDL_CACHE_SECONDS",
              getenv("VELASMS_WSDL_CACHE_SECONDS"), settings.wsdl_cache_seconds,
              warnings, 0);
  ReadWholeNumber("VELASMS_PANEL_MAX_EXCHANGES",
                  getenv("VELASMS_PANEL_MAX_EXCHANGES"), settings.max_exchanges,
                  kMaxPanelExchanges, "exchanges", warnings);
  return settings;
}

}  // namespace vela::soap
