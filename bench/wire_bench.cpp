// The relay wire codec in memory, and one whole request cycle of the relay
// (read a request, call a handler that does nothing, write the reply) over
// a socket pair.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/relay_request.h"
#include "relay/connection.h"
#include "relay/request_cycle.h"
#include "wire/wire.h"

namespace vela::bench {
namespace {

class NoPanel final : public relay::RequestHandler {
 public:
  uint16_t SendSMS(relay::ConnectionContext&, std::string_view,
                   std::string_view, std::string_view, std::string_view,
                   std::string_view) override {
    return 4464;
  }
  int32_t GetDeliverState(relay::ConnectionContext&, uint16_t,
                          int32_t) override {
    return 1;
  }
};

// Each iteration writes REQUEST into one end, serves it on the other and
// reads the reply back, so the socket calls are part of the figure.
void ServeCycles(benchmark::State& state, const std::string& request) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  relay::Connection connection(fds[1]);
  NoPanel handler;
  const auto ignore = [](const relay::RequestFailure&) {};
  unsigned char reply[4];
  for (auto _ : state) {
    if (write(fds[0], request.data(), request.size()) !=
        static_cast<ssize_t>(request.size())) {
      state.SkipWithError("write failed");
      break;
    }
    relay::ServeRequestCycle(connection, handler, ignore);
    if (read(fds[0], reply, sizeof reply) != sizeof reply) {
      state.SkipWithError("read failed");
      break;
    }
  }
  close(fds[0]);
  close(fds[1]);
}

void BM_WireEncodeSendRequest(benchmark::State& state) {
  const wire::SendSmsRequest request = SendRequest();
  for (auto _ : state) benchmark::DoNotOptimize(wire::EncodeRequest(request));
}
BENCHMARK(BM_WireEncodeSendRequest);

void BM_WireDecodeSendRequest(benchmark::State& state) {
  const std::string bytes = EncodeSendRequest();
  for (auto _ : state) {
    wire::BufferReader reader(bytes);
    benchmark::DoNotOptimize(wire::ReadRequest(reader));
  }
}
BENCHMARK(BM_WireDecodeSendRequest);

void BM_WireEncodeReply(benchmark::State& state) {
  int32_t result = 0;
  for (auto _ : state) benchmark::DoNotOptimize(wire::EncodeReply(++result));
}
BENCHMARK(BM_WireEncodeReply);

void BM_RelayCycleSendRequest(benchmark::State& state) {
  ServeCycles(state, EncodeSendRequest());
}
BENCHMARK(BM_RelayCycleSendRequest);

void BM_RelayCycleDeliverRequest(benchmark::State& state) {
  ServeCycles(state, EncodeDeliverRequest(4464, 1));
}
BENCHMARK(BM_RelayCycleDeliverRequest);

}  // namespace
}  // namespace vela::bench

BENCHMARK_MAIN();
