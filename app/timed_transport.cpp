#include "app/timed_transport.h"

#include <chrono>
#include <memory>
#include <utility>

namespace vela {
namespace {

// Observes the time from its construction to its end, on every way out.
class Stopwatch {
 public:
  Stopwatch(metrics::DurationHistograms& durations, metrics::Exchange exchange)
      : durations_(durations), exchange_(exchange) {}
  ~Stopwatch() {
    durations_.ObserveExchange(exchange_,
                               std::chrono::steady_clock::now() - started_);
  }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  metrics::DurationHistograms& durations_;
  const metrics::Exchange exchange_;
  const std::chrono::steady_clock::time_point started_ =
      std::chrono::steady_clock::now();
};

class TimedTransport final : public soap::HttpTransport {
 public:
  TimedTransport(std::unique_ptr<soap::HttpTransport> inner,
                 metrics::DurationHistograms& durations)
      : inner_(std::move(inner)), durations_(durations) {}

  void StartDeadline() override { inner_->StartDeadline(); }
  soap::HttpReply Get(std::string_view url) override {
    const Stopwatch watch(durations_, metrics::Exchange::kDescription);
    return inner_->Get(url);
  }
  soap::HttpReply Post(std::string_view url,
                       const soap::HttpRequest& request) override {
    const Stopwatch watch(durations_, metrics::Exchange::kCall);
    return inner_->Post(url, request);
  }
  std::optional<std::chrono::milliseconds> TimeLeft() const override {
    return inner_->TimeLeft();
  }

 private:
  const std::unique_ptr<soap::HttpTransport> inner_;
  metrics::DurationHistograms& durations_;
};

}  // namespace

soap::TransportFactory TimedTransports(soap::TransportFactory transports,
                                       metrics::DurationHistograms& durations) {
  return [transports = std::move(transports),
          &durations](const soap::Timeouts& timeouts) {
    return std::make_unique<TimedTransport>(transports(timeouts), durations);
  };
}

}  // namespace vela
