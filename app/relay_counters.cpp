#include "app/relay_counters.h"

#include "wire/wire.h"

namespace vela {

uint16_t CountingHandlers::SendSMS(relay::ConnectionContext& context,
                                   std::string_view sender_number,
                                   std::string_view username,
                                   std::string_view password,
                                   std::string_view receiver_number,
                                   std::string_view note) {
  try {
    const uint16_t result = handlers_.SendSMS(context, sender_number, username,
                                              password, receiver_number, note);
    ++served_;
    return result;
  } catch (...) {
    ++failed_;
    throw;
  }
}

int32_t CountingHandlers::GetDeliverState(relay::ConnectionContext& context,
                                          uint16_t smsid, int32_t dargah) {
  try {
    const int32_t result = handlers_.GetDeliverState(context, smsid, dargah);
    // A panel's own -100 reaches the client as the failure reply does, and
    // a client cannot tell them apart: count it with the failures.
    ++(result == wire::kFailedReply ? failed_ : served_);
    return result;
  } catch (...) {
    ++failed_;
    throw;
  }
}

std::string RelayCountersText(uint64_t served, uint64_t failed,
                              size_t connections_open) {
  return std::to_string(served) + " served, " + std::to_string(failed) +
         " failed, " + std::to_string(connections_open) + " connections open";
}

}  // namespace vela
