// The service's lifecycle seen from outside: the test plays the service
// manager (notify socket, signals) and the syslog, and talks to the relay in
// the service's private network namespace.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/service_harness.h"

namespace vela::testing {
namespace {

using Strings = std::vector<std::string>;

// No SMS panel answers in the test's namespace, so every request fails at
// its description fetch and the relay answers -100.
constexpr int32_t kFailedReply = -100;
const Strings kLifecycle = {"Service Created", "Service Start",
                            "Service Execute", "Service Stop"};
const char kPanelFailure[] = "(the SMS panel is unreachable)";

// The log's messages, each entry of the unreachable panel written as
// kPanelFailure: its libcurl text names the milliseconds the attempt took.
Strings LogMessagesOf(const ServiceHarness& service) {
  static const std::regex unreachable(
      "Unable to load WSDL File/Location: "
      "http://localhost/webservice/soap/smsService\\.php\\?wsdl>0\\.  "
      "Error \\[Failed to connect to localhost port 80 after [0-9]+ ms: "
      "Couldn't connect to server - URL:http://localhost/webservice/soap/"
      "smsService\\.php\\?wsdl>0 - SOAPAction:\\] 0");
  Strings messages = service.LogMessages();
  for (std::string& message : messages) {
    if (std::regex_match(message, unreachable)) message = kPanelFailure;
  }
  return messages;
}

// Running, and past the execute step's entry, so that later entries follow
// it in the log.
bool WaitUntilExecuting(ServiceHarness& service) {
  return service.WaitForStatus("running") &&
         service.WaitForLog("Service Execute");
}

void ExpectServes(const ServiceHarness& service) {
  EXPECT_EQ(service.RelayRequest(DeliverStateRequest(7, 5)), kFailedReply);
}

TEST(ServiceLifecycle, NormalRunReportsEachStateAndLogsEachStep) {
  for (int stop_signal : {SIGTERM, SIGINT}) {
    ServiceHarness service;
    service.Start();
    ASSERT_TRUE(WaitUntilExecuting(service));
    ExpectServes(service);
    service.Signal(stop_signal);
    EXPECT_EQ(service.WaitForExit(), 0);
    EXPECT_EQ(service.Statuses(),
              (Strings{"start pending", "start pending", "running",
                       "stop pending", "stopped"}));
    // READY=1 once, on the first running report, after the listener accepts;
    // refreshes of the counters may follow it.
    const Strings messages = service.NotifyMessages();
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[2],
              "STATUS=running; 0 served, 0 failed, 0 connections open\n"
              "READY=1");
    EXPECT_EQ(messages[messages.size() - 2], "STATUS=stop pending\nSTOPPING=1");
    EXPECT_EQ(LogMessagesOf(service),
              (Strings{"Service Created", "Service Start", "Service Execute",
                       kPanelFailure, "Service Stop"}));
    EXPECT_TRUE(service.SyslogEntries("<27>").empty());
    EXPECT_FALSE(service.RelayListening());
  }
}

TEST(ServiceLifecycle, PausedServiceKeepsServingAndResumes) {
  ServiceHarness service;
  service.Start();
  ASSERT_TRUE(service.WaitForStatus("running"));
  service.Signal(SIGUSR1);
  ASSERT_TRUE(service.WaitForStatus("paused"));
  ExpectServes(service);
  // A custom control changes nothing (and does not end the process);
  // interrogate reports the state again.
  service.Signal(SIGRTMIN + 1);
  service.Signal(SIGHUP);
  ASSERT_TRUE(service.WaitForStatus("paused"));
  service.Signal(SIGUSR2);
  ASSERT_TRUE(service.WaitForStatus("running"));
  ExpectServes(service);
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_EQ(service.Statuses(),
            (Strings{"start pending", "start pending", "running",
                     "pause pending", "paused", "paused", "continue pending",
                     "running", "stop pending", "stopped"}));
  EXPECT_EQ(LogMessagesOf(service),
            (Strings{"Service Created", "Service Start", "Service Execute",
                     kPanelFailure, kPanelFailure, "Service Stop"}));
}

TEST(ServiceLifecycle, StatusLineCountsRepliesAndConnectionsWhileRunning) {
  ServiceHarness service;
  service.Start();
  ASSERT_TRUE(WaitUntilExecuting(service));
  {
    const UniqueFd connection = service.ConnectToRelay();
    ASSERT_TRUE(connection.Valid());
    EXPECT_EQ(ExchangeRequest(connection.Get(), DeliverStateRequest(7, 5)),
              kFailedReply);
    EXPECT_TRUE(service.WaitForNotify(
        "STATUS=running; 0 served, 1 failed, 1 connections open"));
  }
  EXPECT_TRUE(service.WaitForNotify(
      "STATUS=running; 0 served, 1 failed, 0 connections open"));
  // Paused, the counters change but the status does not; continuing shows
  // them at once.
  service.Signal(SIGUSR1);
  ASSERT_TRUE(service.WaitForStatus("paused"));
  ExpectServes(service);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  service.Signal(SIGUSR2);
  EXPECT_TRUE(service.WaitForNotify(
      "STATUS=running; 0 served, 2 failed, 0 connections open"));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_EQ(service.Statuses(),
            (Strings{"start pending", "start pending", "running",
                     "pause pending", "paused", "continue pending", "running",
                     "stop pending", "stopped"}));
}

TEST(ServiceLifecycle, StopWhilePausedEndsTheService) {
  ServiceHarness service;
  service.Start();
  ASSERT_TRUE(service.WaitForStatus("running"));
  service.Signal(SIGUSR1);
  ASSERT_TRUE(service.WaitForStatus("paused"));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_EQ(service.Statuses(),
            (Strings{"start pending", "start pending", "running",
                     "pause pending", "paused", "stop pending", "stopped"}));
  EXPECT_EQ(LogMessagesOf(service), kLifecycle);
}

TEST(ServiceLifecycle, ShutdownWritesNoServiceStop) {
  ServiceHarness service;
  service.Start();
  ASSERT_TRUE(service.WaitForStatus("running"));
  service.Signal(SIGPWR);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_EQ(service.Statuses(),
            (Strings{"start pending", "start pending", "running",
                     "stop pending", "stopped"}));
  EXPECT_EQ(LogMessagesOf(service),
            (Strings{"Service Created", "Service Start", "Service Execute"}));
  EXPECT_FALSE(service.RelayListening());
}

TEST(ServiceLifecycle, StopSentWhileStartingIsNotLost) {
  ServiceHarness service;
  service.Start();
  ASSERT_TRUE(service.WaitForStatus("start pending"));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_EQ(LogMessagesOf(service), kLifecycle);
  EXPECT_EQ(service.Statuses().back(), "stopped");
}

TEST(ServiceLifecycle, TakenPortEndsTheServiceWithTheStartFailure) {
  ServiceHarness service;
  const UniqueFd taken = service.TakePort818();
  service.Start();
  const pid_t pid = service.Pid();
  EXPECT_EQ(service.WaitForExit(), 1);
  EXPECT_EQ(service.Statuses(),
            (Strings{"start pending", "start pending", "stopped"}));
  const Strings entries = service.Syslog().Received();
  ASSERT_EQ(entries.size(), 1u);
  const std::regex entry(
      "<27>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
      "HeronSMSService\\[([0-9]+)\\]: Service failed on start: Could not bind "
      "socket\\. Address and port are already in use\\.");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(entries[0], match, entry)) << entries[0];
  EXPECT_EQ(match[1], std::to_string(pid));
  EXPECT_EQ(LogMessagesOf(service),
            (Strings{"Service Created", "Service Start"}));
}

TEST(ServiceLifecycle, WithoutTheServiceManagerItLogsUnderItsFileNameAndEnds) {
  ServiceHarness service(
      {.binary_name = "RenamedVela", .play_service_manager = false});
  const Finished run = service.Run({});
  EXPECT_EQ(run.exit_code, 0);
  const Strings entries = service.Syslog().Received();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].starts_with("<27>")) << entries[0];
  EXPECT_NE(entries[0].find(" RenamedVela["), std::string::npos) << entries[0];
  EXPECT_TRUE(entries[0].ends_with(
      "]: The service process could not connect to the service manager "
      "(NOTIFY_SOCKET is not set)"))
      << entries[0];
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("-CONSOLE"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("-INSTALL"), std::string::npos) << run.err;
  EXPECT_EQ(LogMessagesOf(service), Strings{"Service Created"});
  EXPECT_TRUE(service.NotifyMessages().empty());
}

TEST(ServiceLifecycle, AnEventLogNobodyReadsIsNoFailure) {
  ServiceHarness service({.play_service_manager = false});
  const Finished run = service.Run(
      {.environment = {{"VELASMS_SYSLOG_SOCKET", service.Folder() + "/none"}}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(service.Syslog().Received().empty());
}

TEST(ServiceLifecycle, ConsoleRunShowsItsStatesAndEventLogOnStderr) {
  // CONSOLE holds even where NOTIFY_SOCKET is set: the manager hears nothing.
  ServiceHarness service;
  service.Start({.arguments = {"/console"}});
  ASSERT_TRUE(service.WaitForStderr("HeronSMSService: running\n"));
  ASSERT_TRUE(service.WaitForLog("Service Execute"));
  ExpectServes(service);
  // Long enough for a refresh of the counters, which the console never shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  service.Signal(SIGINT);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_EQ(service.Stderr(),
            "HeronSMSService: start pending\n"
            "HeronSMSService: start pending\n"
            "HeronSMSService: running\n"
            "HeronSMSService: stop pending\n"
            "HeronSMSService: stopped\n");
  EXPECT_TRUE(service.NotifyMessages().empty());
  EXPECT_EQ(LogMessagesOf(service),
            (Strings{"Service Created", "Service Start", "Service Execute",
                     kPanelFailure, "Service Stop"}));

  ServiceHarness blocked;
  const UniqueFd taken = blocked.TakePort818();
  const Finished run = blocked.Run({.arguments = {"-CONSOLE"}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "HeronSMSService: start pending\n"
            "HeronSMSService: start pending\n"
            "HeronSMSService: Service failed on start: Could not bind socket. "
            "Address and port are already in use.\n"
            "HeronSMSService: stopped\n");
  EXPECT_EQ(blocked.Syslog().Received().size(), 1u);
}

// A stop whose entry could not be written was refused, and the service ran
// on: now it stops as usual, and the event log says which entry is lost.
TEST(ServiceLifecycle, StopStopsWhileServiceStopCannotBeLogged) {
  namespace fs = std::filesystem;
  ServiceHarness service;
  service.Start();
  // Past the execute step's entry, which would fail, too.
  ASSERT_TRUE(WaitUntilExecuting(service));
  // A plain file where the Log folder was: every entry fails.
  const std::string log = service.LogFolder();
  fs::rename(log, log + ".kept");
  std::ofstream(log) << "in the way";
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_EQ(service.Statuses(),
            (Strings{"start pending", "start pending", "running",
                     "stop pending", "stopped"}));
  const Strings errors = service.SyslogEntries("<27>");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("HeronSMSService["), std::string::npos) << errors[0];
  const std::string expected =
      "]: The daily log cannot be written: Not a directory: " + log +
      "/VelaSMS-[0-9]+-[0-9]+-[0-9]+\\.txt \\(the entry \"Service Stop\" is "
      "lost\\); 1 entry lost since the last report$";
  EXPECT_TRUE(std::regex_search(errors[0], std::regex(expected))) << errors[0];
  fs::remove(log);
  fs::rename(log + ".kept", log);
  EXPECT_EQ(LogMessagesOf(service),
            (Strings{"Service Created", "Service Start", "Service Execute"}));
}

// A client that pipelines requests and never reads its replies made the stop
// wait for ever: a reply not taken within the time-out closes its
// connection.
TEST(ServiceLifecycle, ClientThatNeverReadsCannotHoldTheStop) {
  ServiceHarness service;
  service.Start({.environment = {{"VELASMS_PANEL_TIMEOUT", "1"}}});
  ASSERT_TRUE(WaitUntilExecuting(service));
  UniqueFd client = service.ConnectToRelay();
  ASSERT_TRUE(client.Valid());
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += DeliverStateRequest(7, 5);
  const timeval bounded{0, 500 * 1000};
  setsockopt(client.Get(), SOL_SOCKET, SO_SNDTIMEO, &bounded, sizeof bounded);
  // Until the service stops reading: its replies fill the way back.
  for (size_t sent = 0; sent < size_t{256} << 20;) {
    const ssize_t n =
        send(client.Get(), burst.data(), burst.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(), 0);
  // The calls in flight at the stop may log their failures after it.
  const Strings messages = LogMessagesOf(service);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Service Stop"),
            messages.end());
}

// With 20,000 connections the descriptor table was full: the stop failed to
// write its entry ("Too many open files") and the service ran on.
TEST(ServiceLifecycle, ConnectionsUpToTheDescriptorLimitLeaveRoomToStop) {
  constexpr int kOpenFiles = 128;
  ServiceHarness service;
  service.Start({.open_files = kOpenFiles});
  ASSERT_TRUE(WaitUntilExecuting(service));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(818);
  // More clients than the service has descriptors: the last ones wait in
  // the listen queue.
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kOpenFiles; ++i) {
    clients.push_back(service.Namespace().Socket(AF_INET, SOCK_STREAM));
    ASSERT_EQ(
        connect(clients.back().Get(),
                reinterpret_cast<const sockaddr*>(&address), sizeof address),
        0);
  }
  // An accepted one still has room for its panel call and failure entry.
  EXPECT_EQ(ExchangeRequest(clients.front().Get(), DeliverStateRequest(7, 5)),
            kFailedReply);
  const std::string request = DeliverStateRequest(8, 5);
  ASSERT_EQ(
      send(clients.back().Get(), request.data(), request.size(), MSG_NOSIGNAL),
      static_cast<ssize_t>(request.size()));
  pollfd unanswered{clients.back().Get(), POLLIN, 0};
  EXPECT_EQ(poll(&unanswered, 1, 500), 0);
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_EQ(LogMessagesOf(service),
            (Strings{"Service Created", "Service Start", "Service Execute",
                     kPanelFailure, "Service Stop"}));
  EXPECT_TRUE(service.SyslogEntries("<27>").empty());
}

// The start's failure keeps the log's own words ("File access denied",
// "I/O error 112"); a second line names the system's error and the file.
TEST(ServiceLifecycle, StartThatCannotLogNamesTheFileAndTheError) {
  ServiceHarness service;
  std::filesystem::create_directory(service.LogFolder());
  service.Start({.read_only_paths = {service.LogFolder()}});
  EXPECT_EQ(service.WaitForExit(), 1);
  const Strings errors = service.SyslogEntries("<27>");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(std::regex_search(
      errors[0],
      std::regex("\\]: Read-only file system: " + service.LogFolder() +
                 "/VelaSMS-[0-9]+-[0-9]+-[0-9]+\\.txt$")))
      << errors[0];
  EXPECT_TRUE(
      errors[1].ends_with("]: Service failed on start: File access denied"))
      << errors[1];
}

TEST(ServiceLifecycle, MissingRightsForPort818AreNamedPlainly) {
  ServiceHarness service;
  const Finished run = service.Run({.without_bind_capability = true});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("port 818 needs root or CAP_NET_BIND_SERVICE"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(service.WaitForSyslog("Service failed on start: "));
}

}  // namespace
}  // namespace vela::testing
