#include "app/panel_handlers.h"

#include <memory>
#include <string>

#include "base/exception.h"
#include "base/integer_text.h"
#include "soap/sms_service.h"
#include "soap_client/proxy.h"

namespace vela {
namespace {

constexpr char kNoResult[] = "The SMS panel returned no result";

// A proxy of its own for this one call, bound through the description at
// its default location; the caller's unique_ptr releases it on every way out.
std::unique_ptr<soap::SmsPanelWebservicePortType> NewProxy() {
  return soap::CreateSmsPanelProxy(true, "", nullptr);
}

}  // namespace

uint16_t PanelHandlers::SendSMS(std::string_view sender_number,
                                std::string_view username,
                                std::string_view password,
                                std::string_view receiver_number,
                                std::string_view note) {
  const soap::ArrayOfString senders{std::string(sender_number)};
  const soap::ArrayOfString receivers{std::string(receiver_number)};
  const soap::ArrayOfString notes{std::string(note)};
  const soap::ArrayOfString none;
  const soap::ArrayOfString result = NewProxy()->send_sms(
      username, password, senders, receivers, notes, none, none, none, "");
  if (result.empty()) throw Exception(kNoResult);
  const int64_t number = ParseInteger(result.front(), 0, 4294967295);
  return static_cast<uint16_t>(number & 0xFFFF);
}

int32_t PanelHandlers::GetDeliverState(uint16_t smsid, int32_t dargah) {
  const soap::ArrayOfString smsids{std::to_string(smsid)};
  const soap::ArrayOfInteger result = NewProxy()->sms_deliver(smsids, dargah);
  if (result.empty()) throw Exception(kNoResult);
  // Two's complement truncation to the low 32 bits: 2^32 + 7 gives 7.
  return static_cast<int32_t>(static_cast<uint32_t>(result.front()));
}

}  // namespace vela
