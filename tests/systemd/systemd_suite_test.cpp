// The service under a real systemd: one container boots for the whole run
// (main below), every test drives the service inside it only through
// systemctl, journalctl, dpkg and the relay port, and leaves it as found.

#include <gtest/gtest.h>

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

const char kService[] = VELA_SERVICE_BINARY;
const char kClient[] = VELA_CLIENT_BINARY;
const char kSimulator[] = VELA_SIMULATOR_BINARY;
const char kUnit[] = "/etc/systemd/system/HeronSMSService.service";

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

// Properties of UNIT, by name.
std::map<std::string, std::string> Show(
    const std::string& properties,
    const std::string& unit = "HeronSMSService.service") {
  std::map<std::string, std::string> values;
  std::istringstream lines(
      In("systemctl show " + properties + " " + unit).output);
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

class Systemd : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }

  // No registration, no settings, no helper units, nothing failed.
  static void Clean() {
    In("systemctl stop HeronSMSService vela-panel vela-squatter; "
       "rm -f /etc/systemd/system/HeronSMSService.service "
       "/etc/systemd/system/multi-user.target.wants/HeronSMSService.service "
       "/etc/default/velasms; "
       "systemctl daemon-reload; systemctl reset-failed");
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
  static void StartPanel() {
    ASSERT_EQ(In("cat >/etc/vela-panel.script", kPanelScript).exit_code, 0);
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
  EXPECT_EQ(state.at("Result"), "success");
  const std::vector<std::string> entries = Entries(LogOf(exe));
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(entries.end() - 4, entries.end()),
            (std::vector<std::string>{"Service Created", "Service Start",
                                      "Service Execute", "Service Stop"}));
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
        "/tmp/vela/VelaSMSService", "/opt/my vela/VelaSMSService"}) {
    Register(exe);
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
  const int result = RUN_ALL_TESTS();
  vela::testing::g_container = nullptr;
  container.reset();
  return result;
}
