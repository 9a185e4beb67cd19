#pragma once

#include <string>

#include "base/exception.h"

namespace vela::service {

// A failed system call, named by its errno. Its message is the one the
// registration reports show: "System Error.  Code: <errno>.\r\n<text>".
class SystemError : public Exception {
 public:
  explicit SystemError(int code);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// The message of SystemError(code). Safe from any thread.
std::string SystemErrorMessage(int code);

}  // namespace vela::service
