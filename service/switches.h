#pragma once

#include <span>
#include <string>

namespace vela::service {

// The command-line switches. An argument is a switch when it starts with '-'
// or '/' and the rest is the switch word, in any case; switches may stand
// anywhere and every other argument is ignored. "--help" and "--version"
// count only as they are written.
struct Switches {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
  bool console = false;
  bool check = false;
  bool help = false;
  bool version = false;
};

// ARGUMENTS excludes the program name.
Switches ParseSwitches(std::span<const std::string> arguments);

enum class RunMode { kInstall, kUninstall, kConsole, kService };

// Install wins over uninstall, and both win over console; without any of
// them the process runs under the service manager.
RunMode ChooseMode(const Switches& switches);

// What the executable answers without creating the service: none (the
// service is created and runs in its mode), the help text, the version, or
// the check of the settings.
enum class Inquiry { kNone, kHelp, kVersion, kCheck };

// --help wins over everything, then --version; install and uninstall win
// over the check.
Inquiry ChooseInquiry(const Switches& switches);

}  // namespace vela::service
