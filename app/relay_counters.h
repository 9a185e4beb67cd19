#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "relay/request_handler.h"

namespace vela {

// Counts the replies of the handlers it wraps: served (any number but -100)
// and failed (-100, which a handler's failure becomes). Safe from any
// number of connection threads; the counts may be read from any thread.
class CountingHandlers final : public relay::RequestHandler {
 public:
  // HANDLERS must outlive this object.
  explicit CountingHandlers(relay::RequestHandler& handlers)
      : handlers_(handlers) {}

  // The wrapped handlers' context: the calls pass it on to them.
  std::unique_ptr<relay::ConnectionContext> NewConnectionContext() override {
    return handlers_.NewConnectionContext();
  }
  uint16_t SendSMS(relay::ConnectionContext& context,
                   std::string_view sender_number, std::string_view username,
                   std::string_view password, std::string_view receiver_number,
                   std::string_view note) override;
  int32_t GetDeliverState(relay::ConnectionContext& context, uint16_t smsid,
                          int32_t dargah) override;

  uint64_t Served() const noexcept { return served_.load(); }
  uint64_t Failed() const noexcept { return failed_.load(); }

 private:
  relay::RequestHandler& handlers_;
  std::atomic<uint64_t> served_{0};
  std::atomic<uint64_t> failed_{0};
};

// The service's live counters in the words of its status line:
// "120 served, 3 failed, 4 connections open".
std::string RelayCountersText(uint64_t served, uint64_t failed,
                              size_t connections_open);

}  // namespace vela
