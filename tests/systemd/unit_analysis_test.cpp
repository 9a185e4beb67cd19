// systemd's own judgement of the unit -INSTALL writes: systemd-analyze
// verify finds nothing to say, and its offline security review rates the
// exposure low. Runs on the host, without root.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "service/unit_file.h"
#include "tests/systemd/container.h"

namespace vela::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class UnitAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunOnHost("command -v systemd-analyze", {}, seconds(5)).exit_code !=
        0) {
      GTEST_SKIP() << "systemd-analyze is not installed";
    }
    folder_ = (fs::temp_directory_path() / "vela-unit-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // The unit for EXECUTABLE, as a file systemd-analyze can read.
  std::string WriteUnit(const std::string& executable) {
    const std::string path = folder_ + "/HeronSMSService.service";
    std::ofstream(path) << service::UnitFileText("HeronSMSService", executable);
    return path;
  }

  std::string folder_;
};

double Exposure(const std::string& unit, std::string& report) {
  report = RunOnHost("systemd-analyze security --offline=true --no-pager '" +
                         unit + "'",
                     {}, seconds(30))
               .output;
  std::smatch level;
  static const std::regex kLevel(
      R"(Overall exposure level for \S+: (\d+\.\d))");
  return std::regex_search(report, level, kLevel) ? std::stod(level[1]) : 99;
}

TEST_F(UnitAnalysis, ExposureIsLowForEveryFolder) {
  const struct {
    const char* executable;
    double most;  // a folder the sandbox must leave visible costs 0.2
  } cases[] = {
      {"/opt/velasms/bin/VelaSMSService", 2.0},
      {"/usr/local/sbin/VelaSMSService", 2.0},
      {"/root/vela/VelaSMSService", 2.2},
      {"/tmp/vela/VelaSMSService", 2.2},
  };
  for (const auto& c : cases) {
    std::string report;
    const double level = Exposure(WriteUnit(c.executable), report);
    EXPECT_LE(level, c.most) << c.executable << "\n" << report;
  }
}

// The unit as the package runs it: with its drop-in, which systemd-analyze
// reads from a root folder laid out as the system's.
TEST_F(UnitAnalysis, ThePackagesDropInLowersTheExposure) {
  const std::string executable = "/opt/velasms/bin/VelaSMSService";
  const std::string root = folder_ + "/root";
  fs::create_directories(root + "/etc/systemd/system");
  fs::create_directories(root +
                         "/lib/systemd/system/HeronSMSService.service.d");
  fs::create_directories(root + "/opt/velasms/bin");
  fs::copy_file("/bin/true", root + executable);
  std::ofstream(root + "/etc/systemd/system/HeronSMSService.service")
      << service::UnitFileText("HeronSMSService", executable);
  fs::copy_file(VELA_DROP_IN, root +
                                  "/lib/systemd/system/"
                                  "HeronSMSService.service.d/velasms.conf");
  const std::string report =
      RunOnHost("systemd-analyze security --offline=true --no-pager --root='" +
                    root + "' HeronSMSService.service",
                {}, seconds(30))
          .output;
  std::smatch level;
  ASSERT_TRUE(std::regex_search(
      report, level,
      std::regex(R"(Overall exposure level for \S+: (\d+\.\d))")))
      << report;
  EXPECT_LE(std::stod(level[1]), 1.2) << report;
  // Read with the drop-in: not root.
  EXPECT_TRUE(std::regex_search(report, std::regex("✓ User=/DynamicUser=")))
      << report;
}

// verify needs the executables to exist: one in the build tree and one
// under /tmp, two branches of the confinement, and folders whose names
// systemd's syntax escapes ("$" was escaped where systemd takes it as it
// is, and verify found no such executable).
TEST_F(UnitAnalysis, VerifyFindsNothingToSay) {
  for (const std::string& folder :
       {std::string(VELA_ANALYSIS_FOLDER), folder_ + "/bin",
        folder_ + "/a$HOME b", folder_ + "/100%", folder_ + "/$$x"}) {
    fs::create_directories(folder);
    const std::string executable = folder + "/VelaSMSService";
    fs::copy_file("/bin/true", executable,
                  fs::copy_options::overwrite_existing);
    const Outcome verified =
        RunOnHost("systemd-analyze verify '" + WriteUnit(executable) + "'", {},
                  seconds(30));
    EXPECT_EQ(verified.exit_code, 0) << executable;
    EXPECT_EQ(verified.output, "") << executable;
  }
}

}  // namespace
}  // namespace vela::testing
