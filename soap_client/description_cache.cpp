#include "soap_client/description_cache.h"

#include <utility>

#include "base/exception.h"

namespace vela::soap_client {

DescriptionCache::DescriptionCache(std::chrono::seconds keep,
                                   std::function<Clock::time_point()> now)
    : keep_(keep), now_(std::move(now)) {}

std::shared_ptr<SharedDescription> DescriptionCache::Get(
    const std::string& location, HttpTransport& transport,
    const std::function<bool(ServiceDescription&)>& bound) {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[location];  // a map's slots stay where they are
  if (slot.loading) {
    // The wait spends the caller's budget in real time, whatever clock
    // decides expiry.
    const auto waited_until = std::chrono::steady_clock::now() +
                              transport.TimeLeft().value_or(Timeouts{}.total);
    if (!loaded_.wait_until(lock, waited_until,
                            [&slot] { return !slot.loading; })) {
      ThrowWaitedTooLong(location);
    }
  }
  if (slot.description && now_() < slot.expires) {
    hits_.fetch_add(1, std::memory_order_relaxed);
    return slot.description;
  }
  misses_.fetch_add(1, std::memory_order_relaxed);
  // Expired, discarded, never loaded, or the load waited for failed: this
  // caller loads, and the next ones wait for it.
  slot.description.reset();
  slot.loading = true;
  lock.unlock();
  std::shared_ptr<SharedDescription> loaded;
  bool keep = true;
  try {
    std::unique_ptr<ServiceDescription> description =
        ServiceDescription::Load(location, transport);
    // A maintenance page or an empty description would otherwise fail
    // every request for the whole keep time.
    if (bound) keep = bound(*description);
    loaded = std::make_shared<SharedDescription>(std::move(description));
  } catch (...) {
    lock.lock();
    slot.loading = false;
    loaded_.notify_all();
    throw;
  }
  lock.lock();
  if (keep) {
    slot.description = loaded;
    slot.expires = now_() + keep_;
  }
  slot.loading = false;
  loaded_.notify_all();
  return loaded;
}

void DescriptionCache::Discard(const std::string& location,
                               const SharedDescription* description) {
  std::lock_guard lock(mutex_);
  const auto found = slots_.find(location);
  if (found != slots_.end() && found->second.description.get() == description) {
    found->second.description.reset();
  }
}

void DescriptionCache::ThrowWaitedTooLong(const std::string& location) {
  try {
    ThrowTimedOut(location, "");
  } catch (const Exception& failure) {
    throw EWSDLLoadError("Unable to load WSDL File/Location: " + location +
                         ".  Error [" + failure.what() + "]");
  }
}

}  // namespace vela::soap_client
