#pragma once

// The service's settings: every VELASMS_ variable it knows, in one table
// that reading them, the warning about unknown names, -CHECK and --help all
// use. Read from the environment once in main and handed down from there.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "soap_client/panel_settings.h"

namespace vela::app {

enum class SettingKind {
  kPanelHost,      // [http://|https://]host[:port]; unusable: the start fails
  kSeconds,        // whole seconds from low to high; else the default
  kBytes,          // whole bytes from low to high; else the default
  kExchanges,      // a whole number of exchanges from low to high; else too
  kReadableFile,   // a file the service can read; unusable: the start fails
  kListenAddress,  // ADDRESS:PORT of the metrics endpoint; unusable: the
                   // start fails
  kPlatform,       // taken as it is where the platform is set up (tests)
  kProxy,          // read by libcurl itself; shown with its password masked
  kClientOnly,     // the client tool's: known, but no setting of the service
};

struct SettingInfo {
  std::string_view name;
  std::string_view default_value = {};  // as -CHECK shows it; "" for unset
  SettingKind kind = SettingKind::kPlatform;
  uint64_t low = 0;  // the range of kSeconds, kBytes and kExchanges
  uint64_t high = 0;
  // The field a kSeconds or kBytes row sets.
  std::chrono::seconds soap_client::PanelSettings::*seconds = nullptr;
  size_t soap_client::PanelSettings::*bytes = nullptr;
  size_t soap_client::PanelSettings::*exchanges =
      nullptr;                        // a kExchanges row's
  std::string_view description = {};  // one line, for --help
};

// Every VELASMS_ variable the service knows, then the proxy variables that
// libcurl reads for the panel exchanges, in the order -CHECK shows them.
std::span<const SettingInfo> KnownSettings();

enum class SettingSource { kDefault, kEnvironment };

// A setting as the service uses it.
struct EffectiveSetting {
  const SettingInfo* info = nullptr;
  std::string value;  // escaped as the log escapes panel text
  SettingSource source = SettingSource::kDefault;
  bool usable = true;  // false: an unusable host or file, so no value
};

struct Settings {
  soap_client::PanelSettings panel;
  // Where the metrics endpoint listens; nothing: no endpoint.
  std::optional<std::string> metrics_listen;
  // One per row of KnownSettings() but the client's, in the table's order.
  std::vector<EffectiveSetting> effective;
  // One line each (without its newline) for a value the service cannot run
  // with; empty when it can start.
  std::vector<std::string> errors;
};

// The value of a variable; nullptr when it is unset.
using Getenv = std::function<const char*(const char*)>;

// Reads every setting of KnownSettings() through GETENV; an empty value is
// the default, without a word. A number that is not one, or lies out of its
// row's range, leaves the default and writes one warning line to WARNINGS;
// an unusable panel host (a path, user, blank, control character, a bad or
// empty port, no host name) or CA file (missing, unreadable, a folder)
// adds one line to errors, naming the variable, its value and the forms
// accepted. Values in these lines are escaped and cut as panel text is in
// the log. Main thread only.
Settings LoadSettings(const Getenv& getenv, std::ostream& warnings);

// One warning line on WARNINGS for each entry of ENVIRONMENT (NAME=VALUE
// strings, ended by nullptr, as environ) whose name begins with VELASMS_
// and is not in KnownSettings(): a mistyped name is otherwise ignored
// without a word.
void WarnUnknownSettings(const char* const* environment,
                         std::ostream& warnings);

// TEXT escaped and cut as panel text is in the log (\r, \n, \t, \xHH; past
// 4096 bytes "… [N bytes cut]").
std::string EscapedSettingText(std::string_view text);

}  // namespace vela::app
