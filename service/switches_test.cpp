#include "service/switches.h"

#include <gtest/gtest.h>

#include <vector>

namespace vela::service {
namespace {

TEST(Switches, TakesDashOrSlashAndAnyCaseAnywhere) {
  const struct {
    std::vector<std::string> arguments;
    RunMode mode;
    bool silent;
  } cases[] = {
      {{"-INSTALL"}, RunMode::kInstall, false},
      {{"/install"}, RunMode::kInstall, false},
      {{"/Install"}, RunMode::kInstall, false},
      {{"x", "-iNsTaLl", "y"}, RunMode::kInstall, false},
      {{"install"}, RunMode::kService, false},
      {{"--install"}, RunMode::kService, false},
      {{"-install "}, RunMode::kService, false},
      {{"-"}, RunMode::kService, false},
      {{}, RunMode::kService, false},
      {{"-UNINSTALL"}, RunMode::kUninstall, false},
      {{"/uninstall", "/SILENT"}, RunMode::kUninstall, true},
      {{"-uninstall", "-install"}, RunMode::kInstall, false},
      {{"-silent", "-Install"}, RunMode::kInstall, true},
      {{"-silent"}, RunMode::kService, true},
      {{"-console"}, RunMode::kConsole, false},
      {{"/CONSOLE", "-UNINSTALL"}, RunMode::kUninstall, false},
      {{"-Console", "/install"}, RunMode::kInstall, false},
  };
  for (const auto& c : cases) {
    const Switches switches = ParseSwitches(c.arguments);
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(ChooseMode(switches), c.mode) << shown;
    EXPECT_EQ(switches.silent, c.silent) << shown;
  }
}

}  // namespace
}  // namespace vela::service
