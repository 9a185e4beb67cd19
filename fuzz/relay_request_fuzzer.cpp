// The relay request reader: arbitrary bytes arrive in arbitrary segments
// (their lengths taken from the end of the input), with interrupted and
// short system calls, ending in a close or a reset. The requests decoded,
// the replies written and the way the connection ends must be the same as
// when all the bytes arrive at once, and the requests those the codec reads
// from the bytes in memory; every handler call gets exactly one reply, and
// every handler failure exactly one log message.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/exception.h"
#include "base/utf.h"
#include "relay/connection.h"
#include "relay/request_cycle.h"
#include "relay/request_handler.h"
#include "wire/wire.h"

namespace {

using vela::relay::Connection;
using vela::relay::ConnectionClosed;

constexpr size_t kMaxSegments = 256;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

struct Outcome {
  std::vector<std::string> calls;     // each handler call with its fields
  std::vector<std::string> failures;  // what was handed to the log
  std::string expected_replies;       // what each call should have answered
  std::string replies;                // what the client received
  std::string end;                    // why the connection ended
  std::vector<std::string> expected_failures;  // what each failure logs
  bool operator==(const Outcome&) const = default;
};

void AppendReply(std::string& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((v >> shift) & 0xFF);
  }
}

// A line or note as decoded: valid UTF-8 (the round trip changes nothing).
bool IsCleanText(std::string_view text) {
  return vela::Utf16ToUtf8(vela::Utf8ToUtf16(text)) == text;
}

std::string SendCall(std::string_view sender_number, std::string_view username,
                     std::string_view password,
                     std::string_view receiver_number, std::string_view note) {
  std::string call = "send";
  for (const std::string_view field :
       {sender_number, username, password, receiver_number, note}) {
    call += '|';
    call += field;
  }
  return call;
}

std::string DeliverCall(uint16_t smsid, int32_t dargah) {
  return "deliver|" + std::to_string(smsid) + "|" + std::to_string(dargah);
}

// The handler calls that the codec alone decodes from the bytes in memory.
std::vector<std::string> DecodeInMemory(std::string_view stream) {
  std::vector<std::string> calls;
  vela::wire::BufferReader reader(stream);
  try {
    for (;;) {
      const vela::wire::ReadResult read = vela::wire::ReadRequest(reader);
      if (const auto* send =
              std::get_if<vela::wire::SendSmsRequest>(&read.request)) {
        calls.push_back(SendCall(send->sender_number, send->username,
                                 send->password, send->receiver_number,
                                 vela::Utf16ToUtf8(send->note)));
      } else if (const auto* deliver =
                     std::get_if<vela::wire::DeliverStateRequest>(
                         &read.request)) {
        calls.push_back(DeliverCall(deliver->smsid, deliver->dargah));
      }
      if (!read.stream_usable) break;
    }
  } catch (const vela::wire::WireError&) {
  }
  return calls;
}

// Answers from the fields and fails in each way a handler can, chosen by
// the fields too, so that the fuzzer reaches every branch of the guard.
class RecordingHandler : public vela::relay::RequestHandler {
 public:
  explicit RecordingHandler(Outcome& outcome) : outcome_(outcome) {}

  uint16_t SendSMS(vela::relay::ConnectionContext&,
                   std::string_view sender_number, std::string_view username,
                   std::string_view password, std::string_view receiver_number,
                   std::string_view note) override {
    for (const std::string_view line :
         {sender_number, username, password, receiver_number}) {
      Require(line.find('\n') == std::string_view::npos, "LF in a line");
      Require(line.size() <= 3 * vela::wire::kMaxLineLength, "line length");
      Require(IsCleanText(line), "line is not UTF-8");
    }
    Require(IsCleanText(note), "note is not UTF-8");
    const std::string call =
        SendCall(sender_number, username, password, receiver_number, note);
    outcome_.calls.push_back(call);
    const std::string with_password = " password=" + std::string(password);
    if (username == "throw") {
      Fail(vela::Exception("refused", 7), "refused 7" + with_password);
    }
    if (password == "throw") {
      Fail(std::runtime_error("foreign"), "foreign 0" + with_password);
    }
    const auto result = static_cast<uint16_t>(note.size() * 31 + call.size());
    AppendReply(outcome_.expected_replies, result);
    return result;
  }

  int32_t GetDeliverState(vela::relay::ConnectionContext&, uint16_t smsid,
                          int32_t dargah) override {
    outcome_.calls.push_back(DeliverCall(smsid, dargah));
    if (smsid == 0xFFFF) Fail(42, "Unknown exception 0");
    const int32_t result = dargah ^ smsid;
    AppendReply(outcome_.expected_replies, result);
    return result;
  }

 private:
  template <class Failure>
  [[noreturn]] void Fail(const Failure& failure, std::string logged) {
    AppendReply(outcome_.expected_replies, vela::wire::kFailedReply);
    outcome_.expected_failures.push_back(std::move(logged));
    throw failure;
  }

  Outcome& outcome_;
};

// The peer of the connection under test, in memory: recv and send below
// stand in for the C library's on its descriptor only, so the real
// Connection code runs against bytes that arrive as the fuzzer says.
struct Peer {
  int fd = -1;
  std::vector<std::string_view> segments;
  size_t next_segment = 0;
  std::string_view current;
  bool reset = false;      // the stream ends in ECONNRESET, not EOF
  bool ended = false;      // a receive found the stream's end
  uint8_t interrupts = 0;  // bit i: call i (mod 8) fails with EINTR
  size_t calls = 0;
  bool interrupted = false;  // the call before failed so; this one won't
  size_t send_chunk = 4;     // most bytes one send takes
  std::string replies;

  bool Interrupted() {
    interrupted = !interrupted && ((interrupts >> (calls++ % 8)) & 1);
    return interrupted;
  }

  ssize_t Receive(void* data, size_t size) {
    Require(size > 0, "receive into no room");
    if (Interrupted()) return Fail(EINTR);
    while (current.empty() && next_segment < segments.size()) {
      current = segments[next_segment++];
    }
    if (current.empty()) {
      ended = true;
      return reset ? Fail(ECONNRESET) : 0;
    }
    const size_t count = std::min(size, current.size());
    std::memcpy(data, current.data(), count);
    current.remove_prefix(count);
    return static_cast<ssize_t>(count);
  }

  ssize_t Send(const void* data, size_t size) {
    if (Interrupted()) return Fail(EINTR);
    if (ended && reset) return Fail(EPIPE);
    const size_t count = std::min(size, send_chunk);
    replies.append(static_cast<const char*>(data), count);
    return static_cast<ssize_t>(count);
  }

  static ssize_t Fail(int error) {
    errno = error;
    return -1;
  }
};

Peer peer;

// Stands for the descriptor; nothing is ever read from or written to it.
int PeerDescriptor() {
  static const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd;
}

Outcome Serve(Peer setup) {
  peer = std::move(setup);
  peer.fd = PeerDescriptor();
  Outcome outcome;
  RecordingHandler handler(outcome);
  Connection connection(peer.fd);
  // The guard's failure as text; a send's password is named so that the
  // fuzzer can check it goes with sends only.
  const auto log_failure = [&](const vela::relay::RequestFailure& failure) {
    std::string text = std::string(failure.message) + " " +
                       std::to_string(failure.help_context);
    if (failure.send_password) {
      text += " password=" + std::string(*failure.send_password);
    }
    outcome.failures.push_back(std::move(text));
  };
  try {
    while (vela::relay::ServeRequestCycle(connection, handler, log_failure)) {
    }
    outcome.end = "closed after the request";
  } catch (const ConnectionClosed& e) {
    outcome.end = e.what();
  }
  outcome.replies = std::move(peer.replies);
  peer = Peer();
  return outcome;
}

}  // namespace

extern "C" ssize_t recv(int fd, void* data, size_t size, int flags) {
  if (fd == peer.fd) return peer.Receive(data, size);
  return ::syscall(SYS_recvfrom, fd, data, size, flags, nullptr, nullptr);
}

extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
  if (fd == peer.fd) return peer.Send(data, size);
  return ::syscall(SYS_sendto, fd, data, size, flags, nullptr, 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Peer stepped_peer;
  const auto options = input.ConsumeIntegral<uint8_t>();
  stepped_peer.reset = options & 1;
  stepped_peer.send_chunk = 1 + ((options >> 1) & 3);
  stepped_peer.interrupts = input.ConsumeIntegral<uint8_t>();
  std::vector<size_t> lengths;
  size_t covered = 0;
  while (input.remaining_bytes() > covered && lengths.size() < kMaxSegments) {
    // 1 to 64 bytes, times 1, 16, 256 or 4096.
    const auto code = input.ConsumeIntegral<uint8_t>();
    lengths.push_back(size_t{1u + (code & 0x3Fu)} << ((code >> 6) * 4));
    covered += lengths.back();
  }
  const std::string stream = input.ConsumeRemainingBytesAsString();
  std::string_view rest = stream;
  for (const size_t length : lengths) {
    stepped_peer.segments.push_back(rest.substr(0, length));
    rest.remove_prefix(stepped_peer.segments.back().size());
  }
  stepped_peer.segments.push_back(rest);  // whatever the lengths left over

  Peer whole_peer;
  whole_peer.reset = stepped_peer.reset;
  whole_peer.segments.push_back(stream);

  const Outcome stepped = Serve(std::move(stepped_peer));
  Require(stepped.replies == stepped.expected_replies,
          "replies differ from the handler's answers");
  Require(stepped.failures == stepped.expected_failures,
          "not one log message per failure, as it failed");
  const Outcome whole = Serve(std::move(whole_peer));
  Require(stepped == whole, "segments change the outcome");
  Require(stepped.calls == DecodeInMemory(stream),
          "the connection reads other requests than the codec");
  return 0;
}
