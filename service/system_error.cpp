#include "service/system_error.h"

#include <cstring>

namespace vela::service {

std::string SystemErrorMessage(int code) {
  // strerrordesc_np is the locale-independent, thread-safe form of strerror.
  const char* text = strerrordesc_np(code);
  const std::string description =
      text != nullptr ? text : "Unknown error " + std::to_string(code);
  // The third part of the report format is always empty.
  return "System Error.  Code: " + std::to_string(code) + ".\r\n" + description;
}

SystemError::SystemError(int code)
    : Exception(SystemErrorMessage(code)), code_(code) {}

}  // namespace vela::service
