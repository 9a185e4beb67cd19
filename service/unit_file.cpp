#include "service/unit_file.h"

#include <cerrno>
#include <initializer_list>

#include "base/utf.h"
#include "service/system_error.h"

namespace vela::service {
namespace {

// Confinement that holds for every executable path.
constexpr std::string_view kSandbox =
    "UMask=0027\n"
    "ProtectSystem=strict\n"
    "PrivateDevices=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "ProcSubset=pid\n"
    "NoNewPrivileges=yes\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "RemoveIPC=yes\n"
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
    "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@privileged @resources\n"
    // A call left out by mistake then fails as a call, which the service
    // reports, instead of killing it without a word.
    "SystemCallErrorNumber=EPERM\n";

// Where a path stands in the unit, which decides how it is written.
enum class Place {
  kExecutable,  // the program of a command line
  kArgument,    // an argument of a command line
  kPathList,    // a word of a path-list setting such as ReadWritePaths=
};

// PATH as one word at PLACE. Quotes and C escapes are undone and specifiers
// expanded in every setting, variables only in a command line's arguments
// (never in its program). systemd refuses a program whose path holds a
// backslash or a single quote however it is escaped, ignores a line that is
// not UTF-8, and keeps a path list's escapes as they are, so such a path
// cannot be named.
std::string Word(std::string_view path, Place place) {
  std::string word;
  bool quote = false;
  for (size_t at = 0; at < path.size();) {
    const Utf8Sequence sequence = DecodeUtf8(path.substr(at));
    const char c = path[at];
    const auto byte = static_cast<unsigned char>(c);
    if (!sequence.well_formed || c == '"' || byte < 0x20 || byte == 0x7F ||
        (place == Place::kExecutable && (c == '\\' || c == '\''))) {
      throw SystemError(EINVAL);
    }
    if (c == '%' || c == '\\' || (c == '$' && place == Place::kArgument)) {
      word += c;
    }
    quote = quote || c == ' ' || c == '\'';
    word.append(path.substr(at, sequence.length));
    at += sequence.length;
  }
  return quote ? '"' + word + '"' : word;
}

bool IsUnder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) &&
         path[folder.size()] == '/';
}

bool IsUnderAny(std::string_view path,
                std::initializer_list<std::string_view> folders) {
  for (const std::string_view folder : folders) {
    if (IsUnder(path, folder)) return true;
  }
  return false;
}

}  // namespace

std::string ExecStartValue(std::string_view executable_path) {
  return Word(executable_path, Place::kExecutable);
}

std::string LogFolderOf(std::string_view executable_path) {
  const size_t slash = executable_path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos
                                      ? std::string_view()
                                      : executable_path.substr(0, slash);
  return std::string(folder) + "/Log";
}

std::string UnitFileText(std::string_view display_name,
                         std::string_view executable_path) {
  // Checked first: the Log folder lies in the same folder.
  const std::string exec_start = ExecStartValue(executable_path);
  const std::string log_folder = LogFolderOf(executable_path);
  std::string text = "[Unit]\nDescription=";
  text.append(display_name);
  text.append("\n\n[Service]\nType=notify\n");
  // "+" runs it with full rights: the folder must exist before the
  // read-write mount of it is set up for the service, which recreates it
  // only once running.
  text.append("ExecStartPre=+/bin/mkdir -p -m 0750 " +
              Word(log_folder, Place::kArgument) + "\n");
  text.append("ExecStart=" + exec_start + "\n");
  // A service that dies is started again; one whose start fails (exit
  // status 1: the port is taken, the log cannot be written) stays failed
  // rather than trying again and again.
  text.append(
      "Restart=on-failure\n"
      "RestartSec=2\n"
      "RestartPreventExitStatus=1\n");
  // The listener's loops say they are alive every half of this.
  text.append("WatchdogSec=30\n");
  text.append("EnvironmentFile=-");
  text.append(kEnvironmentFile);
  text.append("\n");
  text.append(kSandbox);
  // "-": systemd sets up the sandbox for the "+" step too, before that
  // step has made the folder, and would fail the start on a missing one.
  text.append("ReadWritePaths=" + Word("-" + log_folder, Place::kPathList) +
              "\n");
  if (!IsUnderAny(executable_path, {"/home", "/root", "/run/user"})) {
    text.append("ProtectHome=yes\n");
  }
  if (!IsUnderAny(executable_path, {"/tmp", "/var/tmp"})) {
    text.append("PrivateTmp=yes\n");
  }
  text.append("\n[Install]\nWantedBy=multi-user.target\n");
  return text;
}

}  // namespace vela::service
