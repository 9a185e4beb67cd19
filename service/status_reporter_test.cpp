#include "service/status_reporter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "service/test_fakes.h"

namespace vela::service {
namespace {

using S = ServiceState;

TEST(StatusReporter, TellsTheServiceManagerReadyOnceAndStopping) {
  std::vector<std::string> sent;
  const auto reporter =
      MakeNotifyStatusReporter(std::make_unique<FakeDatagramSender>(sent));
  for (S state :
       {S::kStartPending, S::kStartPending, S::kRunning, S::kPausePending,
        S::kPaused, S::kContinuePending, S::kRunning, S::kStopPending,
        S::kRunning, S::kStopPending, S::kStopped}) {
    reporter->Report(state);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "STATUS=start pending",
                      "STATUS=start pending",
                      "STATUS=running\nREADY=1",
                      "STATUS=pause pending",
                      "STATUS=paused",
                      "STATUS=continue pending",
                      "STATUS=running",
                      "STATUS=stop pending\nSTOPPING=1",
                      "STATUS=running",
                      "STATUS=stop pending\nSTOPPING=1",
                      "STATUS=stopped",
                  }));
}

TEST(StatusReporter, ConsoleWritesOneLinePerReport) {
  std::ostringstream err;
  const auto reporter = MakeConsoleStatusReporter("HeronSMSService", err);
  reporter->Report(S::kStartPending);
  reporter->Report(S::kRunning);
  reporter->Report(S::kStopped);
  EXPECT_EQ(err.str(),
            "HeronSMSService: start pending\n"
            "HeronSMSService: running\n"
            "HeronSMSService: stopped\n");
}

}  // namespace
}  // namespace vela::service
