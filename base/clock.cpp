/*
 * Supplies local civil time from one stateless clock object, built on the first call and shared by
 * every caller.
 */
#include "base/clock.h"

#include <ctime>

namespace vela {
namespace {

class SystemLocalClock final : public Clock {
 public:
  LocalTime Now() const override {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
            parts.tm_hour,        parts.tm_min,     parts.tm_sec};
  }
};

}  // namespace

const Clock& SystemClock() {
  static const SystemLocalClock kClock;
  return kClock;
}

}  // namespace vela
