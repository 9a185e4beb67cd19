#include "soap_client/panel_exchanges.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <optional>
#include <utility>

namespace vela::soap_client {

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
    return Lent(url, std::nullopt).Get(url);
  }

  HttpReply Post(std::string_view url, const HttpRequest& request) override {
    return Lent(url, request.soap_action).Post(url, request);
  }

  size_t MaxBodyBytes() const override {
    return exchanges_->timeouts_.max_body_bytes;
  }

  std::optional<std::chrono::milliseconds> TimeLeft() const override {
    if (!deadline_) return exchanges_->timeouts_.total;
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline_ -
                                                                 Clock::now()));
  }

 private:
  // SOAP_ACTION is the POST's action, unquoted; nothing for a GET.
  HttpTransport& Lent(std::string_view url,
                      std::optional<std::string_view> soap_action) {
    if (!lent_) {
      // A transport lent before may still hold another call's budget.
      const Clock::time_point deadline =
          deadline_.value_or(Clock::now() + exchanges_->timeouts_.total);
      lent_ = exchanges_->Take(
          deadline, url, soap_action ? QuotedSoapAction(*soap_action) : "");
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

namespace {

// How often a call that waits for descriptors, not for a slot, looks again:
// descriptors come free without a word to the pool.
constexpr std::chrono::milliseconds kRoomPoll{50};

// A new descriptor takes the lowest free number: a copy of one held open
// for this, made and closed at once, shows it. Opening a file for each
// look costs a path lookup; a copy does not.
int LowestFreeDescriptor() {
  static const int kHeld = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int lowest_free = kHeld >= 0
                              ? ::fcntl(kHeld, F_DUPFD_CLOEXEC, 0)
                              : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (lowest_free >= 0) ::close(lowest_free);
  return lowest_free;
}

}  // namespace

bool HasDescriptorsFor(size_t calls) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return true;
  }
  const int lowest_free = LowestFreeDescriptor();
  if (lowest_free < 0) return errno != EMFILE && errno != ENFILE;
  return static_cast<rlim_t>(lowest_free) + kDescriptorsPerCall * calls +
             kDescriptorsSpared <
         limit.rlim_cur;
}

PanelExchanges::PanelExchanges(size_t max_calls,
                               TransportFactory make_transport,
                               const Timeouts& timeouts,
                               std::chrono::milliseconds idle_keep,
                               std::function<bool(size_t calls)> room)
    : max_calls_(max_calls),
      make_transport_(std::move(make_transport)),
      timeouts_(timeouts),
      idle_keep_(idle_keep),
      room_(std::move(room)) {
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

size_t PanelExchanges::ReaperWakeups() const {
  std::lock_guard lock(mutex_);
  return reaper_wakeups_;
}

std::unique_ptr<HttpTransport> PanelExchanges::Take(
    Clock::time_point deadline, std::string_view url,
    std::string_view action_field) {
  std::unique_lock lock(mutex_);
  if (!reaper_.joinable()) reaper_ = std::thread([this] { ReleaseIdle(); });
  if (waiting_.empty() && busy_ < max_calls_) {
    // The slot is claimed first and the room looked at outside the lock:
    // the common way in takes no system call under it.
    const size_t calls = ++busy_;
    lock.unlock();
    const bool room = room_(calls);
    lock.lock();
    if (room) return Lend(lock);
    FreeSlot();
  }
  {
    // First come, first served: the call that has waited longest, which
    // has the least budget left, goes first.
    Waiter waiter;
    const auto place = waiting_.insert(waiting_.end(), &waiter);
    for (;;) {
      if (waiting_.front() == &waiter) {
        if (MayStart()) break;
        if (busy_ < max_calls_ && !idle_.empty()) {
          // Short of descriptors: kept connections go first.
          std::vector<IdleTransport> dropped = std::move(idle_);
          idle_.clear();
          lock.unlock();
          dropped.clear();
          lock.lock();
          continue;
        }
      }
      if (Clock::now() >= deadline) {
        const bool first = waiting_.front() == &waiter;
        waiting_.erase(place);
        if (first) WakeFirst();
        lock.unlock();
        ThrowTimedOut(url, action_field);
      }
      // Only the first looks for descriptors; the others are woken in turn.
      const bool first = waiting_.front() == &waiter;
      waiter.turn.wait_until(
          lock,
          first ? std::min(deadline, Clock::now() + kRoomPoll) : deadline);
    }
    waiting_.erase(place);
    WakeFirst();  // there may be room for the next one as well
  }
  ++busy_;
  return Lend(lock);
}

std::unique_ptr<HttpTransport> PanelExchanges::Lend(
    std::unique_lock<std::mutex>& lock) {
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

bool PanelExchanges::MayStart() const {
  return busy_ < max_calls_ && room_(busy_ + 1);
}

void PanelExchanges::Give(std::unique_ptr<HttpTransport> transport) noexcept {
  if (transport) transport->Rest();
  std::unique_ptr<HttpTransport> dropped;
  std::unique_lock lock(mutex_);
  if (transport) {
    if (waiting_.empty() || room_(busy_)) {
      const Clock::time_point now = Clock::now();
      idle_.push_back({std::move(transport), now});
      if (now + idle_keep_ < reaper_wakes_at_) idle_changed_.notify_one();
    } else {
      // Short of descriptors: the waiting call is better served by what
      // this one holds than by a kept connection.
      dropped = std::move(transport);
    }
  }
  FreeSlot();
  lock.unlock();
}

void PanelExchanges::FreeSlot() noexcept {
  --busy_;
  WakeFirst();
}

void PanelExchanges::WakeFirst() noexcept {
  if (!waiting_.empty()) waiting_.front()->turn.notify_one();
}

void PanelExchanges::ReleaseIdle() {
  std::unique_lock lock(mutex_);
  const auto sleep_until = [&](Clock::time_point when) {
    reaper_wakes_at_ = when;
    if (when == Clock::time_point::max()) {
      idle_changed_.wait(lock);
    } else {
      idle_changed_.wait_until(lock, when);
    }
    reaper_wakes_at_ = Clock::time_point::min();
    ++reaper_wakeups_;
  };
  while (!stopping_) {
    if (idle_.empty()) {
      // A lent transport comes back no sooner than now, so it expires no
      // sooner than a keep time from now: the call that gives it back need
      // not wake the reaper (with one client, its next call would often
      // take the transport again before the reaper looked).
      sleep_until(busy_ > 0 ? Clock::now() + idle_keep_
                            : Clock::time_point::max());
      continue;
    }
    const Clock::time_point now = Clock::now();
    const auto fresh =
        std::ranges::find_if(idle_, [&](const IdleTransport& idle) {
          return now - idle.since < idle_keep_;
        });
    if (fresh == idle_.begin()) {
      sleep_until(fresh->since + idle_keep_);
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

}  // namespace vela::soap_client
