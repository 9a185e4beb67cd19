// The service under a real systemd: one container boots for the whole run
// (main below), every test drives the service inside it only through
// systemctl, journalctl, dpkg and the relay port, and leaves it as found.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/systemd/container.h"

namespace vela::testing {
namespace {

using std::chrono::seconds;

const Container* g_container = nullptr;

// The build's files, copied in by Stage: the build folder may sit on a
// mount the overlay of / does not show.
const char kService[] = "/usr/local/lib/vela-test/VelaSMSService";
const char kClient[] = "/usr/local/lib/vela-test/client";
const char kSimulator[] = "/usr/local/lib/vela-test/sms_panel_simulator";
const char kPackage[] = "/usr/local/lib/vela-test/velasms.deb";
const char kHangHook[] = "/usr/local/lib/vela-test/hang_accept.so";
const char kUnit[] = "/etc/systemd/system/HeronSMSService.service";
// The service of a later version, whose unit has one more directive, and
// the package of that version, made from kPackage by NextPackage.
const char kNextService[] = "/usr/local/lib/vela-test/VelaSMSService-next";
const char kNextPackage[] = "/usr/local/lib/vela-test/velasms-next.deb";
const char kNextDirective[] = "Environment=VELA_NEXT_UNIT=1";

// The panel answers the first delivery query with a fault, the rest 4242.
const char kPanelScript[] =
    "once sms_deliver fault SOAP-ENV:Server \"panel says no\"\n"
    "sms_deliver integers 4242\n";

Outcome In(const std::string& command, std::string_view input = {}) {
  return g_container->Run(command, input);
}

// Runs COMMAND until it succeeds, for at most TIMEOUT.
bool Eventually(const std::string& command, seconds timeout = seconds(10)) {
  const std::string loop = "for i in $(seq " +
                           std::to_string(timeout.count() * 10) + "); do (" +
                           command +
                           ") >/dev/null 2>&1 && exit 0; sleep 0.1; "
                           "done; exit 1";
  return g_container->Run(loop, {}, timeout + seconds(2)).exit_code == 0;
}

std::string Accepts(int port) {
  return "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port);
}

// The service unit's PROPERTIES ("-p Name ..."), by name.
std::map<std::string, std::string> Show(const std::string& properties) {
  std::map<std::string, std::string> values;
  std::istringstream lines(
      In("systemctl show " + properties + " HeronSMSService.service").output);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return values;
}

// The day files of the Log folder beside EXECUTABLE, oldest first, joined.
std::string LogOf(const std::string& executable) {
  const std::string folder =
      executable.substr(0, executable.rfind('/')) + "/Log";
  return In("cd '" + folder + "' && cat $(ls -tr VelaSMS-*.txt)").output;
}

// Messages of the log, in order, without their date and time stamps.
std::vector<std::string> Entries(const std::string& log) {
  static const std::regex kMessage(R"((Service \w+))");
  std::vector<std::string> entries;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kMessage);
       it != std::sregex_iterator(); ++it) {
    entries.push_back((*it)[1]);
  }
  return entries;
}

// Pipes the build's executables and the package into the container.
bool Stage() {
  const std::string package =
      RunOnHost(std::string("ls ") + VELA_PACKAGE_DIR + "/velasms_" +
                    VELA_VERSION + "_*.deb",
                {}, seconds(5))
          .output;
  const std::pair<std::string, const char*> files[] = {
      {VELA_SERVICE_BINARY, kService},
      {VELA_NEXT_SERVICE_BINARY, kNextService},
      {VELA_CLIENT_BINARY, kClient},
      {VELA_SIMULATOR_BINARY, kSimulator},
      {VELA_HANG_HOOK, kHangHook},
      {package.substr(0, package.find('\n')), kPackage},
  };
  // man-db's trigger rebuilds its index after every package with manuals:
  // seconds per dpkg run that no test looks at.
  In("rm -f /var/lib/man-db/auto-update");
  for (const auto& [from, to] : files) {
    std::ifstream file(from, std::ios::binary);
    if (!file && std::string_view(to) == kPackage) continue;  // its test says
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const Outcome copied = In(std::string("mkdir -p \"$(dirname ") + to +
                                  ")\" && cat >" + to + " && chmod 755 " + to,
                              bytes.str());
    if (!file || copied.exit_code != 0) {
      std::cerr << "cannot copy " << from << " in: " << copied.output << "\n";
      return false;
    }
  }
  return true;
}

// LeakSanitizer needs what the unit rightly forbids: it stops the process's
// threads with ptrace at exit. A drop-in, for every unit of the name the
// tests make, turns it off in an AddressSanitizer build (the other tests
// look for leaks); ThreadSanitizer runs confined as it is.
bool AllowSanitizers() {
  if (std::string_view(VELA_SANITIZE) != "address") return true;
  const Outcome written =
      In("mkdir -p /etc/systemd/system/HeronSMSService.service.d && cat "
         ">/etc/systemd/system/HeronSMSService.service.d/sanitizer.conf",
         "[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n");
  if (written.exit_code != 0) std::cerr << written.output;
  return written.exit_code == 0;
}

class Systemd : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }

  // No registration, no settings, no helper units, nothing failed.
  static void Clean() {
    In("dpkg -s velasms >/dev/null 2>&1 && dpkg -P velasms; "
       "systemctl stop HeronSMSService.socket 2>/dev/null; "
       "systemctl stop HeronSMSService vela-panel vela-squatter; "
       "umount -l /opt/vela/Log 2>/dev/null; "
       "rm -rf /opt/vela '/opt/my vela' '/opt/vela$1' /root/vela /tmp/vela; "
       "rm -f /etc/systemd/system/HeronSMSService.service "
       "/etc/systemd/system/multi-user.target.wants/HeronSMSService.service "
       "/etc/default/velasms " VELA_HANG_TRIGGER
       " /tmp/vela-reply "
       "/etc/systemd/system/HeronSMSService.service.d/test.conf "
       "/etc/systemd/system/HeronSMSService.socket.d/test.conf; "
       "systemctl daemon-reload; systemctl reset-failed");
  }

  // Settings of TEXT for the service unit, over those -INSTALL wrote.
  static void DropIn(const std::string& text) {
    ASSERT_EQ(In("mkdir -p /etc/systemd/system/HeronSMSService.service.d && "
                 "cat >/etc/systemd/system/HeronSMSService.service.d/"
                 "test.conf && systemctl daemon-reload",
                 text)
                  .exit_code,
              0);
  }

  // The simulated panel with SCRIPT, the service pointed at it with
  // SETTINGS more, registered from /opt/vela with DROP_IN, and started.
  static void StartServing(std::string_view script, const std::string& settings,
                           const std::string& drop_in) {
    StartPanel(script);
    ASSERT_EQ(In("cat >/etc/default/velasms",
                 "VELASMS_PANEL_HOST=127.0.0.1:8080\n" + settings)
                  .exit_code,
              0);
    Register("/opt/vela/VelaSMSService");
    DropIn(drop_in);
    const Outcome started =
        In("systemctl start HeronSMSService && " + Accepts(818));
    ASSERT_EQ(started.exit_code, 0)
        << started.output
        << In("journalctl -u HeronSMSService --no-pager -n 20").output;
  }

  static std::string MainPid() { return Show("-p MainPID").at("MainPID"); }

  // Whether the unit is active again under a main process other than PID,
  // and accepts, within TIMEOUT.
  static bool RestartedFrom(const std::string& pid, seconds timeout) {
    return Eventually(
        "systemctl is-active -q HeronSMSService && [ \"$(systemctl show -p "
        "MainPID --value HeronSMSService)\" != " +
            pid + " ] && " + Accepts(818),
        timeout);
  }

  // A copy of the service at PATH, registered with -INSTALL, known to
  // systemd.
  static void Register(const std::string& path) {
    ASSERT_EQ(In("mkdir -p \"$(dirname '" + path + "')\" && cp " + kService +
                 " '" + path + "'")
                  .exit_code,
              0);
    const Outcome installed = In("'" + path + "' -INSTALL");
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    EXPECT_NE(installed.output.find("Service installed successfully"),
              std::string::npos)
        << installed.output;
    ASSERT_EQ(In("systemctl daemon-reload").exit_code, 0);
  }

  // The simulated panel on 127.0.0.1:8080, as a unit of its own.
  static void StartPanel(std::string_view script = kPanelScript) {
    ASSERT_EQ(In("cat >/etc/vela-panel.script", script).exit_code, 0);
    const Outcome started =
        In(std::string("systemd-run --unit=vela-panel --collect ") +
           kSimulator + " --script /etc/vela-panel.script 127.0.0.1:8080");
    ASSERT_EQ(started.exit_code, 0) << started.output;
    ASSERT_TRUE(Eventually(Accepts(8080)));
  }

  // The client's reply to a delivery query, as printed.
  static std::string Deliver() {
    return In(std::string(kClient) + " deliver 7 1").output;
  }
};

TEST_F(Systemd, TheRegisteredUnitRunsPausesServesAndStops) {
  const std::string exe = "/opt/vela/VelaSMSService";
  StartPanel();
  ASSERT_EQ(In("cat >/etc/default/velasms",
               "# the simulated panel\nVELASMS_PANEL_HOST=127.0.0.1:8080\n")
                .exit_code,
            0);
  Register(exe);
  EXPECT_EQ(In("systemctl is-enabled HeronSMSService").output, "enabled\n");

  // Type=notify: start returns once the listener accepts.
  const Outcome started =
      In("systemctl start HeronSMSService && " + Accepts(818) + " && echo up");
  ASSERT_EQ(started.exit_code, 0) << started.output;
  EXPECT_EQ(started.output, "up\n");
  const std::string status =
      In("systemctl status --no-pager HeronSMSService").output;
  EXPECT_TRUE(std::regex_search(status, std::regex(R"(\n\s*Status: "running)")))
      << status;

  // The panel exchange, a failed request's log entry and the syslog all
  // pass the confinement.
  EXPECT_NE(Deliver().find("-100"), std::string::npos);
  EXPECT_NE(LogOf(exe).find("panel says no"), std::string::npos) << LogOf(exe);
  EXPECT_NE(Deliver().find("4242"), std::string::npos);
  // The status line counts both replies within about a second.
  EXPECT_TRUE(Eventually(
      "systemctl status --no-pager HeronSMSService | grep -qF 'Status: "
      "\"running; 1 served, 1 failed, 0 connections open\"'"))
      << In("systemctl status --no-pager HeronSMSService").output;

  ASSERT_EQ(In("systemctl kill -s SIGUSR1 HeronSMSService").exit_code, 0);
  EXPECT_TRUE(
      Eventually("systemctl show -p StatusText --value HeronSMSService | grep "
                 "-qx paused"));
  EXPECT_NE(Deliver().find("4242"), std::string::npos)
      << "a paused service still serves";
  ASSERT_EQ(In("systemctl kill -s SIGUSR2 HeronSMSService").exit_code, 0);
  EXPECT_TRUE(
      Eventually("systemctl show -p StatusText --value HeronSMSService | grep "
                 "-q '^running'"));

  const Outcome stopped = In("systemctl stop HeronSMSService");
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  const auto state = Show("-p ActiveState -p Result");
  EXPECT_EQ(state.at("ActiveState"), "inactive");
  EXPECT_EQ(state.at("Result"), "success")
      << In("journalctl -u HeronSMSService --no-pager -n 30").output;
  const std::vector<std::string> entries = Entries(LogOf(exe));
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(entries.end() - 4, entries.end()),
            (std::vector<std::string>{"Service Created", "Service Start",
                                      "Service Execute", "Service Stop"}));
}

// The call in its handler outlasts TimeoutStopSec; the service asks for the
// time it needs, bounded by the call's own time-outs, so the stop ends when
// the reply is written, as a success. The watchdog, short here, watches no
// stop: the listener is closed by then.
TEST_F(Systemd, AStopWaitsForTheReplyInFlightBeyondTimeoutStopSec) {
  StartServing("sms_deliver delay 6000 integers 4242\n",
               "VELASMS_PANEL_TIMEOUT=20\n",
               "[Service]\nTimeoutStopSec=3\nWatchdogSec=2\n");
  ASSERT_EQ(In(std::string("setsid ") + kClient +
               " deliver 7 1 >/tmp/vela-reply 2>&1 </dev/null &")
                .exit_code,
            0);
  ASSERT_TRUE(Eventually(
      "systemctl show -p StatusText --value HeronSMSService | grep -q '1 "
      "connections open'"));
  // The request is read at once; give it time to reach the panel.
  In("sleep 1");
  const Outcome stopped = In("systemctl stop HeronSMSService");
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  const auto state = Show("-p ActiveState -p Result");
  EXPECT_EQ(state.at("ActiveState"), "inactive");
  EXPECT_EQ(state.at("Result"), "success")
      << In("journalctl -u HeronSMSService --no-pager -n 30").output;
  EXPECT_TRUE(Eventually("grep -q 4242 /tmp/vela-reply", seconds(5)))
      << In("cat /tmp/vela-reply").output;
  const std::vector<std::string> entries =
      Entries(LogOf("/opt/vela/VelaSMSService"));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "Service Stop");
}

TEST_F(Systemd, ACrashedServiceIsRestartedAndServes) {
  // No core file of the crash the test makes.
  StartServing("sms_deliver integers 4242\n", "", "[Service]\nLimitCORE=0\n");
  const std::string pid = MainPid();
  ASSERT_EQ(In("kill -SEGV " + pid).exit_code, 0);
  EXPECT_TRUE(RestartedFrom(pid, seconds(5)))
      << In("journalctl -u HeronSMSService --no-pager -n 20").output;
  EXPECT_NE(Deliver().find("4242"), std::string::npos);
  EXPECT_EQ(Show("-p NRestarts").at("NRestarts"), "1");
}

// Only the listener's own loops feed the watchdog: paused, the service
// still listens and lives on; with the listener stuck in accept (the
// preloaded hook), it is killed and started again.
TEST_F(Systemd, TheWatchdogRestartsAHungListenerButSparesAPausedService) {
  if (std::string_view(VELA_SANITIZE) != "") {
    GTEST_SKIP() << "the hook would be loaded ahead of the sanitizer runtime";
  }
  StartServing("sms_deliver integers 4242\n", "",
               std::string("[Service]\nWatchdogSec=2\nLimitCORE=0\n"
                           "Environment=LD_PRELOAD=") +
                   kHangHook + "\n");
  const std::string pid = MainPid();
  ASSERT_EQ(In("systemctl kill -s SIGUSR1 HeronSMSService").exit_code, 0);
  ASSERT_TRUE(
      Eventually("systemctl show -p StatusText --value HeronSMSService | grep "
                 "-qx paused"));
  In("sleep 3");
  EXPECT_EQ(MainPid(), pid) << "a paused service is alive";
  EXPECT_EQ(In("systemctl is-active HeronSMSService").output, "active\n");

  // The listener wakes for the connection and hangs in accept; once it
  // has, the trigger goes, so that the next process listens normally.
  ASSERT_EQ(In("touch " VELA_HANG_TRIGGER " && " + Accepts(818) +
               " && sleep 1 && rm " VELA_HANG_TRIGGER)
                .exit_code,
            0);
  EXPECT_TRUE(RestartedFrom(pid, seconds(10)))
      << In("journalctl -u HeronSMSService --no-pager -n 20").output;
  EXPECT_NE(In("journalctl -u HeronSMSService --no-pager -o cat | grep -F "
               "'Watchdog timeout'")
                .output,
            "");
  EXPECT_NE(Deliver().find("4242"), std::string::npos);
}

TEST_F(Systemd, ABusyPortFailsTheStartWithExitStatus1) {
  ASSERT_EQ(In(std::string("systemd-run --unit=vela-squatter --collect ") +
               kSimulator + " 0.0.0.0:818")
                .exit_code,
            0);
  ASSERT_TRUE(Eventually(Accepts(818)));
  Register("/opt/vela/VelaSMSService");

  EXPECT_NE(In("systemctl start HeronSMSService").exit_code, 0);
  const auto state = Show("-p ActiveState -p Result -p ExecMainStatus");
  EXPECT_EQ(state.at("ActiveState"), "failed");
  EXPECT_EQ(state.at("Result"), "exit-code");
  EXPECT_EQ(state.at("ExecMainStatus"), "1");
  EXPECT_TRUE(
      Eventually("journalctl -t HeronSMSService --no-pager -o cat | "
                 "grep -q 'Service failed on start: '"))
      << In("journalctl -t HeronSMSService --no-pager -o cat").output;
}

// Settings mistakes reach the journal at their priority (they were all at
// info), and an unusable host fails the start instead of sending requests
// to localhost.
TEST_F(Systemd, SettingsMistakesReachTheJournalAtTheirPriority) {
  Register("/opt/vela/VelaSMSService");
  ASSERT_EQ(In("cat >/etc/default/velasms",
               "VELASMS_PANEL_TIMEOUT=86401\nVELASMS_PANEL_HOTS=x\n")
                .exit_code,
            0);
  ASSERT_EQ(In("systemctl start HeronSMSService && " + Accepts(818)).exit_code,
            0);
  const std::string warnings =
      "journalctl -u HeronSMSService -p warning --no-pager -o cat";
  EXPECT_TRUE(Eventually(warnings + " | grep -qx 'VELASMS_PANEL_HOTS is not "
                                    "a setting of this service and is "
                                    "ignored (see VelaSMSService --help)'"))
      << In(warnings).output;
  EXPECT_TRUE(Eventually(warnings + " | grep -q \"^VELASMS_PANEL_TIMEOUT "
                                    "'86401' is not a whole number\""));
  EXPECT_EQ(In("journalctl -u HeronSMSService -p err --no-pager -o cat | "
               "grep -c VELASMS_PANEL_")
                .output,
            "0\n")
      << "warnings are no errors";
  ASSERT_EQ(In("systemctl stop HeronSMSService").exit_code, 0);

  ASSERT_EQ(In("echo VELASMS_PANEL_HOST=:8080 >/etc/default/velasms").exit_code,
            0);
  EXPECT_NE(In("systemctl start HeronSMSService").exit_code, 0);
  const auto state = Show("-p ActiveState -p Result -p ExecMainStatus");
  EXPECT_EQ(state.at("ActiveState"), "failed");
  EXPECT_EQ(state.at("ExecMainStatus"), "1");
  EXPECT_TRUE(Eventually(
      "journalctl -u HeronSMSService -p err --no-pager -o cat | grep -q "
      "\"^VELASMS_PANEL_HOST ':8080' is not usable: give host, \""))
      << In("journalctl -u HeronSMSService --no-pager -n 20").output;
}

TEST_F(Systemd, UninstallLeavesNoUnit) {
  const std::string exe = "/opt/vela/VelaSMSService";
  Register(exe);
  ASSERT_EQ(Show("-p LoadState").at("LoadState"), "loaded");
  const Outcome removed = In(exe + " -UNINSTALL");
  EXPECT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_NE(removed.output.find("Service uninstalled successfully"),
            std::string::npos);
  ASSERT_EQ(In("systemctl daemon-reload").exit_code, 0);
  EXPECT_EQ(Show("-p LoadState").at("LoadState"), "not-found");
  EXPECT_NE(In("systemctl is-enabled HeronSMSService").exit_code, 0);
  EXPECT_EQ(In("systemctl list-unit-files --no-legend HeronSMSService.service")
                .output,
            "");
}

// Each folder leaves out a different part of the confinement.
TEST_F(Systemd, StartsFromEveryFolderAnInstallMayName) {
  for (const std::string exe :
       {"/opt/vela/VelaSMSService", "/root/vela/VelaSMSService",
        "/tmp/vela/VelaSMSService", "/opt/my vela/VelaSMSService",
        "/opt/vela$1/VelaSMSService"}) {
    Register(exe);
    const Outcome verified = In(std::string("systemd-analyze verify ") + kUnit);
    EXPECT_EQ(verified.exit_code, 0) << exe;
    EXPECT_EQ(verified.output, "") << exe;
    const Outcome started =
        In("systemctl start HeronSMSService && " + Accepts(818));
    EXPECT_EQ(started.exit_code, 0)
        << exe << ": " << started.output
        << In("journalctl -u HeronSMSService --no-pager -n 20").output;
    EXPECT_EQ(In("systemctl stop HeronSMSService").exit_code, 0);
    const std::vector<std::string> entries = Entries(LogOf(exe));
    EXPECT_GE(entries.size(), 4u) << exe;
    if (entries.size() >= 2) {
      EXPECT_EQ(entries[entries.size() - 2], "Service Execute") << exe;
    }
    Clean();
  }
}

TEST_F(Systemd, AStartRecreatesARemovedLogFolder) {
  const std::string exe = "/opt/vela/VelaSMSService";
  Register(exe);
  ASSERT_EQ(In("rm -rf /opt/vela/Log").exit_code, 0);
  const Outcome started =
      In("systemctl start HeronSMSService && " + Accepts(818));
  EXPECT_EQ(started.exit_code, 0) << started.output;
  EXPECT_EQ(Entries(LogOf(exe)),
            (std::vector<std::string>{"Service Created", "Service Start",
                                      "Service Execute"}));
  EXPECT_EQ(In("stat -c %a /opt/vela/Log").output, "750\n");
}

// With the Log folder unwritable a stop was refused: systemd waited its 90 s,
// killed the service and marked the unit failed. The stop now ends at once
// and well, and the journal names the entry that is lost.
TEST_F(Systemd, AStopWithAReadOnlyLogFolderSucceeds) {
  const std::string exe = "/opt/vela/VelaSMSService";
  Register(exe);
  ASSERT_EQ(In("mkdir -p /opt/vela/Log && "
               "mount -t tmpfs -o size=64k,mode=0750 tmpfs /opt/vela/Log")
                .exit_code,
            0);
  const Outcome started =
      In("systemctl start HeronSMSService && " + Accepts(818));
  ASSERT_EQ(started.exit_code, 0) << started.output;
  ASSERT_EQ(In("mount -o remount,ro /opt/vela/Log").exit_code, 0);
  const Outcome stopped = In("timeout 20 systemctl stop HeronSMSService");
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  const auto state = Show("-p ActiveState -p Result -p ExecMainStatus");
  EXPECT_EQ(state.at("ActiveState"), "inactive");
  EXPECT_EQ(state.at("Result"), "success");
  EXPECT_EQ(state.at("ExecMainStatus"), "0");
  EXPECT_TRUE(
      Eventually("journalctl -t HeronSMSService --no-pager -o cat | grep -q "
                 "'Read-only file system: /opt/vela/Log/VelaSMS-.* (the entry "
                 "\"Service Stop\" is lost)'"))
      << In("journalctl -t HeronSMSService --no-pager -o cat").output;
  EXPECT_EQ(Entries(LogOf(exe)),
            (std::vector<std::string>{"Service Created", "Service Start",
                                      "Service Execute"}));
}

// The package's whole life: install, upgrade over itself, remove, purge.
TEST_F(Systemd, ThePackageRegistersUpgradesAndGoesWithoutATrace) {
  ASSERT_EQ(In(std::string("test -s ") + kPackage).exit_code, 0)
      << "no package in " << VELA_PACKAGE_DIR
      << ": run packaging/build-deb.sh first (ctest does)";
  const std::string deb = kPackage;
  StartPanel("sms_deliver integers 4242\n");

  const Outcome installed = In("dpkg -i " + deb);
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  EXPECT_EQ(In("systemctl is-enabled HeronSMSService").output, "enabled\n");
  EXPECT_EQ(In("systemctl is-active HeronSMSService").output, "active\n");
  // Not pointed at a panel yet, it still answers: with the failure.
  EXPECT_NE(Deliver().find("-100"), std::string::npos);
  ASSERT_EQ(In("echo VELASMS_PANEL_HOST=127.0.0.1:8080 >>/etc/default/velasms "
               "&& systemctl restart HeronSMSService")
                .exit_code,
            0);
  EXPECT_NE(Deliver().find("4242"), std::string::npos);

  const std::string first_start = Show("-p ExecMainStartTimestampMonotonic")
                                      .at("ExecMainStartTimestampMonotonic");
  const Outcome upgraded = In("dpkg -i " + deb);
  ASSERT_EQ(upgraded.exit_code, 0) << upgraded.output;
  EXPECT_EQ(In("systemctl is-active HeronSMSService").output, "active\n");
  EXPECT_NE(Show("-p ExecMainStartTimestampMonotonic")
                .at("ExecMainStartTimestampMonotonic"),
            first_start)
      << "the upgrade restarts the service";
  // The edited settings survive the upgrade.
  EXPECT_NE(Deliver().find("4242"), std::string::npos);

  // The clean-up rule takes day files untouched for 90 days, no others.
  const std::string log = "/opt/velasms/bin/Log";
  ASSERT_EQ(In("touch -d '91 days ago' " + log + "/VelaSMS-1405-1-1.txt && " +
               "touch -d '89 days ago' " + log + "/VelaSMS-1405-1-3.txt && " +
               "systemd-tmpfiles --clean /usr/lib/tmpfiles.d/velasms.conf")
                .exit_code,
            0);
  EXPECT_EQ(In("ls " + log + "/VelaSMS-1405-1-1.txt").exit_code, 2);
  EXPECT_EQ(In("ls " + log + "/VelaSMS-1405-1-3.txt").exit_code, 0);

  const Outcome removed = In("dpkg -r velasms");
  ASSERT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_EQ(Show("-p LoadState").at("LoadState"), "not-found");
  EXPECT_NE(In(Accepts(818)).exit_code, 0) << "still listening";
  EXPECT_EQ(In("ls -A /opt/velasms /opt/velasms/bin").output,
            "/opt/velasms:\nbin\n\n/opt/velasms/bin:\nLog\n");
  EXPECT_EQ(In("grep -c ^VELASMS_PANEL_HOST= /etc/default/velasms").output,
            "1\n");
  EXPECT_NE(In("ls " + log + "/VelaSMS-*.txt").output, "");

  const Outcome purged = In("dpkg -P velasms");
  ASSERT_EQ(purged.exit_code, 0) << purged.output;
  // The account stays, with a word on how to remove it.
  EXPECT_NE(purged.output.find("deluser --system velasms"), std::string::npos)
      << purged.output;
  EXPECT_EQ(In("getent passwd velasms >/dev/null").exit_code, 0);
  EXPECT_EQ(In("ls -d /opt/velasms /etc/default/velasms "
               "/usr/lib/tmpfiles.d/velasms.conf /usr/share/doc/velasms "
               "/etc/systemd/system/HeronSMSService.service "
               "/etc/systemd/system/multi-user.target.wants/"
               "HeronSMSService.service "
               "/etc/systemd/system/sockets.target.wants/"
               "HeronSMSService.socket 2>/dev/null")
                .output,
            "");
  EXPECT_NE(In("dpkg -s velasms").exit_code, 0);
}

// The installed package's service: MainPID's account, capabilities and the
// like, by name.
std::string OfMainProcess(const std::string& command) {
  return In("pid=$(systemctl show -p MainPID --value HeronSMSService) && " +
            command)
      .output;
}

// Owner, group and mode of each PATH, one line each.
std::string Owners(const std::string& paths) {
  return In("stat -c '%U:%G %a' " + paths).output;
}

// The package of the next version: kPackage with the next build's service
// and a higher version.
void NextPackage() {
  const Outcome made =
      In(std::string("set -e; d=$(mktemp -d); dpkg-deb -R ") + kPackage +
         " $d; cp " + kNextService +
         " $d/opt/velasms/bin/VelaSMSService; "
         "sed -i 's/^Version: \\(.*\\)/Version: \\1.1/' $d/DEBIAN/control; "
         "dpkg-deb -Zgzip -z1 -b $d " +
         kNextPackage + " >/dev/null; rm -rf $d");
  ASSERT_EQ(made.exit_code, 0) << made.output;
}

// How 8 clients fared, each sending one request per connection over and
// over, while ACTION ran: the client's exit codes (0 a reply, 2 no
// connection, 3 closed without a reply) and how often each came.
std::map<int, int> UnderLoad(const std::string& action) {
  const std::string script =
      std::string(
          "rm -rf /tmp/load && mkdir /tmp/load && "
          "for c in 1 2 3 4 5 6 7 8; do "
          "(while [ ! -e /tmp/load/stop ]; do ") +
      kClient +
      " deliver 7 1 >/dev/null 2>&1; echo $?; done >/tmp/load/$c) & "
      "done; sleep 1; (" +
      action +
      ") >/tmp/load/action.log 2>&1 || echo action failed; sleep 1; "
      "touch /tmp/load/stop; wait; cat /tmp/load/[1-8] | sort | uniq -c";
  std::map<int, int> outcomes;
  std::istringstream lines(g_container->Run(script, {}, seconds(90)).output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    int count = 0;
    int code = 0;
    if (fields >> count >> code) {
      outcomes[code] = count;
    } else {
      outcomes[-1] += 1;  // the action failed
    }
  }
  return outcomes;
}

// The account, the socket and the Log folder of the package, on the day of
// its installation: the day file that the install's "Service Created"
// entry made as root is the service's to append to, and stays so after an
// administrator's -CONSOLE run as root.
TEST_F(Systemd, ThePackageRunsAsItsOwnAccountOnTheSocket) {
  ASSERT_EQ(In(std::string("test -s ") + kPackage).exit_code, 0);
  const Outcome installed = In(std::string("dpkg -i ") + kPackage);
  ASSERT_EQ(installed.exit_code, 0) << installed.output;

  EXPECT_EQ(In("getent passwd velasms | cut -d: -f6,7").output,
            "/nonexistent:/usr/sbin/nologin\n");
  EXPECT_EQ(In("getent group velasms >/dev/null && echo group").output,
            "group\n");
  EXPECT_EQ(In("systemctl is-enabled HeronSMSService.socket").output,
            "enabled\n");
  EXPECT_EQ(
      In("systemctl is-active HeronSMSService.socket HeronSMSService").output,
      "active\nactive\n")
      << In("journalctl -u HeronSMSService --no-pager -n 30").output;
  EXPECT_EQ(OfMainProcess("ps -o user= -p $pid"), "velasms\n");
  EXPECT_EQ(OfMainProcess("grep -E '^Cap(Eff|Prm|Bnd):' /proc/$pid/status | "
                          "cut -f2 | sort -u"),
            "0000000000000000\n");
  // Served from the socket's one IPv6 socket, IPv4 clients included.
  EXPECT_NE(Deliver().find("-100"), std::string::npos);

  const std::string log = "/opt/velasms/bin/Log";
  EXPECT_EQ(Owners(log), "velasms:adm 2750\n");
  EXPECT_EQ(In("ls " + log + " | wc -l").output, "1\n") << "one day so far";
  EXPECT_EQ(Owners(log + "/VelaSMS-*.txt"), "velasms:adm 640\n");
  const std::string exe = "/opt/velasms/bin/VelaSMSService";
  std::vector<std::string> entries = Entries(LogOf(exe));
  // The install's entry (root's), then the service's own.
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 4),
            (std::vector<std::string>{"Service Created", "Service Created",
                                      "Service Start", "Service Execute"}));

  // As root, beside the running service: the port is the socket's.
  In("timeout 5 " + exe + " -CONSOLE");
  EXPECT_EQ(Owners(log + "/VelaSMS-*.txt"), "velasms:adm 640\n");
  const size_t before = LogOf(exe).size();
  EXPECT_NE(Deliver().find("-100"), std::string::npos);
  EXPECT_NE(LogOf(exe).find("Unable to load WSDL", before), std::string::npos)
      << "the service appends to the file after root's entries";

  // An upgrade over a version that ran as root takes its folder and files
  // over.
  ASSERT_EQ(In("chown -R root:root " + log + " && chmod 0750 " + log +
               " && chmod 0600 " + log + "/VelaSMS-*.txt && touch " + log +
               "/VelaSMS-1400-1-1.txt")
                .exit_code,
            0);
  ASSERT_EQ(In(std::string("dpkg -i ") + kPackage).exit_code, 0);
  EXPECT_EQ(Owners(log), "velasms:adm 2750\n");
  EXPECT_EQ(Owners(log + "/VelaSMS-*.txt"),
            "velasms:adm 640\nvelasms:adm 640\n");

  const Outcome report =
      In("systemd-analyze security --no-pager HeronSMSService");
  std::smatch level;
  ASSERT_TRUE(std::regex_search(
      report.output, level,
      std::regex(R"(Overall exposure level for \S+: (\d+\.\d))")))
      << report.output;
  EXPECT_LE(std::stod(level[1]), 1.2) << report.output;
  std::cout << "systemd-analyze security HeronSMSService: " << level[1] << "\n";
}

// The socket outlives a stop of the service alone and starts it again for
// the next client; stopping both closes the port; a port taken elsewhere
// fails the socket, not the service.
TEST_F(Systemd, TheSocketStartsTheServiceAndHoldsThePort) {
  ASSERT_EQ(In(std::string("dpkg -i ") + kPackage).exit_code, 0);
  ASSERT_EQ(In("systemctl stop HeronSMSService").exit_code, 0);
  EXPECT_EQ(In("systemctl is-active HeronSMSService.socket").output,
            "active\n");
  EXPECT_NE(Deliver().find("-100"), std::string::npos) << "served";
  EXPECT_EQ(In("systemctl is-active HeronSMSService").output, "active\n");

  ASSERT_EQ(
      In("systemctl stop HeronSMSService.socket HeronSMSService").exit_code, 0);
  EXPECT_EQ(
      In("systemctl is-active HeronSMSService.socket HeronSMSService").output,
      "inactive\ninactive\n");
  EXPECT_NE(In(Accepts(818)).exit_code, 0) << "nobody holds the port";

  ASSERT_EQ(In(std::string("systemd-run --unit=vela-squatter --collect ") +
               kSimulator + " 0.0.0.0:818")
                .exit_code,
            0);
  ASSERT_TRUE(Eventually(Accepts(818)));
  EXPECT_NE(In("systemctl start HeronSMSService").exit_code, 0);
  EXPECT_EQ(In("systemctl is-failed HeronSMSService.socket").output,
            "failed\n");
  EXPECT_EQ(Show("-p ActiveState").at("ActiveState"), "inactive")
      << "the service itself did not start to fail";
}

// The README's recipe put the clients' access list on the service, which
// applies to no socket passed in: under the package only the socket's
// keeps a client out, and that client is told nothing was sent.
TEST_F(Systemd, OnlyTheSocketsAccessListKeepsClientsOut) {
  ASSERT_EQ(In(std::string("dpkg -i ") + kPackage).exit_code, 0);
  // The list keeps the service from the panel too: its connection attempt
  // fails within a second, and the client is answered -100.
  DropIn("[Service]\nIPAddressDeny=any\n");
  ASSERT_EQ(In("echo VELASMS_PANEL_CONNECT_TIMEOUT=1 >>/etc/default/velasms "
               "&& systemctl restart HeronSMSService")
                .exit_code,
            0);
  EXPECT_NE(Deliver().find("-100"), std::string::npos)
      << "the service's list lets the client in";
  ASSERT_EQ(In("mkdir -p /etc/systemd/system/HeronSMSService.socket.d && cat "
               ">/etc/systemd/system/HeronSMSService.socket.d/test.conf && "
               "systemctl daemon-reload && systemctl restart "
               "HeronSMSService.socket HeronSMSService",
               "[Socket]\nIPAddressDeny=any\n")
                .exit_code,
            0);
  const Outcome blocked = In(std::string(kClient) + " --timeout 2 deliver 7 1");
  EXPECT_EQ(blocked.exit_code, 2) << blocked.output;
  EXPECT_NE(blocked.output.find("; not sent"), std::string::npos)
      << blocked.output;
}

// Clients keep sending during a restart and during an upgrade: the queue of
// the socket holds the connections that arrive meanwhile. Closed without a
// reply: connections the stopping instance had accepted but whose request
// it had not read yet.
TEST_F(Systemd, ARestartOrAnUpgradeRefusesNoClient) {
  StartPanel("sms_deliver integers 4242\n");
  ASSERT_EQ(In("mkdir -p /etc/default && echo "
               "VELASMS_PANEL_HOST=127.0.0.1:8080 >/etc/default/velasms")
                .exit_code,
            0);
  ASSERT_EQ(In(std::string("dpkg -i --force-confold ") + kPackage).exit_code,
            0);
  ASSERT_NE(Deliver().find("4242"), std::string::npos);
  const struct {
    const char* name;
    std::string action;
  } cases[] = {
      {"systemctl restart", "systemctl restart HeronSMSService"},
      {"dpkg -i (upgrade)", std::string("dpkg -i ") + kPackage},
  };
  const auto socket_since = [] {
    return In("systemctl show -p ActiveEnterTimestampMonotonic --value "
              "HeronSMSService.socket")
        .output;
  };
  const std::string socket_started = socket_since();
  for (const auto& c : cases) {
    const std::string started = Show("-p ExecMainStartTimestampMonotonic")
                                    .at("ExecMainStartTimestampMonotonic");
    std::map<int, int> outcomes = UnderLoad(c.action);
    EXPECT_EQ(outcomes.count(-1), 0u)
        << c.name << ": " << In("cat /tmp/load/action.log").output;
    EXPECT_NE(Show("-p ExecMainStartTimestampMonotonic")
                  .at("ExecMainStartTimestampMonotonic"),
              started)
        << c.name << " restarted the service";
    EXPECT_GT(outcomes[0], 0) << c.name;
    EXPECT_EQ(outcomes[2], 0) << c.name << ": refused";
    EXPECT_EQ(outcomes[1], 0) << c.name << ": -100";
    EXPECT_EQ(socket_since(), socket_started)
        << c.name << " left the socket alone";
    std::cout << c.name << ": " << outcomes[0] << " answered, " << outcomes[3]
              << " closed without a reply, " << outcomes[2] << " refused\n";
  }
}

// An upgrade whose -INSTALL writes another unit registers it again, keeps
// the enabled or disabled state, and restarts the service once, only when
// it was running.
TEST_F(Systemd, AnUpgradeBringsAChangedUnit) {
  NextPackage();
  StartPanel("sms_deliver integers 4242\n");
  ASSERT_EQ(In(std::string("dpkg -i ") + kPackage).exit_code, 0);
  const std::string exe = "/opt/velasms/bin/VelaSMSService";
  const auto starts = [&] {
    const std::vector<std::string> entries = Entries(LogOf(exe));
    return std::count(entries.begin(), entries.end(), "Service Start");
  };
  const long before = starts();

  const Outcome upgraded = In(std::string("dpkg -i ") + kNextPackage);
  ASSERT_EQ(upgraded.exit_code, 0) << upgraded.output;
  EXPECT_EQ(
      In(std::string("grep -cx '") + kNextDirective + "' " + kUnit).output,
      "1\n");
  EXPECT_EQ(OfMainProcess("tr '\\0' '\\n' </proc/$pid/environ | grep -x "
                          "VELA_NEXT_UNIT=1"),
            "VELA_NEXT_UNIT=1\n")
      << "the running service has the new unit";
  EXPECT_EQ(starts(), before + 1) << "restarted once";
  EXPECT_EQ(In("systemctl is-enabled HeronSMSService").output, "enabled\n");

  // Disabled and stopped, it stays so: back to this version's unit.
  ASSERT_EQ(In("systemctl disable --quiet HeronSMSService && systemctl stop "
               "HeronSMSService.socket HeronSMSService")
                .exit_code,
            0);
  const long stopped = starts();
  const Outcome downgraded = In(std::string("dpkg -i ") + kPackage);
  ASSERT_EQ(downgraded.exit_code, 0) << downgraded.output;
  EXPECT_EQ(In(std::string("grep -c VELA_NEXT_UNIT ") + kUnit).output, "0\n");
  EXPECT_EQ(In("systemctl is-enabled HeronSMSService").output, "disabled\n");
  EXPECT_EQ(In("systemctl is-active HeronSMSService").output, "inactive\n");
  EXPECT_EQ(starts(), stopped);
}

// A unit registered by hand for another copy stays, and the installation
// says so, naming both executables and the command that registers the
// package's own. The removal leaves it too.
TEST_F(Systemd, APackageKeepsAForeignUnitAndSaysSo) {
  Register("/opt/vela/VelaSMSService");
  const std::string unit_before = In(std::string("cat ") + kUnit).output;
  const Outcome installed = In(std::string("dpkg -i ") + kPackage);
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  for (const char* text :
       {"runs /opt/vela/VelaSMSService",
        "not this package's /opt/velasms/bin/VelaSMSService",
        "/opt/velasms/bin/VelaSMSService -UNINSTALL -SILENT && "
        "/opt/velasms/bin/VelaSMSService -INSTALL -SILENT"}) {
    EXPECT_NE(installed.output.find(text), std::string::npos)
        << text << " in\n"
        << installed.output;
  }
  EXPECT_EQ(In(std::string("cat ") + kUnit).output, unit_before);
  ASSERT_EQ(In("dpkg -r velasms").exit_code, 0);
  EXPECT_EQ(In(std::string("cat ") + kUnit).output, unit_before);
}

}  // namespace
}  // namespace vela::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string why_not;
  std::unique_ptr<vela::testing::Container> container =
      vela::testing::Container::Boot(VELA_BOOT_SCRIPT, std::chrono::seconds(60),
                                     why_not);
  if (!container) {
    std::cout << "Skipping the real-systemd suite: " << why_not << "\n";
    return 77;
  }
  vela::testing::g_container = container.get();
  if (!vela::testing::Stage() || !vela::testing::AllowSanitizers()) return 1;
  const int result = RUN_ALL_TESTS();
  vela::testing::g_container = nullptr;
  container.reset();
  return result;
}
