// ADDLOG: one failure entry appended to the day's file, from one thread
// and from several at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/log_entry.h"
#include "log/daily_log.h"

namespace vela::bench {
namespace {

// A log folder of the benchmark's own, removed at exit.
const log::DailyLog& Log() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/vela_log_bench.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp") + "/";
  }();
  static const log::DailyLog daily_log(folder);
  static const struct Remover {
    ~Remover() { std::filesystem::remove_all(folder); }
  } remover;
  return daily_log;
}

void BM_LogAppendFailure(benchmark::State& state) {
  const log::DailyLog& daily_log = Log();
  long sequence = 0;
  for (auto _ : state) {
    daily_log.ADDLOG(FailureEntry(state.thread_index(), ++sequence), true,
                     true);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogAppendFailure)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace vela::bench

BENCHMARK_MAIN();
