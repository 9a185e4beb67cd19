#include "app/panel_handlers.h"

#include <string>
#include <utility>

#include "base/exception.h"
#include "base/integer_text.h"
#include "soap/sms_service.h"

namespace vela {
namespace {

constexpr char kNoResult[] = "The SMS panel returned no result";

}  // namespace

PanelHandlers::PanelHandlers(soap::PanelProxyFactory new_proxy)
    : new_proxy_(std::move(new_proxy)) {}

uint16_t PanelHandlers::SendSMS(std::string_view sender_number,
                                std::string_view username,
                                std::string_view password,
                                std::string_view receiver_number,
                                std::string_view note) {
  const soap::ArrayOfString senders{std::string(sender_number)};
  const soap::ArrayOfString receivers{std::string(receiver_number)};
  const soap::ArrayOfString notes{std::string(note)};
  const soap::ArrayOfString none;
  // A proxy of its own for this one call; the temporary releases it on
  // every way out.
  const soap::ArrayOfString result = new_proxy_()->send_sms(
      username, password, senders, receivers, notes, none, none, none, "");
  if (result.empty()) throw Exception(kNoResult);
  const int64_t number = ParseInteger(result.front(), 0, 4294967295);
  return static_cast<uint16_t>(number & 0xFFFF);
}

int32_t PanelHandlers::GetDeliverState(uint16_t smsid, int32_t dargah) {
  const soap::ArrayOfString smsids{std::to_string(smsid)};
  const soap::ArrayOfInteger result = new_proxy_()->sms_deliver(smsids, dargah);
  if (result.empty()) throw Exception(kNoResult);
  // Two's complement truncation to the low 32 bits: 2^32 + 7 gives 7.
  return static_cast<int32_t>(static_cast<uint32_t>(result.front()));
}

}  // namespace vela
