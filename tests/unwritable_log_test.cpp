// A Log folder that fills up or turns read-only while the service runs: every
// request is still answered, the event log says what is lost and when
// writing works again, and the stop ends normally. The tmpfs goes before
// the stop, whose entry then reaches the folder beneath it.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/panel_e2e_support.h"
#include "tests/small_tmpfs.h"

namespace vela::testing {
namespace {

using Strings = std::vector<std::string>;

constexpr char kFailingSend[] = "send_sms fault SOAP-ENV:Server busy";

std::string AnySend() { return SendSmsRequest("u", "p", "1000", "0912", "hi"); }

// The event log's reports of the daily log, in order, without their stamps.
Strings LogReports(const ServiceHarness& service) {
  Strings reports;
  for (const std::string& entry : service.SyslogEntries("<27>")) {
    const size_t at = entry.find("]: ");
    if (at != std::string::npos) reports.push_back(entry.substr(at + 3));
  }
  return reports;
}

using UnwritableLog = PanelE2ETest;

TEST_F(UnwritableLog, FullThenReadOnlyLogFolderCostsNoReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_NO_FATAL_FAILURE(StartService());
  Panel().SetScript(kFailingSend);
  const std::string folder = service_.LogFolder();
  RelayConnection relay(service_.Namespace());
  Strings expected;
  {
    SmallTmpfs disk(folder);
    ASSERT_TRUE(disk.Mounted()) << disk.Error();
    ASSERT_TRUE(disk.Fill());
    // Full: answered on the same connection, and reported once.
    EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
    EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
    ASSERT_TRUE(service_.WaitForSyslog("No space left on device"));
    disk.Unfill();
    EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
    ASSERT_TRUE(service_.WaitForSyslog("written again"));
    // The day's file, made while the disk was full, holds the one entry
    // written since, whole.
    EXPECT_EQ(service_.LogMessages(), Strings{"busy 0"});
    ASSERT_TRUE(disk.SetReadOnly(true));
    EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
    EXPECT_EQ(relay.Exchange(DeliverStateRequest(1, 1)), kFailed);
    EXPECT_EQ(service_.LogMessages(), Strings{"busy 0"});
    const Strings reports = LogReports(service_);
    // The read-only folder's loss waits for the next minute's report.
    ASSERT_EQ(reports.size(), 2u);
    const std::string file_prefix = folder + "/VelaSMS-";
    EXPECT_TRUE(reports[0].starts_with(
        "The daily log cannot be written: No space left on device: " +
        file_prefix))
        << reports[0];
    EXPECT_TRUE(reports[0].ends_with("; 1 entry lost since the last report"))
        << reports[0];
    EXPECT_EQ(reports[1], "The daily log is written again: " + folder +
                              "; 1 entry lost since the last report");
    // Each failure is a warning, too, whether or not its entry was written.
    EXPECT_TRUE(Eventually(
        [&] { return service_.SyslogEntries("<28>").size() == 5u; }));
  }
}

// A stop while the Log folder cannot take its entry was refused, and the
// service ran on: a stop always stops, and says what it could not log.
TEST_F(UnwritableLog, StopStopsWhateverTheLogFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const struct {
    const char* name;
    bool read_only;
    const char* error;
  } cases[] = {
      {"full", false, "No space left on device"},
      {"read-only", true, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceHarness service;
    service.Start();
    ASSERT_TRUE(service.WaitForStatus("running"));
    ASSERT_TRUE(service.WaitForLog("Service Execute"));
    {
      SmallTmpfs disk(service.LogFolder());
      ASSERT_TRUE(disk.Mounted()) << disk.Error();
      ASSERT_TRUE(c.read_only ? disk.SetReadOnly(true) : disk.Fill());
      service.Signal(SIGTERM);
      EXPECT_EQ(service.WaitForExit(), 0);
    }
    EXPECT_EQ(service.Statuses().back(), "stopped");
    const Strings reports = LogReports(service);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with(
        "The daily log cannot be written: " + std::string(c.error) + ": " +
        service.LogFolder() + "/VelaSMS-"))
        << reports[0];
    EXPECT_TRUE(reports[0].ends_with(
        " (the entry \"Service Stop\" is lost); 1 entry lost since the last "
        "report"))
        << reports[0];
    EXPECT_EQ(service.LogMessages(),
              (Strings{"Service Created", "Service Start", "Service Execute"}));
  }
}

}  // namespace
}  // namespace vela::testing
