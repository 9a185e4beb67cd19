/*
 * Drives a TService through whole runs against a fake status reporter and event log, then checks
 * the states reported, the hooks called and the messages logged. Controls are posted from inside
 * the reporter's callback, so each one arrives at a known state and not after a guessed delay. A
 * test sets hooks and script first, calls Go, and reads the records once Go has returned.
 */
#include "service/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "service/stop_extension.h"
#include "testing/fake_service_boundaries.h"

namespace vela::service {
namespace {

using testing::FakeEventLog;
using testing::FakeStatusReporter;

using S = ServiceState;
using Strings = std::vector<std::string>;

// A service whose hooks record their calls and do what a test sets.
class ScriptedService final : public TService {
 public:
  ScriptedService() : TService("HeronSMSService") {}

  // An empty function leaves a hook that only records its call. The bool is the hook's answer:
  // setting it to false refuses the step without a log entry, while throwing refuses it with one.
  std::function<void(bool&)> on_start, on_stop, on_pause, on_continue;
  std::function<void()> on_execute, on_shutdown, on_interrogate;
  std::function<void(int)> on_custom;
  Strings calls;  // written by the service thread, read after Run

 protected:
  void ServiceStart(bool& started) override {
    Call("start", on_start, started);
  }
  void ServiceExecute() override {
    calls.push_back("execute");
    // An on_execute that throws leaves before the base version runs, so the recorded calls then
    // end at "execute".
    if (on_execute) on_execute();
    TService::ServiceExecute();
  }
  void ServiceStop(bool& stopped) override { Call("stop", on_stop, stopped); }
  void ServicePause(bool& paused) override { Call("pause", on_pause, paused); }
  void ServiceContinue(bool& continued) override {
    Call("continue", on_continue, continued);
  }
  void ServiceShutdown() override {
    calls.push_back("shutdown");
    if (on_shutdown) on_shutdown();
  }
  void ServiceInterrogate() override {
    calls.push_back("interrogate");
    if (on_interrogate) on_interrogate();
  }
  void ServiceCustomControl(int code) override {
    // Records the code as posted, offset included: 129 is kFirstCustomControl + 1 and appears as
    // "custom 129".
    calls.push_back("custom " + std::to_string(code));
    if (on_custom) on_custom(code);
  }

 private:
  // The name is recorded before the hook runs, so a hook that throws still leaves its entry.
  // Without a hook the flag keeps the caller's value, which counts as acceptance: the normal run
  // sets no hooks and still starts and stops.
  void Call(const char* name, const std::function<void(bool&)>& hook,
            bool& flag) {
    calls.push_back(name);
    if (hook) hook(flag);
  }
};

// Plays the service manager: each step posts its controls at the first
// report of its state after the step before it.
struct ScriptedRun {
  ScriptedService service;
  FakeStatusReporter reporter;
  FakeEventLog event_log;
  std::vector<std::pair<S, std::vector<int>>> script;
  // Index of the first step not yet posted. A report of another state leaves it alone, so steps
  // are used strictly in order and a later one cannot overtake.
  size_t next = 0;

  ScriptedRun& When(S state, std::vector<int> codes) {
    script.emplace_back(state, std::move(codes));
    return *this;
  }
  RunOutcome Go() {
    // The callback holds this, so the run must stay where it is until Go returns.
    reporter.on_report = [this](S state) {
      if (next < script.size() && script[next].first == state) {
        // The increment happens once, before the first code is posted. A report made while the
        // codes go out is therefore matched against the following step and cannot post this one
        // again.
        for (int code : script[next++].second) service.Controller(code);
      }
    };
    return service.Run(reporter, event_log);
  }
};

// A hook that refuses its first call by throwing, and accepts later ones.
std::function<void(bool&)> FailOnce(const std::string& message) {
  // The flag is shared because std::function may copy the lambda and the lambda's call operator is
  // const: all copies must see the one failure. Later calls return without touching the bool,
  // which accepts.
  auto failed = std::make_shared<bool>(false);
  return [failed, message](bool&) {
    if (*failed) return;
    *failed = true;
    throw Exception(message);
  };
}

TEST(ServiceThread, NormalRunReportsEachStateInOrder) {
  ScriptedRun run;
  run.When(S::kRunning, {kControlStop});
  EXPECT_EQ(run.Go(), RunOutcome::kEnded);
  EXPECT_EQ(run.reporter.States(),
            (Strings{"start pending", "start pending", "running",
                     "stop pending", "stopped"}));
  EXPECT_EQ(run.service.calls, (Strings{"start", "execute", "stop"}));
  EXPECT_TRUE(run.event_log.Entries().empty());
  // After the end a control changes nothing.
  run.service.Controller(kControlStop);
  // Five is the length of the list above: the late stop added no report.
  EXPECT_EQ(run.reporter.States().size(), 5u);
}

// ServiceStop blocks the service thread while calls end; meanwhile the
// service manager is asked for time, if the service has an allowance.
TEST(ServiceThread, AStopThatWaitsAsksForTimeWithinItsAllowance) {
  using std::chrono::microseconds;
  // The hook sleeps 800 ms, long enough for one request and too short for a second. With 30 s
  // allowed the request is one kStopExtensionStep; with 4 s it is the whole allowance, as no more
  // may be asked for; with none, nothing is sent.
  const struct {
    microseconds allowance;
    std::vector<microseconds> asked;
  } cases[] = {
      {microseconds(std::chrono::seconds(30)), {kStopExtensionStep}},
      {microseconds(std::chrono::seconds(4)), {std::chrono::seconds(4)}},
      {microseconds(0), {}},
  };
  for (const auto& c : cases) {
    ScriptedRun run;
    run.service.SetStopAllowance(c.allowance);
    run.service.on_stop = [](bool&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
    };
    run.When(S::kRunning, {kControlStop});
    EXPECT_EQ(run.Go(), RunOutcome::kEnded);
    EXPECT_EQ(run.reporter.Extensions(), c.asked) << c.allowance.count();
  }
}

TEST(ServiceThread, FailedStartOrExecuteEndsTheServiceAsStopped) {
  {
    ScriptedRun run;
    // The exception's text ends up in the event log behind the prefix "Service failed on start: ",
    // under the service's name. Running is never reported.
    run.service.on_start = [](bool&) {
      throw Exception(
          "Could not bind socket. Address and port are already in use.");
    };
    EXPECT_EQ(run.Go(), RunOutcome::kStartFailed);
    EXPECT_EQ(run.reporter.States(),
              (Strings{"start pending", "start pending", "stopped"}));
    ASSERT_EQ(run.event_log.Entries().size(), 1u);
    EXPECT_EQ(run.event_log.Entries()[0].first, "HeronSMSService");
    EXPECT_EQ(run.event_log.Entries()[0].second,
              "Service failed on start: Could not bind socket. Address and "
              "port are already in use.");
  }
  {
    ScriptedRun run;
    // A refusal through the flag gives the same outcome and the same states as the exception, but
    // there is no message, so the log stays empty.
    run.service.on_start = [](bool& started) { started = false; };
    EXPECT_EQ(run.Go(), RunOutcome::kStartFailed);
    EXPECT_EQ(run.reporter.States(),
              (Strings{"start pending", "start pending", "stopped"}));
    EXPECT_TRUE(run.event_log.Entries().empty());
  }
  {
    ScriptedRun run;
    // By now the service has reported running, so this run differs from a failed start by that one
    // state. It goes straight to stopped: no stop pending is reported and ServiceStop is not
    // called.
    run.service.on_execute = [] { throw Exception("File access denied"); };
    EXPECT_EQ(run.Go(), RunOutcome::kExecuteFailed);
    EXPECT_EQ(run.reporter.States(), (Strings{"start pending", "start pending",
                                              "running", "stopped"}));
    EXPECT_EQ(run.event_log.Messages(),
              (Strings{"Service failed on execute: File access denied"}));
    EXPECT_EQ(run.service.calls, (Strings{"start", "execute"}));
  }
}

TEST(ServiceThread, RefusedStopReturnsToTheFormerState) {
  const Strings from_running = {
      "start pending", "start pending", "running", "stop pending",
      "running",       "stop pending",  "stopped"};
  const Strings from_paused = {"start pending", "start pending", "running",
                               "pause pending", "paused",        "stop pending",
                               "paused",        "stop pending",  "stopped"};
  const Strings failure = {
      "Service failed on stop: Invalid file name - /x/Log"};
  // Four runs: the stop is refused from running and from paused, by exception and by flag. The
  // states must not depend on the way of refusing, only the log does.
  for (bool paused : {false, true}) {
    for (bool by_throwing : {true, false}) {
      ScriptedRun run;
      if (by_throwing) {
        run.service.on_stop = FailOnce("Invalid file name - /x/Log");
      } else {
        auto refused = std::make_shared<bool>(false);
        // The stored value is the answer and is set to true afterwards: the first call yields
        // stopped = false, the second stopped = true.
        run.service.on_stop = [refused](bool& stopped) {
          stopped = *refused;
          *refused = true;
        };
      }
      const S state = paused ? S::kPaused : S::kRunning;
      if (paused) run.When(S::kRunning, {kControlPause});
      // Both steps name the same state. The first stop goes out when that state is first reported,
      // the second only when the refused stop makes the service report it again. If the former
      // state were not restored, the second stop would never be posted.
      run.When(state, {kControlStop}).When(state, {kControlStop});
      EXPECT_EQ(run.Go(), RunOutcome::kEnded);
      EXPECT_EQ(run.reporter.States(), paused ? from_paused : from_running);
      EXPECT_EQ(run.event_log.Messages(), by_throwing ? failure : Strings{});
    }
  }
}

TEST(ServiceThread, FailedControlsAreReportedAndUndone) {
  // Each case arms one failing hook and names the controls, the states from the first running on,
  // and the single log entry expected.
  const struct {
    const char* name;
    std::function<void(ScriptedService&)> arm;
    // Two steps on the same state rely on the failure being followed by a fresh report. In the
    // pause case the stop waits for the running that comes after the failed pause pending.
    std::vector<std::pair<S, std::vector<int>>> script;
    Strings states;
    const char* entry;
  } cases[] = {
      {"pause",
       [](ScriptedService& s) { s.on_pause = FailOnce("x"); },
       {{S::kRunning, {kControlPause}}, {S::kRunning, {kControlStop}}},
       {"running", "pause pending", "running", "stop pending", "stopped"},
       "Service failed on pause: x"},
      {"continue",
       [](ScriptedService& s) { s.on_continue = FailOnce("x"); },
       {{S::kRunning, {kControlPause}},
        {S::kPaused, {kControlContinue}},
        {S::kPaused, {kControlStop}}},
       {"running", "pause pending", "paused", "continue pending", "paused",
        "stop pending", "stopped"},
       "Service failed on continue: x"},
      {"interrogate",
       [](ScriptedService& s) {
         // A failed interrogate still reports the current state, hence the second running, at
         // which the stop is posted.
         s.on_interrogate = [] { throw Exception("x"); };
       },
       {{S::kRunning, {kControlInterrogate}}, {S::kRunning, {kControlStop}}},
       {"running", "running", "stop pending", "stopped"},
       "Service failed on interrogate: x"},
      {"custom",
       [](ScriptedService& s) {
         // Here the second running comes from the failure: a custom control that succeeds adds no
         // report, as the run with code 129 shows. The log names the full code, 131.
         s.on_custom = [](int) { throw Exception("x"); };
       },
       {{S::kRunning, {131}}, {S::kRunning, {kControlStop}}},
       {"running", "running", "stop pending", "stopped"},
       "Service failed in custom message(131): x"},
      {"shutdown",
       [](ScriptedService& s) { s.on_shutdown = [] { throw Exception("x"); }; },
       {{S::kRunning, {kControlShutdown}}},
       {"running", "stop pending", "stopped"},
       "Service failed on shutdown: x"},
  };
  for (const auto& c : cases) {
    ScriptedRun run;
    c.arm(run.service);
    run.script = c.script;
    EXPECT_EQ(run.Go(), RunOutcome::kEnded) << c.name;
    Strings states = run.reporter.States();
    // Needs two reports at the front, which each run makes before it gets to running.
    states.erase(states.begin(), states.begin() + 2);  // the start pendings
    EXPECT_EQ(states, c.states) << c.name;
    EXPECT_EQ(run.event_log.Messages(), Strings{c.entry}) << c.name;
  }
}

TEST(ServiceThread, PauseContinueInterrogateAndCustomControls) {
  ScriptedRun run;
  // Interrogating a paused service reports paused a second time. Code 129 and the stop share the
  // last step because a successful custom control makes no report on which a separate stop step
  // could wait.
  run.When(S::kRunning, {kControlPause})
      .When(S::kPaused, {kControlInterrogate})
      .When(S::kPaused, {kControlContinue})
      .When(S::kRunning, {129, kControlStop});
  EXPECT_EQ(run.Go(), RunOutcome::kEnded);
  EXPECT_EQ(run.reporter.States(),
            (Strings{"start pending", "start pending", "running",
                     "pause pending", "paused", "paused", "continue pending",
                     "running", "stop pending", "stopped"}));
  EXPECT_EQ(run.service.calls,
            (Strings{"start", "execute", "pause", "interrogate", "continue",
                     "custom 129", "stop"}));
}

TEST(ServiceThread, ShutdownEndsTheServiceWithoutServiceStop) {
  ScriptedRun run;
  // The states equal those of a normal stop; only the recorded calls tell the two apart, with
  // "shutdown" in the place of "stop".
  run.When(S::kRunning, {kControlShutdown});
  EXPECT_EQ(run.Go(), RunOutcome::kEnded);
  EXPECT_EQ(run.reporter.States(),
            (Strings{"start pending", "start pending", "running",
                     "stop pending", "stopped"}));
  EXPECT_EQ(run.service.calls, (Strings{"start", "execute", "shutdown"}));
}

TEST(ServiceThread, ControlsDuringStartWaitUntilTheServiceRuns) {
  ScriptedRun run;
  // Posting from within the start hook means Controller must return before the control is carried
  // out, since held controls run only after start is over. They then run in order of arrival: the
  // pause gives pause pending and paused, the first stop gives stop pending and stopped.
  run.service.on_start = [&run](bool&) {
    // A signal cannot be refused: what arrives now is held, not dropped.
    run.service.Controller(kControlPause);
    run.service.Controller(kControlStop);
    run.service.Controller(kControlStop);
  };
  EXPECT_EQ(run.Go(), RunOutcome::kEnded);
  EXPECT_EQ(run.reporter.States(),
            (Strings{"start pending", "start pending", "running",
                     "pause pending", "paused", "stop pending", "stopped"}));
  // The second stop came after the service was marked to end.
  EXPECT_EQ(run.service.calls, (Strings{"start", "execute", "pause", "stop"}));
}

}  // namespace
}  // namespace vela::service
