#include "app/settings_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "base/error_text.h"

namespace vela::app {
namespace {

constexpr char kSwitches[] =
    "usage: VelaSMSService [-INSTALL | -UNINSTALL] [-SILENT]\n"
    "       VelaSMSService -CONSOLE | -CHECK | --help | --version\n"
    "\n"
    "Without a switch it runs as the service HeronSMSService under systemd.\n"
    "Switches start with - or / and ignore letter case; --help and\n"
    "--version are matched exactly; other arguments are ignored.\n"
    "  -INSTALL    register the systemd unit HeronSMSService.service\n"
    "  -UNINSTALL  remove it (-INSTALL wins when both are given)\n"
    "  -SILENT     with either: no success message\n"
    "  -CONSOLE    run the service in the foreground; Ctrl+C stops it\n"
    "  -CHECK      print the settings in effect and where each came from,\n"
    "              and check the Log folder; exit 0 when the service can\n"
    "              start with them, 1 when not (-INSTALL and -UNINSTALL\n"
    "              win over it)\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Settings, from the environment (under systemd: /etc/default/velasms):\n";

enum class FolderState { kWritable, kCreatable, kUnusable };

struct FolderProbe {
  FolderState state;
  int error = 0;  // why an unusable folder is, as an errno value
};

// Whether FOLDER can take the day files, found without leaving a trace:
// a file with no name, or, on a file system without those, the rights.
FolderProbe ProbeFolder(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    if (errno != ENOENT) return {FolderState::kUnusable, errno};
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (::access(parent.empty() ? "/" : parent.c_str(), W_OK | X_OK) != 0) {
      return {FolderState::kUnusable, errno};
    }
    return {FolderState::kCreatable};
  }
  if (!S_ISDIR(status.st_mode)) return {FolderState::kUnusable, ENOTDIR};
  const int probe =
      ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) {
    ::close(probe);
    return {FolderState::kWritable};
  }
  const int error = errno;
  if (error != EOPNOTSUPP && error != EISDIR) {
    return {FolderState::kUnusable, error};
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return {FolderState::kUnusable, errno};
  }
  return {FolderState::kWritable};
}

}  // namespace

int CheckSettings(const Settings& settings, const std::string& log_folder,
                  std::ostream& out, std::ostream& errors) {
  for (const EffectiveSetting& setting : settings.effective) {
    out << setting.info->name << "=" << setting.value << " ("
        << (setting.source == SettingSource::kDefault ? "default"
                                                      : "environment")
        << (setting.usable ? "" : ", unusable") << ")\n";
  }
  const auto [state, error] = ProbeFolder(log_folder);
  const std::string shown = EscapedSettingText(log_folder);
  out << "Log folder: " << shown << " ("
      << (state == FolderState::kWritable    ? "writable"
          : state == FolderState::kCreatable ? "missing, can be created"
                                             : "not writable")
      << ")\n"
      << std::flush;
  for (const std::string& line : settings.errors) errors << line << "\n";
  if (state == FolderState::kUnusable) {
    errors << "Log folder " << shown
           << " can be neither written nor created: " << ErrorText(error)
           << "\n";
  }
  errors << std::flush;
  return settings.errors.empty() && state != FolderState::kUnusable ? 0 : 1;
}

void PrintHelp(std::ostream& out) {
  out << kSwitches;
  for (const SettingInfo& row : KnownSettings()) {
    if (row.kind == SettingKind::kClientOnly) continue;
    out << "  " << row.name;
    if (!row.default_value.empty())
      out << " (default " << row.default_value << ")";
    out << "\n      " << row.description << "\n";
  }
  out << std::flush;
}

}  // namespace vela::app
