/*
 * Runs tables of argument lists through ParseSwitches and then ChooseMode or ChooseInquiry, so a
 * row checks parsing and precedence together. The lists hold no program name, as ParseSwitches
 * expects. A failing row prints its arguments.
 */
#include "service/switches.h"

#include <gtest/gtest.h>

#include <vector>

namespace vela::service {
namespace {

// Rows without a valid mode switch expect kService, the fallback of ChooseMode: "install" lacks
// the prefix, "--install" still has a dash after the first is dropped, and "-install " keeps its
// trailing space.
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
    // Brackets show where an argument ends, so the trailing space of "-install " is visible in a
    // failure.
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(ChooseMode(switches), c.mode) << shown;
    EXPECT_EQ(switches.silent, c.silent) << shown;
  }
}

// Install with check gives kNone because ChooseInquiry tests the modes before the check, yet
// install with "--version" gives kVersion, which is tested before the modes. "--HELP" gives kNone
// since the double-dash words are compared exactly.
TEST(Switches, CheckHelpAndVersionAnswerWithoutAService) {
  const struct {
    std::vector<std::string> arguments;
    Inquiry inquiry;
  } cases[] = {
      {{}, Inquiry::kNone},
      {{"-CHECK"}, Inquiry::kCheck},
      {{"/check"}, Inquiry::kCheck},
      {{"x", "-ChEcK"}, Inquiry::kCheck},
      {{"check"}, Inquiry::kNone},
      {{"--check"}, Inquiry::kNone},
      {{"-CHECK", "-CONSOLE"}, Inquiry::kCheck},
      {{"-CHECK", "/install"}, Inquiry::kNone},
      {{"-uninstall", "-check"}, Inquiry::kNone},
      {{"--help"}, Inquiry::kHelp},
      {{"--version"}, Inquiry::kVersion},
      {{"--help", "--version", "-INSTALL"}, Inquiry::kHelp},
      {{"-INSTALL", "--version"}, Inquiry::kVersion},
      {{"--HELP"}, Inquiry::kNone},
      {{"-help"}, Inquiry::kNone},
      {{"/help"}, Inquiry::kNone},
      {{"--version="}, Inquiry::kNone},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(ChooseInquiry(ParseSwitches(c.arguments)), c.inquiry) << shown;
  }
  // The check changes nothing for the modes it does not take over.
  EXPECT_EQ(
      ChooseMode(ParseSwitches(std::vector<std::string>{"-CHECK", "-INSTALL"})),
      RunMode::kInstall);
}

}  // namespace
}  // namespace vela::service
