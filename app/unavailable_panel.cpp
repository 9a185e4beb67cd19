/*
 * Fails both SMS panel operations by throwing the same Exception through one helper, whose
 * [[noreturn]] lets the two value-returning methods end without a return statement.
 */
#include "app/unavailable_panel.h"

#include "base/exception.h"

namespace vela {
namespace {

[[noreturn]] void Unavailable() {
  throw Exception("The SMS panel client is not available");
}

}  // namespace

uint16_t UnavailablePanel::SendSMS(std::string_view, std::string_view,
                                   std::string_view, std::string_view,
                                   std::string_view) {
  Unavailable();
}

int32_t UnavailablePanel::GetDeliverState(uint16_t, int32_t) { Unavailable(); }

}  // namespace vela
