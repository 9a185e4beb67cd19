/*
 * Turns the argument list into independent flags, then reduces them by fixed precedence to one run
 * mode and one inquiry, so the order of the arguments has no effect.
 */
#include "service/switches.h"

#include <string_view>

#include "base/ascii.h"

namespace vela::service {
namespace {

bool IsSwitch(std::string_view argument, std::string_view word) {
  if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) {
    return false;
  }
  // Just one leading character is dropped, so "--install" leaves "-install" and does not match; a
  // lone "-" leaves an empty word.
  return EqualsIgnoreCase(argument.substr(1), word);
}

}  // namespace

Switches ParseSwitches(std::span<const std::string> arguments) {
  Switches switches;
  for (const std::string& argument : arguments) {
    // The OR keeps a flag set once an argument has matched; a plain assignment would let the next
    // argument clear it.
    switches.install = switches.install || IsSwitch(argument, "INSTALL");
    switches.uninstall = switches.uninstall || IsSwitch(argument, "UNINSTALL");
    switches.silent = switches.silent || IsSwitch(argument, "SILENT");
    switches.console = switches.console || IsSwitch(argument, "CONSOLE");
    switches.check = switches.check || IsSwitch(argument, "CHECK");
    switches.help = switches.help || argument == "--help";
    switches.version = switches.version || argument == "--version";
  }
  return switches;
}

RunMode ChooseMode(const Switches& switches) {
  if (switches.install) return RunMode::kInstall;
  if (switches.uninstall) return RunMode::kUninstall;
  if (switches.console) return RunMode::kConsole;
  return RunMode::kService;
}

Inquiry ChooseInquiry(const Switches& switches) {
  if (switches.help) return Inquiry::kHelp;
  if (switches.version) return Inquiry::kVersion;
  if (switches.install || switches.uninstall) return Inquiry::kNone;
  return switches.check ? Inquiry::kCheck : Inquiry::kNone;
}

}  // namespace vela::service
