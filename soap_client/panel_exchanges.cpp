#include "soap_client/panel_exchanges.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

namespace vela::soap {

// Borrows a slot and a pooled transport at its first exchange, for the rest
// of one call.
class PanelExchanges::CallTransport final : public HttpTransport {
 public:
  explicit CallTransport(std::shared_ptr<PanelExchanges> exchanges)
      : exchanges_(std::move(exchanges)) {}
  ~CallTransport() override {
    if (holds_slot_) exchanges_->Give(std::move(lent_));
  }
  CallTransport(const CallTransport&) = delete;
  CallTransport& operator=(const CallTransport&) = delete;

  void StartDeadline() override {
    deadline_ = Clock::now() + exchanges_->timeouts_.total;
    if (lent_) lent_->StartDeadlineAt(*deadline_);
  }

  HttpReply Get(std::string_view url) override {
    return Lent(url, "").Get(url);
  }

  HttpReply Post(std::string_view url, const HttpRequest& request) override {
    return Lent(url, QuotedSoapAction(request.soap_action)).Post(url, request);
  }

  std::optional<std::chrono::milliseconds> TimeLeft() const override {
    if (!deadline_) return exchanges_->timeouts_.total;
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline_ -
                                                                 Clock::now()));
  }

 private:
  HttpTransport& Lent(std::string_view url, std::string_view action_field) {
    if (!lent_) {
      // A transport lent before may still hold another call's budget.
      const Clock::time_point deadline =
          deadline_.value_or(Clock::now() + exchanges_->timeouts_.total);
      lent_ = exchanges_->Take(deadline, url, action_field);
      holds_slot_ = true;
      lent_->StartDeadlineAt(deadline);
    }
    return *lent_;
  }

  const std::shared_ptr<PanelExchanges> exchanges_;
  std::optional<Clock::time_point> deadline_;
  std::unique_ptr<HttpTransport> lent_;
  bool holds_slot_ = false;
};

PanelExchanges::PanelExchanges(size_t max_calls,
                               TransportFactory make_transport,
                               const Timeouts& timeouts,
                               std::chrono::milliseconds idle_keep)
    : max_calls_(max_calls),
      make_transport_(std::move(make_transport)),
      timeouts_(timeouts),
      idle_keep_(idle_keep) {
  assert(max_calls_ > 0);
}

PanelExchanges::~PanelExchanges() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  idle_changed_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

std::unique_ptr<HttpTransport> PanelExchanges::NewCallTransport() {
  return std::make_unique<CallTransport>(shared_from_this());
}

size_t PanelExchanges::Busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

size_t PanelExchanges::Idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::unique_ptr<HttpTransport> PanelExchanges::Take(
    Clock::time_point deadline, std::string_view url,
    std::string_view action_field) {
  std::unique_lock lock(mutex_);
  if (!reaper_.joinable()) reaper_ = std::thread([this] { ReleaseIdle(); });
  if (busy_ < max_calls_ && waiting_.empty()) {
    ++busy_;
  } else {
    // First come, first served: a slot that frees goes to the call that
    // has waited longest, which has the least budget left.
    Waiter waiter;
    const auto place = waiting_.insert(waiting_.end(), &waiter);
    if (!waiter.granted_signal.wait_until(
            lock, deadline, [&waiter] { return waiter.granted; })) {
      waiting_.erase(place);
      lock.unlock();
      ThrowTimedOut(url, action_field);
    }
    // The slot was handed over with busy_ counting it already.
  }
  if (!idle_.empty()) {
    std::unique_ptr<HttpTransport> transport =
        std::move(idle_.back().transport);
    idle_.pop_back();
    return transport;
  }
  lock.unlock();
  try {
    return make_transport_(timeouts_);
  } catch (...) {
    lock.lock();
    FreeSlot();
    throw;
  }
}

void PanelExchanges::Give(std::unique_ptr<HttpTransport> transport) noexcept {
  std::lock_guard lock(mutex_);
  if (transport) {
    idle_.push_back({std::move(transport), Clock::now()});
    if (idle_.size() == 1) idle_changed_.notify_one();
  }
  FreeSlot();
}

void PanelExchanges::FreeSlot() noexcept {
  if (waiting_.empty()) {
    --busy_;
    return;
  }
  Waiter* first = waiting_.front();
  waiting_.pop_front();
  first->granted = true;
  first->granted_signal.notify_one();
}

void PanelExchanges::ReleaseIdle() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (idle_.empty()) {
      idle_changed_.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    const auto fresh =
        std::ranges::find_if(idle_, [&](const IdleTransport& idle) {
          return now - idle.since < idle_keep_;
        });
    if (fresh == idle_.begin()) {
      idle_changed_.wait_until(lock, fresh->since + idle_keep_);
      continue;
    }
    // Closed outside the lock: closing a connection can take a while.
    std::vector<IdleTransport> expired(std::make_move_iterator(idle_.begin()),
                                       std::make_move_iterator(fresh));
    idle_.erase(idle_.begin(), fresh);
    lock.unlock();
    expired.clear();
    lock.lock();
  }
}

}  // namespace vela::soap
