#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "soap_client/http_transport.h"

namespace vela::testing {

// A transport for tests: answers with canned replies in order (the last one
// again when they run out), records every request, and applies the same
// checks as the real transport. GET and POST replies are kept apart.
class FakeTransport : public soap_client::HttpTransport {
 public:
  struct Exchange {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::string soap_action;  // POST only, unquoted
    std::string body;         // POST only
  };

  void AddGetReply(soap_client::HttpReply reply);
  void AddPostReply(soap_client::HttpReply reply);
  // The next GET or POST fails as a transport failure with TEXT.
  void AddGetFailure(std::string text);
  void AddPostFailure(std::string text);
  // The answer to every GET of URL in particular (imports); takes precedence
  // over the queue.
  void SetGetReplyFor(std::string url, soap_client::HttpReply reply);

  const std::vector<Exchange>& Exchanges() const { return exchanges_; }
  int DeadlinesStarted() const { return deadlines_started_; }
  // How often the transport was put to rest.
  int Rests() const { return rests_; }

  // The body limit the transport reports (MaxBodyBytes).
  void SetMaxBodyBytes(size_t bytes) { max_body_bytes_ = bytes; }

  // The end of the budget that StartDeadlineAt set last; nothing before.
  std::optional<std::chrono::steady_clock::time_point> DeadlineAt() const {
    return deadline_at_;
  }

  void StartDeadline() override { ++deadlines_started_; }
  void StartDeadlineAt(
      std::chrono::steady_clock::time_point deadline) override {
    ++deadlines_started_;
    deadline_at_ = deadline;
  }
  void Rest() noexcept override { ++rests_; }
  size_t MaxBodyBytes() const override { return max_body_bytes_; }
  soap_client::HttpReply Get(std::string_view url) override;
  soap_client::HttpReply Post(std::string_view url,
                              const soap_client::HttpRequest& request) override;

 private:
  size_t max_body_bytes_ = soap_client::kDefaultMaxBodyBytes;
  struct Canned {
    soap_client::HttpReply reply;
    std::string failure;  // a transport failure's text when not empty
  };
  struct Queue {
    std::vector<Canned> items;
    size_t next = 0;
  };
  static const Canned& Next(Queue& queue);

  Queue get_replies_;
  Queue post_replies_;
  std::vector<std::pair<std::string, soap_client::HttpReply>> get_by_url_;
  std::vector<Exchange> exchanges_;
  int rests_ = 0;
  int deadlines_started_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_at_;
};

// An answer of status 200 with BODY, for tests.
soap_client::HttpReply XmlReply(std::string body,
                                std::string content_type = "text/xml");

}  // namespace vela::testing
