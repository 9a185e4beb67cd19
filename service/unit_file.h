#pragma once

#include <string>
#include <string_view>

namespace vela::service {

// ExecStart's value for EXECUTABLE_PATH in systemd's syntax: "%" written
// "%%", "$" written "$$", "\" written "\\", and the whole in double quotes
// when it holds a space or a single quote. Throws SystemError(EINVAL) for a
// path that holds a double quote or a control character, which no unit can
// name faithfully.
std::string ExecStartValue(std::string_view executable_path);

// The unit that registers the service: described by DISPLAY_NAME, of type
// notify, started as EXECUTABLE_PATH without arguments, with no account, no
// dependencies and no restart policy, wanted by multi-user.target. Throws as
// ExecStartValue.
std::string UnitFileText(std::string_view display_name,
                         std::string_view executable_path);

}  // namespace vela::service
