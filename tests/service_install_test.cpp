// Registering and removing the service with the command-line switches, into
// the test's own unit directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/service_harness.h"

namespace vela::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char kInstalled[] = "Service installed successfully\n";
const char kUninstalled[] = "Service uninstalled successfully\n";
const char kAlreadyRegistered[] =
    "Service \"HeronSMSService\" failed to install with error: \"System "
    "Error.  Code: 17.\r\nFile exists\"\n";
const char kNotRegistered[] =
    "Service \"HeronSMSService\" failed to uninstall with error: \"System "
    "Error.  Code: 2.\r\nNo such file or directory\"\n";
const char kUnnameablePath[] =
    "Service \"HeronSMSService\" failed to install with error: \"System "
    "Error.  Code: 22.\r\nInvalid argument\"\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

fs::path Unit(const ServiceHarness& h) {
  return fs::path(h.UnitDir()) / "HeronSMSService.service";
}

fs::path Link(const ServiceHarness& h) {
  return fs::path(h.UnitDir()) / "multi-user.target.wants" /
         "HeronSMSService.service";
}

bool Registered(const ServiceHarness& h) {
  return fs::exists(fs::symlink_status(Unit(h))) ||
         fs::exists(fs::symlink_status(Link(h)));
}

// The registration values; the confinement around them is the unit file's
// own test's business.
void ExpectRegistered(const ServiceHarness& h, const std::string& exec_start) {
  const std::string text = ReadFile(Unit(h));
  EXPECT_TRUE(text.starts_with(
      "[Unit]\nDescription=HeronSMSService\n\n[Service]\nType=notify\n"))
      << text;
  EXPECT_NE(text.find("\nExecStart=" + exec_start + "\n"), std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\n\n[Install]\nWantedBy=multi-user.target\n"))
      << text;
  // No account, no dependencies.
  for (const char* key : {"\nUser=", "\nGroup=", "\nDynamicUser=",
                          "\nRequires=", "\nWants=", "\nAfter="}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  // Restarted when it dies, never after a failed start (exit status 1).
  for (const char* line :
       {"\nRestart=on-failure\n", "\nRestartPreventExitStatus=1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  ASSERT_TRUE(fs::is_symlink(Link(h)));
  EXPECT_EQ(fs::read_symlink(Link(h)),
            fs::canonical(h.UnitDir()) / "HeronSMSService.service");
}

TEST(ServiceInstall, EverySwitchFormRegistersTheUnit) {
  for (const Strings& args :
       {Strings{"-INSTALL"}, Strings{"/install"}, Strings{"/Install"},
        Strings{"other", "-iNsTaLl", "words"}}) {
    ServiceHarness h({.play_service_manager = false});
    const Finished run = h.Run({.arguments = args});
    EXPECT_EQ(run.exit_code, 0) << args[0];
    EXPECT_EQ(run.out, kInstalled);
    EXPECT_EQ(run.err, "");
    ExpectRegistered(h, h.BinaryPath());
    // Every start writes its creation entry, and nothing more here.
    EXPECT_EQ(h.LogMessages(), Strings{"Service Created"});
    EXPECT_TRUE(h.Syslog().Received().empty());
  }
}

TEST(ServiceInstall, WordsWithoutASwitchMarkRunAsAService) {
  for (const Strings& args : {Strings{"install"}, Strings{"INSTALL"},
                              Strings{"--install"}, Strings{"+install"}}) {
    ServiceHarness h({.play_service_manager = false});
    const Finished run = h.Run({.arguments = args});
    EXPECT_EQ(run.exit_code, 0) << args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(Registered(h)) << args[0];
    EXPECT_TRUE(h.WaitForSyslog("could not connect to the service manager"));
  }
}

TEST(ServiceInstall, UninstallRemovesTheUnitAndItsLink) {
  for (const Strings& args : {Strings{"-UNINSTALL"}, Strings{"/uninstall"}}) {
    ServiceHarness h({.play_service_manager = false});
    ASSERT_EQ(h.Run({.arguments = {"-install"}}).exit_code, 0);
    const Finished run = h.Run({.arguments = args});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kUninstalled);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(Registered(h));
    EXPECT_EQ(h.LogMessages(), (Strings{"Service Created", "Service Created"}));
  }
}

TEST(ServiceInstall, InstallWinsOverUninstallAndConsole) {
  ServiceHarness h;
  const Finished run =
      h.Run({.arguments = {"-UNINSTALL", "-CONSOLE", "-INSTALL"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstalled);
  EXPECT_EQ(run.err, "");
  ExpectRegistered(h, h.BinaryPath());
  EXPECT_TRUE(h.NotifyMessages().empty());
  // Uninstall, too, wins over console.
  const Finished removed = h.Run({.arguments = {"/console", "/uninstall"}});
  EXPECT_EQ(removed.out, kUninstalled);
  EXPECT_EQ(removed.err, "");
  EXPECT_FALSE(Registered(h));
}

TEST(ServiceInstall, RegistrationFailuresAreReportedEvenWhenSilent) {
  ServiceHarness h({.play_service_manager = false});
  const Finished installed = h.Run({.arguments = {"-install", "-silent"}});
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_EQ(installed.out, "");
  EXPECT_EQ(installed.err, "");
  ExpectRegistered(h, h.BinaryPath());

  for (const Strings& args :
       {Strings{"-install"}, Strings{"/SILENT", "/INSTALL"}}) {
    const Finished again = h.Run({.arguments = args});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, kAlreadyRegistered);
    ExpectRegistered(h, h.BinaryPath());
  }

  const Finished removed = h.Run({.arguments = {"-uninstall", "-silent"}});
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_EQ(removed.out, "");
  EXPECT_EQ(removed.err, "");
  for (const Strings& args :
       {Strings{"-uninstall"}, Strings{"-Uninstall", "-Silent"}}) {
    const Finished missing = h.Run({.arguments = args});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, kNotRegistered);
  }
  EXPECT_TRUE(h.Syslog().Received().empty());
}

TEST(ServiceInstall, ThePathIsWrittenInSystemdSyntax) {
  const struct {
    const char* subfolder;
    const char* exec_start_tail;  // after the test folder
    bool quoted;
  } cases[] = {
      {"with space", "/with space/VelaSMSService", true},
      {"100%d", "/100%%d/VelaSMSService", false},
      // systemd expands no variables in the program's path.
      {"$HOME", "/$HOME/VelaSMSService", false},
      {"a b %n ${X}", "/a b %%n ${X}/VelaSMSService", true},
  };
  for (const auto& c : cases) {
    ServiceHarness h({.subfolder = c.subfolder, .play_service_manager = false});
    const Finished run = h.Run({.arguments = {"-install"}});
    EXPECT_EQ(run.exit_code, 0) << c.subfolder;
    EXPECT_EQ(run.out, kInstalled);
    const std::string path = h.Folder() + c.exec_start_tail;
    ExpectRegistered(h, c.quoted ? "\"" + path + "\"" : path);
  }
}

TEST(ServiceInstall, PathsNoUnitCanNameAreRefused) {
  // systemd refuses a program's path with a backslash or a single quote,
  // and ignores a line that is not UTF-8.
  for (const char* subfolder :
       {"a\"b", "tab\there", "bell\a", "back\\slash", "it's", "not\xFFutf8"}) {
    ServiceHarness h({.subfolder = subfolder, .play_service_manager = false});
    const Finished run = h.Run({.arguments = {"-install"}});
    EXPECT_EQ(run.exit_code, 1) << subfolder;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kUnnameablePath);
    EXPECT_FALSE(Registered(h));
  }
}

TEST(ServiceInstall, AFailedLinkTakesTheUnitAway) {
  ServiceHarness h({.play_service_manager = false});
  std::ofstream(fs::path(h.UnitDir()) / "multi-user.target.wants") << "file";
  const Finished run = h.Run({.arguments = {"-install"}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "Service \"HeronSMSService\" failed to install with error: \"System "
      "Error.  Code: 20.\r\nNot a directory\"\n");
  EXPECT_FALSE(fs::exists(Unit(h)));
}

TEST(ServiceInstall, AnUnusableUnitDirectoryIsAnApplicationError) {
  const std::string missing =
      "Application Error: System Error.  Code: 2.\r\nNo such file or "
      "directory\n";
  const std::string read_only =
      "Application Error: System Error.  Code: 30.\r\nRead-only file system\n";
  for (const Strings& args :
       {Strings{"-install"}, Strings{"-install", "-silent"},
        Strings{"/uninstall", "/silent"}}) {
    ServiceHarness h({.play_service_manager = false});
    const Finished gone =
        h.Run({.arguments = args,
               .environment = {{"VELASMS_UNIT_DIR", h.Folder() + "/missing"}}});
    EXPECT_EQ(gone.exit_code, 1) << args[0];
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(gone.err, missing);

    const Finished locked =
        h.Run({.arguments = args, .read_only_paths = {h.UnitDir()}});
    EXPECT_EQ(locked.exit_code, 1) << args[0];
    EXPECT_EQ(locked.out, "");
    EXPECT_EQ(locked.err, read_only);
    EXPECT_FALSE(Registered(h));
    EXPECT_TRUE(h.Syslog().Received().empty());
  }
}

TEST(ServiceInstall, AFailedCreationEntryIsOneLineAndInstallGoesOn) {
  ServiceHarness h({.play_service_manager = false});
  std::ofstream(h.LogFolder()) << "a file where the Log folder belongs";
  const Finished run = h.Run({.arguments = {"-install"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstalled);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("Invalid file name - " + h.LogFolder()),
            std::string::npos)
      << run.err;
  ExpectRegistered(h, h.BinaryPath());
  EXPECT_TRUE(h.Syslog().Received().empty());
}

}  // namespace
}  // namespace vela::testing
