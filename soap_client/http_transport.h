#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/exception.h"

// The HTTP seam of the SMS panel client: the interface, its requests and
// replies, time-outs and failures, and the checks that every transport
// applies to what it sends and reads (libcurl's is in curl_transport.h, the
// fake for tests in testing/fake_transport.h).
namespace vela::soap_client {

// What an HTTP-level failure was, for counting failures by kind without
// reading their text.
enum class HttpFailureKind {
  kOther,
  kConnect,      // no connection, or it broke during the exchange
  kHttpStatus,   // a status that CheckStatus refuses
  kTimeout,      // the time budget ran out
  kTooLarge,     // a body beyond Timeouts::max_body_bytes
  kContentType,  // a Content-Type that CheckContentType refuses
  kEncoding,     // a Content-Encoding that cannot be decoded
  kDescription,  // the description names no usable endpoint
};

// An HTTP-level failure of the SMS panel client; Status() is the HTTP status
// or the transport's error code, which no caller needs; Kind() says what
// failed.
class ESOAPHTTPException : public Exception {
 public:
  explicit ESOAPHTTPException(const std::string& message, int status = 0,
                              HttpFailureKind kind = HttpFailureKind::kOther)
      : Exception(message), status_(status), kind_(kind) {}
  explicit ESOAPHTTPException(MessageBuilder message, int status = 0,
                              HttpFailureKind kind = HttpFailureKind::kOther)
      : Exception(std::move(message)), status_(status), kind_(kind) {}
  int Status() const noexcept { return status_; }
  HttpFailureKind Kind() const noexcept { return kind_; }

 private:
  int status_;
  HttpFailureKind kind_;
};

// The error codes of transport failures (ESOAPHTTPException::Status()),
// numbered as libcurl numbers them: the real transport hands its own codes
// on, and the other transports use the same numbers for the same failures.
inline constexpr int kCouldNotConnectCode = 7;
inline constexpr int kTimedOutCode = 28;
inline constexpr int kBadContentEncodingCode = 61;
inline constexpr int kBodyTooLargeCode = 63;

// An exchange the HTTP library cancelled or refused to attempt.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// The agent string of every request to the panel.
inline constexpr std::string_view kUserAgent = "VelaSMSService-SOAP/1.0";

// One answer as read from the wire.
struct HttpReply {
  int status = 0;
  std::string status_text;   // the status line's reason phrase
  std::string content_type;  // the Content-Type value, blanks trimmed
  std::string body;
};

// One SOAP POST. The views must stay valid for the call that takes them.
struct HttpRequest {
  std::string_view soap_action;  // sent between double quotes
  std::string_view body;         // the envelope, UTF-8
};

// The largest body read from the panel by default: 16 MiB.
inline constexpr size_t kDefaultMaxBodyBytes = size_t{16} * 1024 * 1024;

// What bounds the exchanges of one transport.
struct Timeouts {
  // Bounds each connection attempt.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // Bounds every exchange from one StartDeadline() to the next together.
  std::chrono::milliseconds total{std::chrono::seconds(60)};
  // Bounds each body read (after any content decoding): a broken or hostile
  // panel must not be able to make one request hold unbounded memory.
  size_t max_body_bytes = kDefaultMaxBodyBytes;
};

// One HTTP exchange per call, with the checks that the panel client applies
// to every answer. Use from one thread at a time.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Starts the time budget (Timeouts::total) that every following exchange
  // shares until the next StartDeadline(). Before the first one, exchanges
  // are bounded by Timeouts::total each.
  virtual void StartDeadline() = 0;

  // As StartDeadline, the budget ending at DEADLINE: for a transport lent
  // to a call that started its budget before. By default a whole budget.
  virtual void StartDeadlineAt(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    StartDeadline();
  }

  // GET of URL (sent as it stands, ">" included) with Accept "*/*" on a
  // connection of its own, closed afterwards. Sends nothing when
  // CheckRequestTexts refuses URL. Throws ESOAPHTTPException for
  // a transport failure ("<text> - URL:<url> - SOAPAction:"), among them a
  // body longer than Timeouts::max_body_bytes ("The SMS panel's answer
  // exceeds <n> bytes", known from Content-Length up front or counted as it
  // arrives), and for a status of 300 or above other than 500 (see
  // CheckStatus); EAbort when the exchange was cancelled. A body with a
  // Content-Encoding of gzip or deflate is decoded (the limit counts the
  // decoded bytes); another encoding is a transport failure.
  virtual HttpReply Get(std::string_view url) = 0;

  // POST of REQUEST to URL on the transport's kept-alive connection, with
  // the headers SOAPAction and then Content-Type "text/xml; charset=utf-8".
  // Sends nothing when CheckRequestTexts refuses URL or the action. Throws
  // as Get does (the SOAP action, quoted, after "SOAPAction:"), and
  // ESOAPHTTPException when CheckContentType refuses the answer. A failed
  // exchange closes the connection; the next call opens a new one.
  virtual HttpReply Post(std::string_view url, const HttpRequest& request) = 0;

  // What is left of the budget that StartDeadline() started: zero once it
  // is spent, nothing when the transport keeps no budget. For waits outside
  // the exchanges that count against the same budget.
  virtual std::optional<std::chrono::milliseconds> TimeLeft() const {
    return std::nullopt;
  }

  // The most bytes one body may hold (Timeouts::max_body_bytes); a
  // description load shares it among all its documents.
  virtual size_t MaxBodyBytes() const { return kDefaultMaxBodyBytes; }
};

// Makes the transport of one proxy. The factories handed to the panel client
// are called from any number of threads at once.
using TransportFactory =
    std::function<std::unique_ptr<HttpTransport>(const Timeouts& timeouts)>;

// Throws ESOAPHTTPException "<status text> (<status>) - '<url>'" (status
// field = STATUS) when REPLY's status is 300 or above and not 500.
void CheckStatus(const HttpReply& reply, std::string_view url);

// Throws ESOAPHTTPException "Received content of invalid Content-Type
// setting: <type> - SOAP expects "text/xml"" when REPLY's Content-Type is
// exactly "text/plain" or "text/html" (the whole value, letter case
// ignored).
void CheckContentType(const HttpReply& reply);

// Throws ESOAPHTTPException "Invalid url '<url>' - control characters
// cannot go into a request line" when URL, or "Invalid SOAPAction
// '<action>' - control characters cannot go into a request header" when
// SOAP_ACTION, holds a byte below 0x20 or DEL: sent, it would end the line
// early and let the rest pass for headers of the sender's choosing. Both
// texts are marked as panel text (the description names them), so the log
// shows them escaped.
void CheckRequestTexts(std::string_view url, std::string_view soap_action);

// The SOAPAction header's value: ACTION between double quotes.
std::string QuotedSoapAction(std::string_view action);

// Throws the transport failure of a spent time budget, as an exchange with
// URL throws it: ESOAPHTTPException "Timeout was reached - URL:<url> -
// SOAPAction:<action_field>" with kTimedOutCode.
[[noreturn]] void ThrowTimedOut(std::string_view url,
                                std::string_view action_field);

// Throws ESOAPHTTPException "<text> - URL:<url> - SOAPAction:<action_field>"
// with status field CODE (numbered as the codes above, which give its kind:
// time-out, body too large, undecodable encoding, else connection); trailing
// line breaks of TEXT are dropped. All three are marked as panel text: the
// library's text can quote the answer, and the address and action mostly come
// from the panel's description. ACTION_FIELD is the quoted action of a POST,
// empty for a GET.
[[noreturn]] void ThrowTransportFailure(std::string_view text, int code,
                                        std::string_view url,
                                        std::string_view action_field);

}  // namespace vela::soap_client
