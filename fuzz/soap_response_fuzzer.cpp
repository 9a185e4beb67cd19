// The panel's answer as the service decodes it: any body either decodes or
// fails with one of our exceptions; nothing else escapes, and the send result
// is read exactly as the send handler reads it.
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "base/integer_text.h"
#include "soap/response.h"
#include "soap/sms_service.h"

namespace {

using vela::soap::Op;
using vela::soap::Operation;
using vela::soap::SoapResponse;

// Each decoding may fail on its own; only our exceptions are expected.
template <class Decode>
void Try(const Decode& decode) {
  try {
    decode();
  } catch (const vela::Exception&) {
  }
}

// The first item as an unsigned 32-bit number, cut to 16 bits.
void ReadSendResult(const SoapResponse& response) {
  const vela::soap::ArrayOfString items =
      response.ReadArrayOfString(Operation(Op::send_sms));
  if (items.empty()) return;
  const int64_t number = vela::ParseInteger(items.front(), 0, 4294967295);
  static_cast<void>(static_cast<uint16_t>(number));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  try {
    const SoapResponse response = SoapResponse::Parse(std::move(body));
    Try([&] { ReadSendResult(response); });
    Try([&] { response.ReadArrayOfInteger(Operation(Op::sms_deliver)); });
    Try([&] { response.ReadString(Operation(Op::add_user)); });
    Try([&] { response.ReadInt(Operation(Op::sms_credit)); });
    Try([&] {
      response.ReadObject<vela::soap::return_array_user_info>(
          Operation(Op::sms_user_info));
    });
    Try([&] {
      response.ReadObjectArray<vela::soap::array_sent>(Operation(Op::sms_sent));
    });
  } catch (const vela::Exception&) {
  }
  return 0;
}
