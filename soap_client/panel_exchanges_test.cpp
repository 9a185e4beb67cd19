#include "soap_client/panel_exchanges.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "testing/eventually.h"
#include "testing/fake_transport.h"

namespace vela::soap_client {
namespace {

using namespace std::chrono_literals;
using vela::testing::Eventually;
using vela::testing::FakeTransport;
using vela::testing::XmlReply;

// A panel whose exchanges wait until the test lets them through, counting
// how many are in at once and how many transports reach it.
struct HeldPanel {
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  int most_in_flight = 0;
  int let_through = 0;  // exchanges that may end
  int made = 0;
  int destroyed = 0;
  int rested = 0;  // transports put to rest

  void Exchange() {
    std::unique_lock lock(mutex);
    most_in_flight = std::max(most_in_flight, ++in_flight);
    changed.notify_all();
    changed.wait(lock, [this] { return let_through > 0; });
    --let_through;
    --in_flight;
  }
  void LetThrough(int count) {
    std::lock_guard lock(mutex);
    let_through += count;
    changed.notify_all();
  }
  bool WaitForInFlight(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, vela::testing::kDeadline,
                            [&] { return in_flight == count; });
  }
};

class HeldTransport final : public HttpTransport {
 public:
  explicit HeldTransport(HeldPanel& panel) : panel_(panel) {
    std::lock_guard lock(panel_.mutex);
    ++panel_.made;
  }
  ~HeldTransport() override {
    std::lock_guard lock(panel_.mutex);
    ++panel_.destroyed;
  }
  HeldTransport(const HeldTransport&) = delete;
  HeldTransport& operator=(const HeldTransport&) = delete;
  void StartDeadline() override {}
  HttpReply Get(std::string_view) override {
    panel_.Exchange();
    return XmlReply("<a/>");
  }
  HttpReply Post(std::string_view, const HttpRequest&) override {
    panel_.Exchange();
    return XmlReply("<a/>");
  }
  void Rest() noexcept override {
    std::lock_guard lock(panel_.mutex);
    ++panel_.rested;
  }

 private:
  HeldPanel& panel_;
};

std::shared_ptr<PanelExchanges> Exchanges(
    HeldPanel& panel, size_t max_calls, std::chrono::milliseconds total = 60s,
    std::chrono::milliseconds idle_keep = kIdleTransportKeep) {
  Timeouts timeouts;
  timeouts.total = total;
  return std::make_shared<PanelExchanges>(
      max_calls,
      [&panel](const Timeouts&) {
        return std::make_unique<HeldTransport>(panel);
      },
      timeouts, idle_keep);
}

// A burst of calls reaches the panel a few at a time, and every call is
// served; between calls the transports wait in the pool.
TEST(PanelExchanges, LetsAtMostTheLimitReachThePanelAtOnce) {
  HeldPanel panel;
  const auto exchanges = Exchanges(panel, 3);
  constexpr int kCalls = 10;
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back([&exchanges] {
      const std::unique_ptr<HttpTransport> call = exchanges->NewCallTransport();
      call->StartDeadline();
      call->Get("http://panel/d?wsdl");
      call->Post("http://panel/ep", {"urn:a", "<x/>"});
    });
  }
  // Three are in, the others wait for them; then everything may pass.
  ASSERT_TRUE(panel.WaitForInFlight(3));
  panel.LetThrough(2 * kCalls);
  for (std::thread& call : calls) call.join();
  EXPECT_EQ(panel.most_in_flight, 3);
  EXPECT_EQ(panel.made, 3);
  EXPECT_EQ(exchanges->Busy(), 0u);
  EXPECT_EQ(exchanges->Idle(), 3u);
}

// A call that cannot get a slot within its own budget fails as an exchange
// that timed out would, and leaves the slots as they were.
TEST(PanelExchanges, WaitPastTheCallsBudgetFailsWithTheTimeOut) {
  HeldPanel panel;
  const auto exchanges = Exchanges(panel, 1, 300ms);
  std::thread holder([&exchanges] {
    const auto call = exchanges->NewCallTransport();
    call->StartDeadline();
    call->Get("http://panel/d?wsdl");
  });
  ASSERT_TRUE(panel.WaitForInFlight(1));
  const auto waiting = exchanges->NewCallTransport();
  waiting->StartDeadline();
  const auto started = std::chrono::steady_clock::now();
  try {
    waiting->Post("http://panel/ep", {"urn:a", "<x/>"});
    ADD_FAILURE() << "no failure";
  } catch (const ESOAPHTTPException& e) {
    EXPECT_STREQ(e.what(),
                 "Timeout was reached - URL:http://panel/ep - "
                 "SOAPAction:\"urn:a\"");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_LE(waiting->TimeLeft().value_or(1s), 0ms);
  EXPECT_EQ(exchanges->Busy(), 1u);  // still the holder's
  panel.LetThrough(2);
  holder.join();
  EXPECT_EQ(exchanges->Busy(), 0u);
  // The next call takes the holder's transport.
  const auto next = exchanges->NewCallTransport();
  next->StartDeadline();
  next->Get("http://panel/d?wsdl");
  EXPECT_EQ(panel.made, 1);
}

// Transports no call has used for the keep time go, with what they hold.
TEST(PanelExchanges, ReleasesIdleTransportsAfterTheKeepTime) {
  HeldPanel panel;
  panel.LetThrough(1000);
  const auto exchanges = Exchanges(panel, 8, 60s, 100ms);
  {
    const auto first = exchanges->NewCallTransport();
    const auto second = exchanges->NewCallTransport();
    first->Get("http://panel/d?wsdl");
    second->Get("http://panel/d?wsdl");
  }
  EXPECT_EQ(panel.made, 2);
  EXPECT_TRUE(Eventually([&] { return exchanges->Idle() == 0; }));
  std::lock_guard lock(panel.mutex);
  EXPECT_EQ(panel.destroyed, 2);
}

// One client's calls one after another hand the same transport back and
// forth: the reaper is woken for the first one given back, not for each
// (a thread switch per call), and the last one still goes after the keep
// time.
TEST(PanelExchanges, CallsInTurnLeaveTheReaperAsleep) {
  HeldPanel panel;
  panel.LetThrough(1000);
  const auto exchanges = Exchanges(panel, 8, 60s, 400ms);
  constexpr int kCalls = 20;
  for (int i = 0; i < kCalls; ++i) {
    const auto call = exchanges->NewCallTransport();
    call->Get("http://panel/d?wsdl");
    call->Post("http://panel/ep", {"urn:a", "<x/>"});
    // Time for a woken reaper to fall asleep again.
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_LE(exchanges->ReaperWakeups(), 3u);
  EXPECT_EQ(panel.made, 1);
  EXPECT_TRUE(Eventually([&] { return exchanges->Idle() == 0; }));
}

// A call that ends, even after its GET alone, puts its transport to rest
// before the pool keeps it: an idle transport holds nothing for a call.
TEST(PanelExchanges, EndedCallPutsItsTransportToRest) {
  HeldPanel panel;
  panel.LetThrough(1000);
  const auto exchanges = Exchanges(panel, 2);
  for (int round = 1; round <= 2; ++round) {
    const auto call = exchanges->NewCallTransport();
    call->StartDeadline();
    call->Get("http://panel/d?wsdl");
    {
      std::lock_guard lock(panel.mutex);
      EXPECT_EQ(panel.rested, round - 1) << "still in the call";
    }
  }
  std::lock_guard lock(panel.mutex);
  EXPECT_EQ(panel.rested, 2);
  EXPECT_EQ(panel.made, 1);
}

// Near the limit of open files a call waits for descriptors as for a slot,
// and goes once they come free: it must not fail for want of them.
TEST(PanelExchanges, CallsWaitForDescriptorsToComeFree) {
  HeldPanel panel;
  std::atomic<size_t> room{1};  // calls that would fit
  Timeouts timeouts;
  const auto exchanges = std::make_shared<PanelExchanges>(
      8,
      [&panel](const Timeouts&) {
        return std::make_unique<HeldTransport>(panel);
      },
      timeouts, kIdleTransportKeep,
      [&room](size_t calls) { return calls <= room; });
  std::vector<std::thread> calls;
  for (int i = 0; i < 3; ++i) {
    calls.emplace_back([&exchanges] {
      const auto call = exchanges->NewCallTransport();
      call->StartDeadline();
      call->Get("http://panel/d?wsdl");
    });
  }
  ASSERT_TRUE(panel.WaitForInFlight(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(exchanges->Busy(), 1u);  // the others wait
  room = 3;
  ASSERT_TRUE(panel.WaitForInFlight(3));
  panel.LetThrough(3);
  for (std::thread& call : calls) call.join();
  EXPECT_EQ(panel.most_in_flight, 3);
}

// The room is what the lowest free descriptor leaves below the soft limit
// of open files; descriptors held below it, or none left at all, leave
// none.
TEST(PanelExchanges, RoomForCallsFollowsTheLowestFreeDescriptor) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Whatever the look itself keeps open is open before the lowest free
  // descriptor is read here.
  (void)HasDescriptorsFor(1);
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  const auto lowest = static_cast<rlim_t>(probe);
  const rlim_t needed = lowest + kDescriptorsSpared + 1;  // past it for one
  struct Case {
    rlim_t soft;
    size_t calls;
    int held;  // descriptors opened first
    bool room;
  };
  const Case cases[] = {
      {needed + kDescriptorsPerCall, 1, 0, true},
      {needed + kDescriptorsPerCall - 1, 1, 0, false},
      {needed + 2 * kDescriptorsPerCall, 2, 0, true},
      {needed + 2 * kDescriptorsPerCall, 3, 0, false},
      {needed + kDescriptorsPerCall + 1, 1, 2, false},
      {lowest + 2, 1, 2, false},  // no descriptor left at all
  };
  for (const Case& c : cases) {
    std::vector<int> held;
    for (int i = 0; i < c.held; ++i) {
      held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    rlimit lowered = saved;
    lowered.rlim_cur = c.soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const bool room = HasDescriptorsFor(c.calls);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : held) ::close(fd);
    EXPECT_EQ(room, c.room) << "limit " << c.soft << ", " << c.calls
                            << " calls, " << c.held << " held";
  }
}

// A transport that cannot be made gives its slot back.
TEST(PanelExchanges, FailureToMakeATransportFreesTheSlot) {
  int attempts = 0;
  const auto exchanges = std::make_shared<PanelExchanges>(
      1,
      [&attempts](const Timeouts&) -> std::unique_ptr<HttpTransport> {
        if (++attempts == 1) throw Exception("Unable to initialise");
        auto fake = std::make_unique<FakeTransport>();
        fake->AddGetReply(XmlReply("<a/>"));
        return fake;
      },
      Timeouts{});
  EXPECT_THROW(exchanges->NewCallTransport()->Get("http://panel/"), Exception);
  EXPECT_EQ(exchanges->Busy(), 0u);
  EXPECT_EQ(exchanges->NewCallTransport()->Get("http://panel/").body, "<a/>");
}

}  // namespace
}  // namespace vela::soap_client
