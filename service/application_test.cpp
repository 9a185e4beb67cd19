/*
 * Runs the application against an in-memory platform and checks exit codes, both output streams,
 * registry calls, log entries and reported states. Each case builds a new platform and service,
 * sets the failures it wants, and passes both to one helper that captures the streams. The
 * platform records what the application asked of it, so a case can also prove that something did
 * not happen. The test service requests its own stop while starting, which lets a successful run
 * end without any outside control.
 */
#include "service/application.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sstream>

#include "base/exception.h"
#include "service/system_error.h"
#include "testing/fake_service_boundaries.h"

namespace vela::service {
namespace {

using testing::FakeEventLog;
using testing::FakeStatusReporter;

using Strings = std::vector<std::string>;

// Records each call before it may throw, so a failed registration still shows up in the list. The
// list belongs to the platform because the manager itself is gone once the install or uninstall
// returns.
class FakeServiceManager final : public ServiceManager {
 public:
  explicit FakeServiceManager(Strings& calls, std::optional<int> fail)
      : calls_(calls), fail_(fail) {}
  void CreateService(const ServiceRegistration& r) override {
    calls_.push_back("create " + r.name + " " + r.display_name + " " +
                     r.executable_path);
    if (fail_) throw SystemError(*fail_);
  }
  void DeleteService(std::string_view name) override {
    calls_.push_back("delete " + std::string(name));
    if (fail_) throw SystemError(*fail_);
  }

 private:
  Strings& calls_;
  std::optional<int> fail_;
};

// The application owns and destroys the reporter it is given. This thin object can die with the
// run while the states it passed on stay readable in the platform's own reporter.
class Forwarder final : public StatusReporter {
 public:
  explicit Forwarder(StatusReporter& to) : to_(to) {}
  void Report(ServiceState state) override { to_.Report(state); }

 private:
  StatusReporter& to_;
};

class FakePlatform final : public Platform {
 public:
  // An empty optional means the step succeeds; a value is thrown as a SystemError with that errno.
  std::optional<int> open_failure;      // errno of opening the registry
  std::optional<int> register_failure;  // errno of (un)registering
  bool under_manager = true;
  Strings calls;
  FakeEventLog event_log;
  FakeStatusReporter reporter;  // what the handed-out channel reports
  bool connected = false;

  EventLog& SystemEventLog() override { return event_log; }
  std::unique_ptr<ServiceManager> OpenServiceManager() override {
    if (open_failure) throw SystemError(*open_failure);
    return std::make_unique<FakeServiceManager>(calls, register_failure);
  }
  std::unique_ptr<StatusReporter> ConnectToServiceManager() override {
    // Null stands for a process that no service manager started; connected then stays false.
    if (!under_manager) return nullptr;
    connected = true;
    return std::make_unique<Forwarder>(reporter);
  }
  // The handler is dropped, so no control ever comes from here; the recorded "controls" entry
  // shows that the application reached the run step.
  std::unique_ptr<ControlSource> StartControls(
      std::function<void(int)>) override {
    calls.push_back("controls");
    return std::make_unique<ControlSource>();
  }
  std::string ExecutablePath() override { return "/opt/vela/VelaSMSService"; }
};

// Stops itself once running, or fails where told.
class TestService final : public TService {
 public:
  TestService() : TService("HeronSMSService") {}
  bool fail_create = false;
  bool fail_start = false;
  bool started = false;

 protected:
  void ServiceCreate() override {
    if (fail_create) throw EInOutError("File access denied", 5);
  }
  void ServiceStart(bool&) override {
    started = true;
    if (fail_start) {
      throw Exception(
          "Could not bind socket. Address and port are already in use.");
    }
    // Requested before the start step has returned, yet the console case below expects "running"
    // ahead of "stop pending": the stop takes effect only once the start is through. Without this
    // call nothing here would end a successful run.
    Controller(kControlStop);
  }
};

struct Result {
  int exit_code;
  std::string out, err;
};

// The platform and service stay with the caller, so their records can be examined after the
// application is gone.
Result RunApp(FakePlatform& platform, TestService& service, Strings args) {
  std::ostringstream out, err;
  Application application(platform, out, err);
  const int code = application.Run(service, args);
  return {code, out.str(), err.str()};
}

TEST(Application, RegistersAndRemovesWithTheReportsOfEachOutcome) {
  const std::string kInstallFailed =
      "Service \"HeronSMSService\" failed to install with error: \"System "
      "Error.  Code: 17.\r\nFile exists\"\n";
  const std::string kUninstallFailed =
      "Service \"HeronSMSService\" failed to uninstall with error: \"System "
      "Error.  Code: 2.\r\nNo such file or directory\"\n";
  // Pairs each command line with the errno of the registry call and the expected result. The two
  // silent failures keep their error text and exit code 1, while a silent success prints nothing.
  // Switch case and the "-" or "/" prefix vary on purpose across the rows.
  const struct {
    Strings args;
    std::optional<int> failure;
    Result result;
  } cases[] = {
      {{"-INSTALL"}, {}, {0, "Service installed successfully\n", ""}},
      {{"/install", "/silent"}, {}, {0, "", ""}},
      {{"-install"}, EEXIST, {1, "", kInstallFailed}},
      {{"-install", "-SILENT"}, EEXIST, {1, "", kInstallFailed}},
      {{"/UNINSTALL"}, {}, {0, "Service uninstalled successfully\n", ""}},
      {{"-uninstall", "-silent"}, {}, {0, "", ""}},
      {{"-uninstall", "-silent"}, ENOENT, {1, "", kUninstallFailed}},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.register_failure = c.failure;
    TestService service;
    const Result result = RunApp(platform, service, c.args);
    EXPECT_EQ(result.exit_code, c.result.exit_code) << c.args[0];
    EXPECT_EQ(result.out, c.result.out) << c.args[0];
    EXPECT_EQ(result.err, c.result.err) << c.args[0];
    // Registering must not run the service as a side effect.
    EXPECT_FALSE(service.started);
  }
}

TEST(Application, InstallWinsOverUninstallAndBothOverConsole) {
  // The recorded calls reveal the chosen mode. "-uninstall -install" leaves a single create entry,
  // so the order of the switches does not decide. "install" without a prefix is no switch and
  // falls through to a normal run, seen as "controls".
  const struct {
    Strings args;
    Strings calls;
  } cases[] = {
      {{"-uninstall", "-install"},
       {"create HeronSMSService HeronSMSService /opt/vela/VelaSMSService"}},
      {{"-console", "/Uninstall"}, {"delete HeronSMSService"}},
      {{"-CONSOLE"}, {"controls"}},
      {{"install"}, {"controls"}},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    TestService service;
    RunApp(platform, service, c.args);
    EXPECT_EQ(platform.calls, c.calls) << c.args[0];
  }
}

TEST(Application, UnusableRegistryIsAnApplicationErrorEvenWhenSilent) {
  for (const Strings& args :
       {Strings{"-install", "-silent"}, Strings{"/uninstall", "/silent"}}) {
    FakePlatform platform;
    // The failure comes from opening the registry, before any create or delete, so it passes the
    // install and uninstall handlers and gets the "Application Error" prefix instead of the
    // "Service ... failed to" text.
    platform.open_failure = EROFS;
    TestService service;
    const Result result = RunApp(platform, service, args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Application Error: System Error.  Code: 30.\r\nRead-only file "
              "system\n");
  }
}

TEST(Application, FailedCreateIsOneLineAndStartUpGoesOn) {
  FakePlatform platform;
  TestService service;
  service.fail_create = true;
  const Result result = RunApp(platform, service, {"-install"});
  EXPECT_EQ(result.exit_code, 0);
  // Only the bare message is expected, without a prefix, and nothing in the event log; the install
  // that follows still decides the exit code.
  EXPECT_EQ(result.err, "File access denied\n");
  EXPECT_EQ(result.out, "Service installed successfully\n");
  EXPECT_TRUE(platform.event_log.Entries().empty());
}

TEST(Application, WithoutTheServiceManagerItLogsOnceAndNeverStarts) {
  FakePlatform platform;
  platform.under_manager = false;
  TestService service;
  const Result result = RunApp(platform, service, {});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(service.started);
  ASSERT_EQ(platform.event_log.Entries().size(), 1u);
  // The source is the file name of the executable, not the service's name, since the service never
  // ran.
  EXPECT_EQ(platform.event_log.Entries()[0].first, "VelaSMSService");
  EXPECT_EQ(platform.event_log.Entries()[0].second,
            "The service process could not connect to the service manager "
            "(NOTIFY_SOCKET is not set)");
  // One newline means the whole hint is a single line, though it names both switches.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_NE(result.err.find("-CONSOLE"), std::string::npos);
  EXPECT_NE(result.err.find("-INSTALL"), std::string::npos);
}

TEST(Application, ExitCodeTellsWhetherTheStartFailed) {
  for (bool console : {false, true}) {
    for (bool fail_start : {false, true}) {
      FakePlatform platform;
      TestService service;
      service.fail_start = fail_start;
      const Result result =
          RunApp(platform, service, console ? Strings{"/console"} : Strings{});
      EXPECT_EQ(result.exit_code, fail_start ? 1 : 0);
      const std::string failure =
          "Service failed on start: Could not bind socket. Address and port "
          "are already in use.";
      // Holds in console mode too, because the echoing log passes each error on to the platform's
      // log.
      EXPECT_EQ(platform.event_log.Messages(),
                fail_start ? Strings{failure} : Strings{});
      if (console) {
        // The console shows the states and the event log, and the service
        // manager hears nothing.
        EXPECT_FALSE(platform.connected);
        // A failed start goes from the second "start pending" straight to the echoed error and
        // "stopped", with neither "running" nor "stop pending". The error line shares the stream
        // with the states because both console helpers write to it.
        const std::string lines = fail_start
                                      ? "HeronSMSService: start pending\n"
                                        "HeronSMSService: start pending\n"
                                        "HeronSMSService: " +
                                            failure +
                                            "\n"
                                            "HeronSMSService: stopped\n"
                                      : "HeronSMSService: start pending\n"
                                        "HeronSMSService: start pending\n"
                                        "HeronSMSService: running\n"
                                        "HeronSMSService: stop pending\n"
                                        "HeronSMSService: stopped\n";
        EXPECT_EQ(result.err, lines);
      } else {
        // Both outcomes must end in "stopped", so the manager is not left with a pending state;
        // the error stream stays empty because nothing is echoed.
        EXPECT_EQ(platform.reporter.States().back(), "stopped");
        EXPECT_EQ(result.err, "");
      }
    }
  }
}

}  // namespace
}  // namespace vela::service
