#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/exception.h"
#include "relay/request_handler.h"
#include "soap_client/proxy.h"

namespace vela::app {

// The panel answered with an empty result array.
class ENoResult : public Exception {
 public:
  ENoResult() : Exception("The SMS panel returned no result") {}
};

// The request handlers: each relay request becomes one call of the SMS
// panel, through a fresh proxy (in the service, bound by the panel's service
// description at its default location) of the factory's, over a transport
// lent by its pool for the call. The proxy of a call is released on every
// way out, once the reply is written (ReplyWritten) or with the context. Holds
// nothing that a call changes: safe from any number of connection threads
// at once, each with its own context.
class PanelHandlers final : public relay::RequestHandler {
 public:
  explicit PanelHandlers(soap_client::PanelProxyFactory proxies);

  // Holds the last call's proxy.
  std::unique_ptr<relay::ConnectionContext> NewConnectionContext() override;

  // CONTEXT must come from NewConnectionContext. send_sms with one-element
  // arrays of SENDER_NUMBER, RECEIVER_NUMBER and NOTE, empty date,
  // request_uniqueid and flash, and an empty onlysend.
  // Returns the low 16 bits of the result's first element, read as a number
  // from 0 to 4294967295 (blanks, sign, "$"/"x"/"0x" hexadecimal). Throws
  // EConvertError "'<text>' is not a valid integer value" when it is none,
  // ENoResult "The SMS panel returned no result" for an empty result, and
  // whatever the call throws.
  uint16_t SendSMS(relay::ConnectionContext& context,
                   std::string_view sender_number, std::string_view username,
                   std::string_view password, std::string_view receiver_number,
                   std::string_view note) override;

  // CONTEXT must come from NewConnectionContext. sms_deliver with [SMSID in
  // decimal] and DARGAH. Returns the low 32 bits of the result's first
  // element as a signed number. Throws ENoResult "The SMS panel returned no
  // result" for an empty result, and whatever the call throws.
  int32_t GetDeliverState(relay::ConnectionContext& context, uint16_t smsid,
                          int32_t dargah) override;

  // The proxies' shared description cache; null while it is off.
  const soap_client::DescriptionCache* Cache() const {
    return proxies_.Cache();
  }

 private:
  const soap_client::PanelProxyFactory proxies_;
};

}  // namespace vela::app
