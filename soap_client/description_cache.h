#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "soap_client/http_transport.h"
#include "soap_client/wsdl.h"

namespace vela::soap_client {

// One loaded description as the cache lends it: shared by every proxy that
// binds through it, one binding at a time.
class SharedDescription {
 public:
  explicit SharedDescription(std::unique_ptr<ServiceDescription> description)
      : description_(std::move(description)) {}

  // Calls BIND with the description, alone: ServiceDescription computes its
  // bindings on first use and is used by one thread at a time. Any thread.
  template <typename Bind>
  auto With(const Bind& bind) {
    std::lock_guard lock(mutex_);
    return bind(*description_);
  }

 private:
  std::mutex mutex_;  // guards description_'s use
  const std::unique_ptr<ServiceDescription> description_;
};

// The panel's descriptions, each kept for a while after its load and shared
// by all connection threads. Safe from any thread.
class DescriptionCache {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps a loaded description KEEP long (above 0), by NOW's reading.
  explicit DescriptionCache(
      std::chrono::seconds keep,
      std::function<Clock::time_point()> now = Clock::now);
  DescriptionCache(const DescriptionCache&) = delete;
  DescriptionCache& operator=(const DescriptionCache&) = delete;

  // The description of LOCATION loaded less than the keep time ago, else a
  // new one, loaded with TRANSPORT (ServiceDescription::Load, whose
  // failures propagate and leave nothing cached). One caller loads a
  // location at a time; the others wait for it as long as their TRANSPORT's
  // TimeLeft(), or the default Timeouts::total when it keeps no budget, and
  // then throw EWSDLLoadError "Unable to load WSDL File/Location:
  // <location>.  Error [<the time-out failure of ThrowTimedOut>]", as a
  // fetch of their own would have. A new load is kept only when BOUND
  // (unset: always) says that it is fit to serve later calls; it is returned
  // all the same, and the next Get loads anew.
  std::shared_ptr<SharedDescription> Get(
      const std::string& location, HttpTransport& transport,
      const std::function<bool(ServiceDescription&)>& bound = {});

  // Forgets DESCRIPTION when it is still LOCATION's: the next Get loads
  // anew. Proxies that hold it keep it.
  void Discard(const std::string& location,
               const SharedDescription* description);

  // The calls of Get served by a kept description, and those that loaded
  // one (or tried to), since construction. Any thread.
  uint64_t Hits() const noexcept { return hits_.load(); }
  uint64_t Misses() const noexcept { return misses_.load(); }

 private:
  struct Slot {
    std::shared_ptr<SharedDescription> description;
    Clock::time_point expires{};
    bool loading = false;
  };

  std::shared_ptr<SharedDescription> Load(const std::string& location,
                                          HttpTransport& transport);
  [[noreturn]] static void ThrowWaitedTooLong(const std::string& location);

  const std::chrono::seconds keep_;
  const std::function<Clock::time_point()> now_;
  // Guards slots_ (by location: the kept description, until when, and
  // whether a load is under way); loaded_ is signalled when a load ends.
  std::mutex mutex_;
  std::condition_variable loaded_;
  std::map<std::string, Slot, std::less<>> slots_;
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
};

}  // namespace vela::soap_client
