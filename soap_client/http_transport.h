#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/exception.h"

// The HTTP seam of the SMS panel client: the interface and its libcurl
// implementation (the fake for tests is in fake_transport.h).
namespace vela::soap {

// An HTTP-level failure of the SMS panel client; Status() is the HTTP status
// or the transport's error code, which no caller needs.
class ESOAPHTTPException : public Exception {
 public:
  explicit ESOAPHTTPException(const std::string& message, int status = 0)
      : Exception(message), status_(status) {}
  explicit ESOAPHTTPException(MessageBuilder message, int status = 0)
      : Exception(std::move(message)), status_(status) {}
  int Status() const noexcept { return status_; }

 private:
  int status_;
};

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

// Initialises libcurl once per process. Call in main before any thread
// starts; later calls do nothing. Throws vela::Exception on failure.
void InitHttpLibrary();

// How a transport's exchanges use connections to the panel.
enum class ConnectionUse {
  // As HttpTransport says: each GET on a connection of its own; the POSTs
  // share one, kept until the transport goes or an exchange fails.
  kPerTransport,
  // Every exchange on a new connection, closed after it, however long the
  // transport lives: a transport kept for many proxies still shows the
  // panel one connection per exchange, as a transport per proxy would.
  kFreshEach,
  // The GET and the POST share one connection, kept between exchanges; a
  // failed POST closes it.
  kReused,
};

// The transport over libcurl with ConnectionUse::kPerTransport.
// https certificates are validated. Proxy settings come from the usual
// environment variables (http_proxy, https_proxy, no_proxy). Throws
// vela::Exception when libcurl cannot be set up. Safe from any thread.
std::unique_ptr<HttpTransport> MakeCurlTransport(const Timeouts& timeouts);

// Makes transports as MakeCurlTransport does, except that https trusts the
// authorities in the PEM bundle CA_FILE in place of the system's (empty:
// the system's). Safe from any thread.
TransportFactory MakeCurlTransportFactory(std::string ca_file);

// As MakeCurlTransport, with connections used as USE says, and CA_FILE
// as for MakeCurlTransportFactory. The transport
// keeps its two easy handles (GET and POST) for its life and resets each
// before an exchange, so a long-lived transport costs no handle set-up per
// exchange. Between exchanges it holds no descriptor with kFreshEach; with
// the others, two for libcurl's multi handle and the kept connection.
std::unique_ptr<HttpTransport> MakeCurlTransportUsing(
    const Timeouts& timeouts, ConnectionUse use, std::string_view ca_file = {});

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
// SOAPAction:<action_field>" with libcurl's time-out code.
[[noreturn]] void ThrowTimedOut(std::string_view url,
                                std::string_view action_field);

// Throws ESOAPHTTPException "<text> - URL:<url> - SOAPAction:<action_field>"
// with status field CODE; trailing line breaks of TEXT are dropped. All
// three are marked as panel text: the library's text can quote the answer,
// and the address and action mostly come from the panel's description.
// ACTION_FIELD is the quoted action of a POST, empty for a GET.
[[noreturn]] void ThrowTransportFailure(std::string_view text, int code,
                                        std::string_view url,
                                        std::string_view action_field);

}  // namespace vela::soap
