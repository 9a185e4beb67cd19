#pragma once

#include <cstdint>
#include <string_view>

#include "relay/request_handler.h"

namespace vela {

// Stands in for the SMS panel client until it is built: every request fails
// with "The SMS panel client is not available", so the relay logs that and
// answers -100. Safe from any thread.
class UnavailablePanel final : public relay::RequestHandler {
 public:
  uint16_t SendSMS(std::string_view sender_number, std::string_view username,
                   std::string_view password, std::string_view receiver_number,
                   std::string_view note) override;
  int32_t GetDeliverState(uint16_t smsid, int32_t dargah) override;
};

}  // namespace vela
