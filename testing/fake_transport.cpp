/*
 * Plays an HTTP transport from canned answers. Get and Post check the request texts, record the
 * exchange, and then pick an answer, which becomes either a transport failure or a reply that
 * passes through the soap_client checks. A request on which the first check throws is therefore
 * not recorded.
 */
#include "testing/fake_transport.h"

#include <stdexcept>

namespace vela::testing {

using soap_client::CheckContentType;
using soap_client::CheckRequestTexts;
using soap_client::CheckStatus;
using soap_client::HttpReply;
using soap_client::HttpRequest;
using soap_client::kCouldNotConnectCode;
using soap_client::QuotedSoapAction;
using soap_client::ThrowTransportFailure;

void FakeTransport::AddGetReply(HttpReply reply) {
  get_replies_.items.push_back({std::move(reply), {}});
}

void FakeTransport::AddPostReply(HttpReply reply) {
  post_replies_.items.push_back({std::move(reply), {}});
}

void FakeTransport::AddGetFailure(std::string text) {
  // TEXT must not be empty: an empty failure marks the entry as a reply, and Get would go on with
  // the blank HttpReply.
  get_replies_.items.push_back({{}, std::move(text)});
}

void FakeTransport::AddPostFailure(std::string text) {
  post_replies_.items.push_back({{}, std::move(text)});
}

void FakeTransport::SetGetReplyFor(std::string url, HttpReply reply) {
  get_by_url_.emplace_back(std::move(url), std::move(reply));
}

// The reference points into queue.items, so it holds only until the next entry is added.
const FakeTransport::Canned& FakeTransport::Next(Queue& queue) {
  if (queue.items.empty()) throw std::logic_error("FakeTransport: no reply");
  const Canned& canned = queue.items[queue.next];
  // Stops at the last entry: with A and B queued, the calls get A, B, B.
  if (queue.next + 1 < queue.items.size()) ++queue.next;
  return canned;
}

HttpReply FakeTransport::Get(std::string_view url) {
  CheckRequestTexts(url, "");
  exchanges_.push_back({"GET", std::string(url), {}, {}});
  // A match leaves the queue where it is. If a URL was set twice, the first reply is used.
  for (const auto& [known, reply] : get_by_url_) {
    if (known == url) {
      CheckStatus(reply, url);
      return reply;
    }
  }
  const Canned& canned = Next(get_replies_);
  if (!canned.failure.empty())
    ThrowTransportFailure(canned.failure, kCouldNotConnectCode, url, "");
  CheckStatus(canned.reply, url);
  return canned.reply;
}

HttpReply FakeTransport::Post(std::string_view url,
                              const HttpRequest& request) {
  CheckRequestTexts(url, request.soap_action);
  exchanges_.push_back({"POST", std::string(url),
                        std::string(request.soap_action),
                        std::string(request.body)});
  const Canned& canned = Next(post_replies_);
  if (!canned.failure.empty()) {
    ThrowTransportFailure(canned.failure, kCouldNotConnectCode, url,
                          QuotedSoapAction(request.soap_action));
  }
  CheckStatus(canned.reply, url);
  // Only POST replies have their content type checked; Get hands out any type.
  CheckContentType(canned.reply);
  return canned.reply;
}

HttpReply XmlReply(std::string body, std::string content_type) {
  return {200, "OK", std::move(content_type), std::move(body)};
}

}  // namespace vela::testing
