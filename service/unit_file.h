#pragma once

#include <string>
#include <string_view>

namespace vela::service {

// ExecStart's value for EXECUTABLE_PATH in systemd's syntax: "%" written
// "%%" and the whole in double quotes when it holds a space ("$" stays as it
// is: systemd expands no variables in the program's path). Throws
// SystemError(EINVAL) for a path that holds a double quote, a backslash, a
// single quote, a control character or bytes that are not UTF-8, which
// systemd refuses in a program's path or no unit can name faithfully.
std::string ExecStartValue(std::string_view executable_path);

// The folder the service logs to: "Log" beside EXECUTABLE_PATH.
std::string LogFolderOf(std::string_view executable_path);

// The settings file operators edit in place of the unit; optional.
inline constexpr std::string_view kEnvironmentFile = "/etc/default/velasms";

// The unit that registers the service: described by DISPLAY_NAME, of type
// notify, started as EXECUTABLE_PATH without arguments, with no account and
// no dependencies, wanted by multi-user.target; restarted 2 s after it dies
// unless it exited with status 1 (a failed start), and killed and so
// restarted when its watchdog (30 s) hears nothing. It reads
// kEnvironmentFile when present and confines the service to what it uses:
// a read-only system but for the Log folder (created before each start),
// no devices, kernel knobs or other users' processes, and only the network
// families and system calls a relay needs. An executable under /home, /root
// or /run/user keeps the homes visible, one under /tmp or /var/tmp the
// shared temporary folders, so that the executable itself stays reachable.
// Throws as ExecStartValue.
std::string UnitFileText(std::string_view display_name,
                         std::string_view executable_path);

}  // namespace vela::service
