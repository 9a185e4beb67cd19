#pragma once

#include <stdexcept>
#include <string>

namespace vela {

// Every failure of the service carries a message and a help context; the
// request guard logs both ("message help_context"). Ours are all 0.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message, int help_context = 0)
      : std::runtime_error(message), help_context_(help_context) {}
  int HelpContext() const noexcept { return help_context_; }

 private:
  int help_context_;
};

// A text that is no integer by the conversion rules of integer_text.h.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A failed file operation; Code() is the error code the message names.
class EInOutError : public Exception {
 public:
  EInOutError(const std::string& message, int code)
      : Exception(message), code_(code) {}
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace vela
