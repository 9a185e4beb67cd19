#pragma once

#include <cstdint>
#include <string_view>

namespace vela::relay {

// What a decoded relay request is handed to. Called on the connection's
// thread; calls for different connections run at the same time. Strings are
// UTF-8.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // cmdSendSMS. Its result is answered zero-extended. May throw anything.
  virtual uint16_t SendSMS(std::string_view sender_number,
                           std::string_view username, std::string_view password,
                           std::string_view receiver_number,
                           std::string_view note) = 0;
  // cmdDeliverState. Its result is answered unchanged. May throw anything.
  virtual int32_t GetDeliverState(uint16_t smsid, int32_t dargah) = 0;
};

}  // namespace vela::relay
