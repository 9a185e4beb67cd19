// What the executable answers without running the service (-CHECK, --help,
// --version), and a start that an unusable setting fails: exit codes,
// output, and that none of them logs, registers or reports anything.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/version.h"
#include "tests/service_harness.h"

namespace vela::testing {
namespace {

namespace fs = std::filesystem;

const char kHostError[] =
    "VELASMS_PANEL_HOST 'panel.example/x\\r\\n' is not usable: give host, "
    "host:port, http://host[:port] or https://host[:port], host being a "
    "name, an IPv4 address or an IPv6 address in brackets, and port a number "
    "from 1 to 65535\n";
const char kTimeoutWarning[] =
    "VELASMS_PANEL_TIMEOUT '86401' is not a whole number of seconds from 1 "
    "to 86400; using 60\n";
const char kUnknownWarning[] =
    "VELASMS_PANEL_HOTS is not a setting of this service and is ignored (see "
    "VelaSMSService --help)\n";

// Nothing of the service was created: no log entry (no Log folder at all),
// no event-log entry, no report to the manager, no unit.
void ExpectUntouched(const ServiceHarness& h) {
  EXPECT_FALSE(fs::exists(h.LogFolder()));
  EXPECT_TRUE(h.Syslog().Received().empty());
  EXPECT_TRUE(h.NotifyMessages().empty());
  EXPECT_TRUE(fs::is_empty(h.UnitDir()));
}

TEST(SettingsCheck, PrintsEachSettingWithItsSourceAndTouchesNothing) {
  ServiceHarness h;
  const Finished run =
      h.Run({.arguments = {"-CHECK"},
             .environment = {
                 {"VELASMS_PANEL_HOST", "https://panel.example:8443"},
                 {"VELASMS_PANEL_TIMEOUT", "86401"},
                 {"VELASMS_PANEL_HOTS", "x"},
                 {"https_proxy", "http://ops:s3cret@proxy.example:3128"}}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "VELASMS_PANEL_HOST=https://panel.example:8443 (environment)\n"
            "VELASMS_PANEL_CONNECT_TIMEOUT=30 (default)\n"
            "VELASMS_PANEL_TIMEOUT=60 (default)\n"
            "VELASMS_PANEL_CA_FILE= (default)\n"
            "VELASMS_PANEL_MAX_BYTES=16777216 (default)\n"
            "VELASMS_PANEL_MAX_EXCHANGES=1024 (default)\n"
            "VELASMS_WSDL_CACHE_SECONDS=0 (default)\n"
            "VELASMS_UNIT_DIR=" +
                h.UnitDir() +
                " (environment)\n"
                "VELASMS_SYSLOG_SOCKET=" +
                h.Folder() +
                "/syslog.sock (environment)\n"
                "http_proxy= (default)\n"
                "https_proxy=http://ops:****@proxy.example:3128 (environment)\n"
                "HTTPS_PROXY= (default)\n"
                "all_proxy= (default)\n"
                "ALL_PROXY= (default)\n"
                "no_proxy= (default)\n"
                "NO_PROXY= (default)\n"
                "Log folder: " +
                h.LogFolder() + " (missing, can be created)\n");
  EXPECT_EQ(run.err, std::string(kTimeoutWarning) + kUnknownWarning);
  ExpectUntouched(h);
}

TEST(SettingsCheck, FailsOnAnUnusableSettingOrLogFolder) {
  ServiceHarness h;
  const Finished host =
      h.Run({.arguments = {"/check"},
             .environment = {{"VELASMS_PANEL_HOST", "panel.example/x\r\n"}}});
  EXPECT_EQ(host.exit_code, 1);
  EXPECT_TRUE(host.out.starts_with(
      "VELASMS_PANEL_HOST=panel.example/x\\r\\n (environment, unusable)\n"))
      << host.out;
  EXPECT_EQ(host.err, kHostError);

  fs::create_directory(h.LogFolder());
  const Finished read_only =
      h.Run({.arguments = {"-Check"}, .read_only_paths = {h.BinaryFolder()}});
  EXPECT_EQ(read_only.exit_code, 1);
  EXPECT_TRUE(read_only.out.ends_with("Log folder: " + h.LogFolder() +
                                      " (not writable)\n"))
      << read_only.out;
  EXPECT_EQ(read_only.err, "Log folder " + h.LogFolder() +
                               " can be neither written nor created: "
                               "Read-only file system\n");
  EXPECT_TRUE(fs::is_empty(h.LogFolder()));

  const Finished writable = h.Run({.arguments = {"-CHECK"}});
  EXPECT_EQ(writable.exit_code, 0) << writable.err;
  EXPECT_TRUE(
      writable.out.ends_with("Log folder: " + h.LogFolder() + " (writable)\n"));
  EXPECT_TRUE(fs::is_empty(h.LogFolder())) << "the probe leaves no file";
}

TEST(SettingsCheck, InstallAndUninstallWinOverTheCheck) {
  ServiceHarness h({.play_service_manager = false});
  const Finished run = h.Run({.arguments = {"-CHECK", "-INSTALL"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Service installed successfully\n");
  EXPECT_TRUE(fs::exists(fs::path(h.UnitDir()) / "HeronSMSService.service"));
}

TEST(SettingsCheck, HelpAndVersionAnswerAndTouchNothing) {
  ServiceHarness h;
  const Finished help = h.Run({.arguments = {"--help", "-INSTALL"}});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: VelaSMSService")) << help.out;
  for (const char* word : {"-CHECK", "-CONSOLE", "VELASMS_PANEL_HOST"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const Finished version = h.Run({.arguments = {"--version"}});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("VelaSMSService ") + kVersion + "\n");
  EXPECT_EQ(version.err, "");
  ExpectUntouched(h);
}

// An unusable host fell back to localhost, and requests went to whatever
// listened there.
TEST(SettingsCheck, AnUnusableHostFailsTheStart) {
  ServiceHarness h;
  const Finished run =
      h.Run({.environment = {{"VELASMS_PANEL_HOST", "panel.example/x\r\n"}}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kHostError);
  ExpectUntouched(h);
}

// Under the journal each warning and error carries its priority, so that
// journalctl -p warning finds them; elsewhere the tests above show the
// plain text.
TEST(SettingsCheck, OnTheJournalWarningsAndErrorsCarryTheirPriority) {
  ServiceHarness h;
  h.Run({.arguments = {"--version"}});  // makes the stderr file
  struct stat err {};
  ASSERT_EQ(stat((h.Folder() + "/stderr.txt").c_str(), &err), 0);
  const Finished run = h.Run(
      {.arguments = {"-CHECK"},
       .environment = {{"JOURNAL_STREAM", std::to_string(err.st_dev) + ":" +
                                              std::to_string(err.st_ino)},
                       {"VELASMS_PANEL_TIMEOUT", "86401"},
                       {"VELASMS_PANEL_HOST", "panel.example/x\r\n"}}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, std::string("<4>") + kTimeoutWarning + "<3>" + kHostError);
}

}  // namespace
}  // namespace vela::testing
