// relay_client: sends relay requests to the service and prints each reply,
// a signed 32-bit number, one per line (-100: the request failed).
//
//   relay_client [--host HOST] [--port PORT] COMMAND...
//   COMMAND:  send USERNAME PASSWORD SENDER_NUMBER RECEIVER_NUMBER NOTE
//             deliver SMSID DARGAH
//
// Several commands go over one connection, in order. HOST defaults to
// 127.0.0.1 and PORT to 818. NOTE is UTF-8 text; it travels as UTF-16LE.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_text.h"
#include "base/exception.h"
#include "base/utf.h"
#include "wire/wire.h"

namespace {

constexpr char kUsage[] =
    "usage: relay_client [--host HOST] [--port PORT] COMMAND...\n"
    "  send USERNAME PASSWORD SENDER_NUMBER RECEIVER_NUMBER NOTE\n"
    "  deliver SMSID DARGAH\n";

// Reads words[0] to words[4] without checking that they exist, so the caller must have counted
// five words after the command.
std::string SendRequest(char** words) {
  vela::wire::SendSmsRequest request{words[0], words[1], words[2], words[3],
                                     vela::Utf8ToUtf16(words[4])};
  // The limit applies to UTF-16 code units after the conversion, so a character outside the basic
  // plane, such as an emoji, counts as two.
  if (request.note.size() > vela::wire::kMaxNoteLength) {
    throw vela::Exception("NOTE is too long");
  }
  return vela::wire::EncodeRequest(request);
}

// The type T sets the range, since from_chars reports a number that T cannot hold as an error:
// "65536" fails for uint16_t.
template <typename T>
T ReadNumber(std::string_view text, const char* what) {
  T value{};
  auto [end, error] = std::from_chars(text.begin(), text.end(), value);
  // Parsing must use up the whole text. "12x" yields 12 but stops at the x, and so is refused; an
  // empty text fails with an error code.
  if (error != std::errc() || end != text.end()) {
    throw vela::Exception(std::string("bad ") + what + ": " +
                          std::string(text));
  }
  return value;
}

std::string DeliverRequest(char** words) {
  // A minus sign is accepted for DARGAH, which is signed, but not for SMSID, where from_chars
  // reads an unsigned type.
  return vela::wire::EncodeRequest(
      vela::wire::DeliverStateRequest{ReadNumber<uint16_t>(words[0], "SMSID"),
                                      ReadNumber<int32_t>(words[1], "DARGAH")});
}

// Tries the resolved addresses in order, IPv4 or IPv6, and returns the first socket that connects.
// The caller owns that descriptor and closes it.
int Connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) throw vela::Exception(host + ": " + gai_strerror(rc));
  int fd = -1;
  int error = 0;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      // Saved before close, which may overwrite errno.
      error = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    throw vela::Exception("Cannot connect to " + host + ":" + port + ": " +
                          vela::ErrorText(error));
  }
  return fd;
}

int32_t Exchange(int fd, const std::string& request) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
  // would end the program before it could report anything.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    throw vela::Exception(std::string("send: ") + vela::ErrorText(errno));
  }
  std::array<uint8_t, vela::wire::kReplySize> reply;
  size_t have = 0;
  // TCP may deliver the reply in pieces, so the loop asks for the bytes still lacking until the
  // fixed size is complete.
  while (have < reply.size()) {
    ssize_t got = recv(fd, reply.data() + have, reply.size() - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw vela::Exception("The service closed the connection");
    have += static_cast<size_t>(got);
  }
  return vela::wire::DecodeReply(reply);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string port = "818";
  std::vector<std::string> requests;
  try {
    int i = 1;
    // Options come in pairs of name and value and must precede the first command.
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
      std::string_view option = argv[i];
      if (option == "--host") {
        host = argv[i + 1];
      } else if (option == "--port") {
        port = argv[i + 1];
      } else {
        // The unknown option stays at argv[i], where the command loop below fails to recognise it
        // and prints the usage.
        break;
      }
    }
    // All commands are encoded before the connection opens, so a mistake in the last one keeps the
    // earlier ones from being sent.
    while (i < argc) {
      std::string_view command = argv[i];
      // With "send" at i = 1 its arguments are argv[2] to argv[6], so argc must be at least 7; the
      // next command then starts at i = 7.
      if (command == "send" && i + 5 < argc) {
        requests.push_back(SendRequest(argv + i + 1));
        i += 6;
      } else if (command == "deliver" && i + 2 < argc) {
        requests.push_back(DeliverRequest(argv + i + 1));
        i += 3;
      } else {
        std::cerr << kUsage;
        return 2;
      }
    }
    if (requests.empty()) {
      std::cerr << kUsage;
      return 2;
    }
    int fd = Connect(host, port);
    for (const std::string& request : requests) {
      // Waits for each reply before the next request goes out. The flush puts earlier replies on
      // the screen even if a later exchange throws.
      std::cout << Exchange(fd, request) << std::endl;
    }
    close(fd);
  } catch (const vela::Exception& failure) {
    std::cerr << "relay_client: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
