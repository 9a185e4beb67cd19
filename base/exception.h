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

// An HTTP-level failure of the SMS panel client; Status() is the HTTP status
// or the transport's error code, which no caller needs.
class ESOAPHTTPException : public Exception {
 public:
  explicit ESOAPHTTPException(const std::string& message, int status = 0)
      : Exception(message), status_(status) {}
  int Status() const noexcept { return status_; }

 private:
  int status_;
};

// A body that is not well-formed XML.
class EDOMParseError : public Exception {
 public:
  using Exception::Exception;
};

// XML that is no usable SOAP answer.
class ESOAPDomConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A SOAP fault, or a header that had to be understood.
class ERemotableException : public Exception {
 public:
  explicit ERemotableException(const std::string& message,
                               std::string fault_code = {},
                               std::string fault_actor = {},
                               std::string fault_detail = {})
      : Exception(message),
        fault_code_(std::move(fault_code)),
        fault_actor_(std::move(fault_actor)),
        fault_detail_(std::move(fault_detail)) {}
  const std::string& FaultCode() const noexcept { return fault_code_; }
  const std::string& FaultActor() const noexcept { return fault_actor_; }
  const std::string& FaultDetail() const noexcept { return fault_detail_; }

 private:
  std::string fault_code_;
  std::string fault_actor_;
  std::string fault_detail_;
};

// An exchange the HTTP library cancelled or refused to attempt.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// A proxy asked for an interface that is not registered.
class EIntfCastError : public Exception {
 public:
  EIntfCastError() : Exception("Interface not supported") {}
};

}  // namespace vela
