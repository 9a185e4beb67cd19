#include "service/signal_dispatcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "service/service_state.h"

namespace vela::service {
namespace {

TEST(SignalDispatcher, MapsSignalsToControls) {
  const struct {
    int signal_number;
    std::optional<int> control;
  } cases[] = {
      {SIGTERM, kControlStop},
      {SIGINT, kControlStop},
      {SIGUSR1, kControlPause},
      {SIGUSR2, kControlContinue},
      {SIGHUP, kControlInterrogate},
      {SIGPWR, kControlShutdown},
      {SIGRTMIN, 128},
      {SIGRTMIN + 5, 133},
      {SIGRTMAX, 128 + SIGRTMAX - SIGRTMIN},
      {SIGPIPE, std::nullopt},
      {SIGCHLD, std::nullopt},
      {SIGQUIT, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ControlForSignal(c.signal_number), c.control) << c.signal_number;
  }
}

TEST(SignalDispatcher, HandsProcessSignalsToItsCallback) {
  // Inherited as ignored, as a shell's background job has it.
  signal(SIGINT, SIG_IGN);
  // As in main: blocked before the dispatcher's thread starts.
  BlockSignals();
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int> codes;  // guarded by mutex
  {
    SignalDispatcher dispatcher([&](int code) {
      std::lock_guard lock(mutex);
      codes.push_back(code);
      arrived.notify_one();
    });
    // SIGPIPE is no control: it must neither arrive nor end the process.
    size_t expected = 0;
    for (int signal_number : {SIGUSR2, SIGPIPE, SIGRTMIN + 2, SIGINT}) {
      ASSERT_EQ(kill(getpid(), signal_number), 0);
      if (signal_number == SIGPIPE) continue;
      ++expected;
      std::unique_lock lock(mutex);
      ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return codes.size() == expected; }));
    }
  }
  EXPECT_EQ(codes, (std::vector<int>{kControlContinue, 130, kControlStop}));
  // Left pending, not handled, once the dispatcher is gone.
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGTERM));
}

}  // namespace
}  // namespace vela::service
