#include "service/unit_file.h"

#include <cerrno>

#include "service/system_error.h"

namespace vela::service {

std::string ExecStartValue(std::string_view executable_path) {
  std::string value;
  bool quote = false;
  for (const char c : executable_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || byte < 0x20 || byte == 0x7F) throw SystemError(EINVAL);
    // systemd would expand specifiers and variables, undo C escapes, and
    // take a single quote for the start of a quoted word.
    if (c == '%' || c == '$' || c == '\\') value += c;
    quote = quote || c == ' ' || c == '\'';
    value += c;
  }
  return quote ? '"' + value + '"' : value;
}

std::string UnitFileText(std::string_view display_name,
                         std::string_view executable_path) {
  std::string text = "[Unit]\nDescription=";
  text.append(display_name);
  text.append("\n\n[Service]\nType=notify\nExecStart=");
  text.append(ExecStartValue(executable_path));
  text.append("\n\n[Install]\nWantedBy=multi-user.target\n");
  return text;
}

}  // namespace vela::service
