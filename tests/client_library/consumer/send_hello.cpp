// The README's example: sends one text message through the relay service.
#include <iostream>

#include "wire/client.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  try {
    vela::wire::RelayClient relay(argv[1], std::stoi(argv[2]));
    const int32_t reply = relay.Send(vela::wire::SendSmsRequest{
        "user", "password", "3000123", "09120000000", u"Hello"});
    std::cout << reply << "\n";
    return reply == vela::wire::kFailedReply ? 1 : 0;
  } catch (const vela::Exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
}
