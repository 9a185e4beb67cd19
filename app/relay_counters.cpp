#include "app/relay_counters.h"

#include "wire/wire.h"

namespace vela {

void RelayCounters::CountReply(std::optional<int32_t> reply) noexcept {
  if (!reply) {
    ++without_reply_;
  } else {
    ++(*reply == wire::kFailedReply ? failed_ : served_);
  }
}

std::string RelayCountersText(uint64_t served, uint64_t failed,
                              size_t connections_open, uint64_t without_reply) {
  std::string text = std::to_string(served) + " served, " +
                     std::to_string(failed) + " failed, " +
                     std::to_string(connections_open) + " connections open";
  if (without_reply > 0) {
    text += ", " + std::to_string(without_reply) + " without a reply";
  }
  return text;
}

}  // namespace vela
