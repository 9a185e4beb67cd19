#include "app/panel_handlers.h"

#include <string>
#include <utility>

#include "base/exception.h"
#include "base/integer_text.h"
#include "soap/sms_service.h"

namespace vela::app {
namespace {

// The proxy of one connection's last call; between calls the connection
// holds nothing of the panel's.
class PanelConnection final : public relay::ConnectionContext {
 public:
  // A new proxy for one call, kept until its reply is written: its
  // clean-up (the description, its slot and transport back to the pool)
  // then costs the client nothing.
  soap::SmsPanelWebservicePortType& NewProxy(
      const soap_client::PanelProxyFactory& proxies) {
    last_proxy_.reset();
    last_proxy_ = proxies.NewProxy();
    return *last_proxy_;
  }

  void ReplyWritten() noexcept override { last_proxy_.reset(); }

 private:
  std::unique_ptr<soap::SmsPanelWebservicePortType> last_proxy_;
};

soap::SmsPanelWebservicePortType& NewProxy(
    relay::ConnectionContext& context,
    const soap_client::PanelProxyFactory& proxies) {
  return static_cast<PanelConnection&>(context).NewProxy(proxies);
}

}  // namespace

PanelHandlers::PanelHandlers(soap_client::PanelProxyFactory proxies)
    : proxies_(std::move(proxies)) {}

std::unique_ptr<relay::ConnectionContext>
PanelHandlers::NewConnectionContext() {
  return std::make_unique<PanelConnection>();
}

uint16_t PanelHandlers::SendSMS(relay::ConnectionContext& context,
                                std::string_view sender_number,
                                std::string_view username,
                                std::string_view password,
                                std::string_view receiver_number,
                                std::string_view note) {
  const soap::ArrayOfString senders{std::string(sender_number)};
  const soap::ArrayOfString receivers{std::string(receiver_number)};
  const soap::ArrayOfString notes{std::string(note)};
  const soap::ArrayOfString none;
  const soap::ArrayOfString result =
      NewProxy(context, proxies_)
          .send_sms(username, password, senders, receivers, notes, none, none,
                    none, "");
  if (result.empty()) throw ENoResult();
  const int64_t number = ParseInteger(result.front(), 0, 4294967295);
  return static_cast<uint16_t>(number & 0xFFFF);
}

int32_t PanelHandlers::GetDeliverState(relay::ConnectionContext& context,
                                       uint16_t smsid, int32_t dargah) {
  const soap::ArrayOfString smsids{std::to_string(smsid)};
  const soap::ArrayOfInteger result =
      NewProxy(context, proxies_).sms_deliver(smsids, dargah);
  if (result.empty()) throw ENoResult();
  // Two's complement truncation to the low 32 bits: 2^32 + 7 gives 7.
  return static_cast<int32_t>(static_cast<uint32_t>(result.front()));
}

}  // namespace vela::app
