#include "service/system_error.h"

#include "base/error_text.h"

namespace vela::service {

std::string SystemErrorMessage(int code) {
  const std::string description = ErrorText(code);
  // The third part of the report format is always empty.
  return "System Error.  Code: " + std::to_string(code) + ".\r\n" + description;
}

SystemError::SystemError(int code)
    : Exception(SystemErrorMessage(code)), code_(code) {}

}  // namespace vela::service
