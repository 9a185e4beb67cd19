#pragma once

// What the executable answers without running or registering the service:
// -CHECK and --help.

#include <iosfwd>
#include <string>

#include "app/settings.h"

namespace vela::app {

// -CHECK: prints SETTINGS to OUT one per line, "NAME=VALUE (default)" or
// "NAME=VALUE (environment)" ("(environment, unusable)" for a value the
// service cannot start with; SETTINGS.errors says why), then
// "Log folder: LOG_FOLDER (writable)" or "(missing, can be created)".
// Writes nothing, creates nothing. A folder that can be neither written nor
// created is "(not writable)" with one line on ERRORS naming the reason.
// Returns the exit code: 0 when the service can start with all of this, 1
// when not. Main thread only.
int CheckSettings(const Settings& settings, const std::string& log_folder,
                  std::ostream& out, std::ostream& errors);

// --help: the switches and the settings with their defaults.
void PrintHelp(std::ostream& out);

}  // namespace vela::app
