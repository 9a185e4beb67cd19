/*
 * Holds the stateless checks around an HTTP exchange and the one form in which a failed transfer
 * is reported. CheckRequestTexts belongs before sending, CheckStatus and CheckContentType after a
 * reply has arrived. Each refusal is an ESOAPHTTPException whose message keeps the client's own
 * words apart from text that came from the panel.
 */
#include "soap_client/http_transport.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "base/exception.h"

namespace vela::soap_client {
namespace {

// The kind of a failed transfer, from its code.
HttpFailureKind TransportFailureKind(int code) {
  // Any code without a case counts as a connection failure, kCouldNotConnectCode among them.
  switch (code) {
    case kTimedOutCode:
      return HttpFailureKind::kTimeout;
    case kBodyTooLargeCode:
      return HttpFailureKind::kTooLarge;
    case kBadContentEncodingCode:
      return HttpFailureKind::kEncoding;
    default:
      return HttpFailureKind::kConnect;
  }
}

}  // namespace

void CheckStatus(const HttpReply& reply, std::string_view url) {
  // SOAP 1.1 sends its faults with status 500, so that reply must get through for its body to be
  // read. A 302 or a 404 throws; 299 passes.
  if (reply.status >= 300 && reply.status != 500) {
    throw ESOAPHTTPException(
        MessageBuilder()
            .Panel(reply.status_text)
            .Own(" (" + std::to_string(reply.status) + ") - '")
            .Panel(url)
            .Own("'"),
        reply.status, HttpFailureKind::kHttpStatus);
  }
}

void CheckContentType(const HttpReply& reply) {
  // The whole value is compared, so "TEXT/HTML" is refused while "text/html; charset=utf-8" or an
  // empty value passes.
  if (EqualsIgnoreCase(reply.content_type, "text/plain") ||
      EqualsIgnoreCase(reply.content_type, "text/html")) {
    throw ESOAPHTTPException(
        MessageBuilder()
            .Own("Received content of invalid Content-Type setting: ")
            .Panel(reply.content_type)
            .Own(" - SOAP expects \"text/xml\""),
        0, HttpFailureKind::kContentType);
  }
}

void CheckRequestTexts(std::string_view url, std::string_view soap_action) {
  const auto control = [](std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
      // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
      // negative and refuse them as control characters.
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
  };
  // The URL is tested first, so it is the one reported when both texts are bad.
  if (control(url)) {
    throw ESOAPHTTPException(
        MessageBuilder()
            .Own("Invalid url '")
            .Panel(url)
            .Own("' - control characters cannot go into a request line"));
  }
  if (control(soap_action)) {
    throw ESOAPHTTPException(
        MessageBuilder()
            .Own("Invalid SOAPAction '")
            .Panel(soap_action)
            .Own("' - control characters cannot go into a request header"));
  }
}

std::string QuotedSoapAction(std::string_view action) {
  std::string quoted;
  // Room for the two quotes: an action of 10 bytes gives 12, and an empty one gives just the pair
  // of quotes.
  quoted.reserve(action.size() + 2);
  quoted += '"';
  quoted += action;
  quoted += '"';
  return quoted;
}

void ThrowTimedOut(std::string_view url, std::string_view action_field) {
  // libcurl's own text for its time-out code.
  ThrowTransportFailure("Timeout was reached", kTimedOutCode, url,
                        action_field);
}

void ThrowTransportFailure(std::string_view text, int code,
                           std::string_view url,
                           std::string_view action_field) {
  // Only the end is trimmed, so "failed\r\n" becomes "failed" and inner line breaks stay. The
  // empty test must come first, because back() on an empty view is undefined.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  // The library's text can quote what the panel sent, and the address and
  // the action usually come from the panel's description.
  throw ESOAPHTTPException(MessageBuilder()
                               .Panel(text)
                               .Own(" - URL:")
                               .Panel(url)
                               .Own(" - SOAPAction:")
                               .Panel(action_field),
                           code, TransportFailureKind(code));
}

}  // namespace vela::soap_client
