#include "app/timing.h"

#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

namespace vela::app {
namespace {

// Puts the time from its construction to its end into DURATIONS as KIND
// (a metrics::Command or metrics::Exchange), on every way out.
template <typename Kind>
class Stopwatch {
 public:
  Stopwatch(metrics::DurationHistograms& durations, Kind kind)
      : durations_(durations), kind_(kind) {}
  ~Stopwatch() {
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    if constexpr (std::is_same_v<Kind, metrics::Command>) {
      durations_.ObserveRequest(kind_, elapsed);
    } else {
      durations_.ObserveExchange(kind_, elapsed);
    }
  }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  metrics::DurationHistograms& durations_;
  const Kind kind_;
  const std::chrono::steady_clock::time_point started_ =
      std::chrono::steady_clock::now();
};

class TimedTransport final : public soap_client::HttpTransport {
 public:
  TimedTransport(std::unique_ptr<soap_client::HttpTransport> inner,
                 metrics::DurationHistograms& durations)
      : inner_(std::move(inner)), durations_(durations) {}

  // Every part of the seam reaches the timed transport: a lent transport
  // keeps its call's budget, and a load its configured limit.
  void StartDeadline() override { inner_->StartDeadline(); }
  void StartDeadlineAt(
      std::chrono::steady_clock::time_point deadline) override {
    inner_->StartDeadlineAt(deadline);
  }
  size_t MaxBodyBytes() const override { return inner_->MaxBodyBytes(); }
  soap_client::HttpReply Get(std::string_view url) override {
    const Stopwatch watch(durations_, metrics::Exchange::kDescription);
    return inner_->Get(url);
  }
  soap_client::HttpReply Post(
      std::string_view url, const soap_client::HttpRequest& request) override {
    const Stopwatch watch(durations_, metrics::Exchange::kCall);
    return inner_->Post(url, request);
  }
  std::optional<std::chrono::milliseconds> TimeLeft() const override {
    return inner_->TimeLeft();
  }
  void Rest() noexcept override { inner_->Rest(); }

 private:
  const std::unique_ptr<soap_client::HttpTransport> inner_;
  metrics::DurationHistograms& durations_;
};

}  // namespace

uint16_t TimedHandlers::SendSMS(relay::ConnectionContext& context,
                                std::string_view sender_number,
                                std::string_view username,
                                std::string_view password,
                                std::string_view receiver_number,
                                std::string_view note) {
  const Stopwatch watch(durations_, metrics::Command::kSend);
  return handlers_.SendSMS(context, sender_number, username, password,
                           receiver_number, note);
}

int32_t TimedHandlers::GetDeliverState(relay::ConnectionContext& context,
                                       uint16_t smsid, int32_t dargah) {
  const Stopwatch watch(durations_, metrics::Command::kDeliver);
  return handlers_.GetDeliverState(context, smsid, dargah);
}

soap_client::TransportFactory TimedTransports(
    soap_client::TransportFactory transports,
    metrics::DurationHistograms& durations) {
  return [transports = std::move(transports),
          &durations](const soap_client::Timeouts& timeouts) {
    return std::make_unique<TimedTransport>(transports(timeouts), durations);
  };
}

}  // namespace vela::app
