#include "app/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "base/ascii.h"
#include "base/error_text.h"
#include "base/whole_number.h"
#include "log/panel_text.h"
#include "metrics/listen_address.h"

namespace vela::app {
namespace {

using soap_client::PanelSettings;

// A time-out above a day is a mistake, not a wish; a stop waits as long as
// the slowest call may.
constexpr uint64_t kMaxTimeoutSeconds = 86400;
// Keeps the cache's age in milliseconds within a signed 32-bit long.
constexpr uint64_t kMaxCacheSeconds = 2147483;

constexpr SettingInfo kSettings[] = {
    {.name = "VELASMS_PANEL_HOST",
     .default_value = "localhost",
     .kind = SettingKind::kPanelHost,
     .description = "the SMS panel: host or host:port, after http:// or "
                    "https:// (default http)"},
    {.name = "VELASMS_PANEL_CONNECT_TIMEOUT",
     .default_value = "30",
     .kind = SettingKind::kSeconds,
     .low = 1,
     .high = kMaxTimeoutSeconds,
     .seconds = &PanelSettings::connect_timeout,
     .description = "seconds one connection attempt to the panel may take"},
    {.name = "VELASMS_PANEL_TIMEOUT",
     .default_value = "60",
     .kind = SettingKind::kSeconds,
     .low = 1,
     .high = kMaxTimeoutSeconds,
     .seconds = &PanelSettings::timeout,
     .description = "seconds one request may spend with the panel"},
    {.name = "VELASMS_PANEL_CA_FILE",
     .default_value = "",
     .kind = SettingKind::kReadableFile,
     .description = "PEM file of the authorities an https panel must chain "
                    "to (default the system's)"},
    {.name = "VELASMS_PANEL_MAX_BYTES",
     .default_value = "16777216",
     .kind = SettingKind::kBytes,
     .low = 1,
     .high = soap_client::kMaxPanelBodyBytes,
     .bytes = &PanelSettings::max_body_bytes,
     .description = "the largest body read from the panel, in bytes"},
    {.name = "VELASMS_PANEL_MAX_EXCHANGES",
     .default_value = "1024",
     .kind = SettingKind::kExchanges,
     .low = 1,
     .high = soap_client::kMaxPanelExchanges,
     .exchanges = &PanelSettings::max_exchanges,
     .description = "how many requests may be with the panel at once; the "
                    "others wait their turn"},
    {.name = "VELASMS_WSDL_CACHE_SECONDS",
     .default_value = "0",
     .kind = SettingKind::kSeconds,
     .low = 0,
     .high = kMaxCacheSeconds,
     .seconds = &PanelSettings::wsdl_cache_seconds,
     .description = "seconds a fetched service description serves later "
                    "requests (0: none)"},
    {.name = "VELASMS_METRICS_LISTEN",
     .default_value = "",
     .kind = SettingKind::kListenAddress,
     .description = "ADDRESS:PORT of the metrics endpoint, e.g. "
                    "127.0.0.1:9818 or [::1]:9818 (default none)"},
    {.name = "VELASMS_UNIT_DIR",
     .default_value = "/etc/systemd/system",
     .kind = SettingKind::kPlatform,
     .description = "where -INSTALL writes the unit and -UNINSTALL removes "
                    "it"},
    {.name = "VELASMS_SYSLOG_SOCKET",
     .default_value = "/dev/log",
     .kind = SettingKind::kPlatform,
     .description = "the datagram socket that receives the event log"},
    // What libcurl reads, in its order: an http panel's proxy only from
    // the lower-case name, an https panel's from either, all_proxy when
    // neither is set.
    {.name = "http_proxy",
     .kind = SettingKind::kProxy,
     .description = "the proxy of an http panel"},
    {.name = "https_proxy",
     .kind = SettingKind::kProxy,
     .description = "the proxy of an https panel"},
    {.name = "HTTPS_PROXY",
     .kind = SettingKind::kProxy,
     .description = "read when https_proxy is unset"},
    {.name = "all_proxy",
     .kind = SettingKind::kProxy,
     .description = "the proxy of a panel whose own proxy variable is unset"},
    {.name = "ALL_PROXY",
     .kind = SettingKind::kProxy,
     .description = "read when all_proxy is unset"},
    {.name = "no_proxy",
     .kind = SettingKind::kProxy,
     .description = "the hosts reached without a proxy"},
    {.name = "NO_PROXY",
     .kind = SettingKind::kProxy,
     .description = "read when no_proxy is unset"},
    {.name = "VELASMS_PASSWORD",
     .kind = SettingKind::kClientOnly,
     .description = "the client tool's panel password"},
};

constexpr std::string_view kHostForms =
    "give host, host:port, http://host[:port] or https://host[:port], host "
    "being a name, an IPv4 address or an IPv6 address in brackets, and port "
    "a number from 1 to 65535";
constexpr std::string_view kCaFileForms =
    "give the path of a readable PEM file of certificate authorities, or "
    "leave it unset for the system's";
constexpr std::string_view kListenAddressForms =
    "give ADDRESS:PORT, ADDRESS being an IPv4 address or an IPv6 address "
    "in brackets, and PORT a number from 1 to 65535, or leave it unset for "
    "no metrics endpoint";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNameCharacter(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '-' || c == '.' || c == '_';
}

bool IsAddressCharacter(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
         c == ':' || c == '.';
}

// Whether AUTHORITY is host[:port] with a host name or address: nothing
// that would change the URL it is put into, and something to connect to.
bool IsUsableAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1)) return false;
    if (!rest.empty()) port = rest.substr(1);
    for (const char c : host) {
      if (!IsAddressCharacter(c)) return false;
    }
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
    for (const char c : host) {
      if (!IsNameCharacter(c)) return false;
    }
  }
  return !host.empty() &&
         (port.empty() || ParseWholeNumber(port, 1, 65535).has_value());
}

struct PanelAddress {
  std::string scheme;
  std::string host;  // host[:port]
};

// VALUE as the panel's scheme and authority; nothing when it is not usable.
std::optional<PanelAddress> ReadHost(std::string_view value) {
  std::string_view authority = value;
  std::string scheme = "http";
  if (StartsWithIgnoreCase(authority, "https://")) {
    scheme = "https";
    authority.remove_prefix(8);
  } else if (StartsWithIgnoreCase(authority, "http://")) {
    authority.remove_prefix(7);
  }
  if (!IsUsableAuthority(authority)) return std::nullopt;
  return PanelAddress{std::move(scheme), std::string(authority)};
}

// Why PATH is no file the service can read, as an errno value; 0 when it is.
int UnreadableFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  return ::access(path.c_str(), R_OK) != 0 ? errno : 0;
}

// Records that the service cannot start with VALUE for ROW: why (an errno
// value, or 0) and the forms that HELP says it takes.
void Unusable(const SettingInfo& row, std::string_view value, int error,
              std::string_view help, Settings& settings) {
  std::string message = std::string(row.name) + " '" +
                        EscapedSettingText(value) + "' is not usable";
  if (error != 0) message += " (" + ErrorText(error) + ")";
  message += ": ";
  message += help;
  settings.errors.push_back(std::move(message));
  settings.effective.back().usable = false;
}

// URL as -CHECK shows it: the password of a user part
// ([scheme://]user:password@host) masked. Everything between the user's
// colon and the last '@' goes, so a password that holds '/' or '@' does
// not show either.
std::string WithoutPassword(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  const size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  std::string shown(url.substr(0, colon + 1));
  shown += "****";
  shown += url.substr(at);
  return shown;
}

// Keeps the default of ROW, whose VALUE is no number in its range.
void WarnNumber(const SettingInfo& row, std::string_view value,
                Settings& settings, std::ostream& warnings) {
  const std::string current =
      row.seconds != nullptr
          ? std::to_string((settings.panel.*row.seconds).count())
          : std::to_string(settings.panel.*
                           (row.bytes != nullptr ? row.bytes : row.exchanges));
  const std::string_view unit = row.kind == SettingKind::kSeconds ? "seconds"
                                : row.kind == SettingKind::kBytes ? "bytes"
                                                                  : "exchanges";
  warnings << row.name << " '" << EscapedSettingText(value)
           << "' is not a whole number of " << unit << " from " << row.low
           << " to " << row.high << "; using " << current << "\n";
  settings.effective.back().value = current;
  settings.effective.back().source = SettingSource::kDefault;
}

void StoreNumber(const SettingInfo& row, uint64_t number, Settings& settings) {
  if (row.seconds != nullptr) {
    settings.panel.*row.seconds = std::chrono::seconds(number);
  } else {
    settings.panel.*(row.bytes != nullptr ? row.bytes : row.exchanges) =
        static_cast<size_t>(number);
  }
  settings.effective.back().value = std::to_string(number);
}

// Reads VALUE, which is not empty, for ROW into SETTINGS.
void ReadSetting(const SettingInfo& row, const std::string& value,
                 Settings& settings, std::ostream& warnings) {
  switch (row.kind) {
    case SettingKind::kPanelHost:
      if (std::optional<PanelAddress> address = ReadHost(value)) {
        settings.panel.scheme = std::move(address->scheme);
        settings.panel.host = std::move(address->host);
      } else {
        Unusable(row, value, 0, kHostForms, settings);
      }
      break;
    // Checked here, so that the mistake shows at the start and not as
    // failed requests much later.
    case SettingKind::kReadableFile:
      if (const int error = UnreadableFile(value); error != 0) {
        Unusable(row, value, error, kCaFileForms, settings);
      } else {
        settings.panel.ca_file = value;
      }
      break;
    case SettingKind::kListenAddress:
      settings.metrics_listen = metrics::ParseListenAddress(value);
      if (!settings.metrics_listen) {
        Unusable(row, value, 0, kListenAddressForms, settings);
      }
      break;
    case SettingKind::kSeconds:
    case SettingKind::kBytes:
    case SettingKind::kExchanges:
      if (const auto number = ParseWholeNumber(value, row.low, row.high)) {
        StoreNumber(row, *number, settings);
      } else {
        WarnNumber(row, value, settings, warnings);
      }
      break;
    case SettingKind::kProxy:
      settings.effective.back().value =
          EscapedSettingText(WithoutPassword(value));
      break;
    case SettingKind::kPlatform:
    case SettingKind::kClientOnly:
      break;
  }
}

}  // namespace

std::span<const SettingInfo> KnownSettings() { return kSettings; }

std::string EscapedSettingText(std::string_view text) {
  return log::SafeLogText(text);
}

Settings LoadSettings(const Getenv& getenv, std::ostream& warnings) {
  Settings settings;
  for (const SettingInfo& row : kSettings) {
    if (row.kind == SettingKind::kClientOnly) continue;
    const char* raw = getenv(std::string(row.name).c_str());
    const std::string value = raw != nullptr ? raw : "";
    settings.effective.push_back(
        {&row, std::string(row.default_value), SettingSource::kDefault, true});
    if (value.empty()) continue;
    settings.effective.back().value = EscapedSettingText(value);
    settings.effective.back().source = SettingSource::kEnvironment;
    ReadSetting(row, value, settings, warnings);
  }
  return settings;
}

void WarnUnknownSettings(const char* const* environment,
                         std::ostream& warnings) {
  constexpr std::string_view kPrefix = "VELASMS_";
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    const std::string_view entry = *environment;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (!name.starts_with(kPrefix)) continue;
    bool known = false;
    for (const SettingInfo& row : kSettings) known = known || row.name == name;
    if (!known) {
      warnings << EscapedSettingText(name)
               << " is not a setting of this service and is ignored (see "
                  "VelaSMSService --help)\n";
    }
  }
}

}  // namespace vela::app
