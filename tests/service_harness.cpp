/*
 * Runs a private copy of the service executable in its own folder and network namespace, and
 * gathers what it did from output files, two datagram sockets, the daily log and the relay port.
 * The constructor lays out the folder. Start then prepares arguments and environment in the parent
 * and forks, and the child turns itself into the service with system calls before exec. pid_ links
 * the calls: it is positive from Start until WaitForExit has reaped the child, and the destructor
 * kills whatever is left. The readers take a fresh look at files or received datagrams on each
 * call; only WaitForStatus remembers how far it got.
 */
#include "tests/service_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace vela::testing {
namespace fs = std::filesystem;
namespace {

// A file that cannot be opened reads as an empty string, so callers may poll before it exists.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// mkdtemp replaces the X's in place, so the pattern itself becomes the folder's name. A failure is
// recorded but does not stop the caller.
std::string MakeFolder() {
  std::string pattern = (fs::temp_directory_path() / "vela-e2e-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  return pattern;
}

// Returns what stands between "STATUS=" and the first newline or "; ", and an empty string when
// there is no status. For example, "STATUS=running; 3 served" gives "running". An absent
// terminator is npos, the largest size_t, so min picks the other one.
std::string StatusOf(const std::string& message) {
  size_t at = message.find("STATUS=");
  if (at == std::string::npos) return {};
  at += 7;
  const size_t end = std::min(message.find('\n', at), message.find("; ", at));
  return message.substr(at, end == std::string::npos ? end : end - at);
}

constexpr uint16_t kRelayPort = 818;

// Takes CAPABILITY out of the inheritable set (and so the ambient one): a
// root exec gains the inheritable set on top of the bounding set, and some
// container runtimes start every process with a full inheritable set.
// Between fork and exec: system calls only.
bool DropInheritable(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Version 3 of the interface spreads the capabilities over two 32-bit words.
  // CAP_NET_BIND_SERVICE is number 10, so this clears bit 10 of word 0 and writes the rest back as
  // it was read.
  data[CAP_TO_INDEX(capability)].inheritable &= ~CAP_TO_MASK(capability);
  return syscall(SYS_capset, &header, data) == 0;
}

// The steps between fork and exec: only system calls.
constexpr char kListenPid[] = "LISTEN_PID=";

// Never returns: a failed preparation ends the child with 126 and a failed exec with 127, which
// WaitForExit hands to the test as the exit code. _exit is used so that the forked copy of the
// test program runs no exit handlers and flushes no inherited buffers.
[[noreturn]] void BecomeService(int net_ns, const Launch& launch, int out,
                                int err, const char* folder, char** argv,
                                char** envp) {
  if (setns(net_ns, CLONE_NEWNET) != 0) _exit(126);
  if (!launch.read_only_paths.empty()) {
    if (unshare(CLONE_NEWNS) != 0) _exit(126);
    // Where the mounts are shared, the bind mounts below would otherwise propagate back to the
    // namespace the test runs in.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(126);
    }
    for (const std::string& path : launch.read_only_paths) {
      // Two mounts are needed because the kernel ignores MS_RDONLY while creating a bind mount;
      // the remount is what makes it read-only.
      if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, path.c_str(), nullptr,
                MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        _exit(126);
      }
    }
  }
  if (launch.without_bind_capability &&
      (prctl(PR_CAPBSET_DROP, CAP_NET_BIND_SERVICE, 0, 0, 0) != 0 ||
       !DropInheritable(CAP_NET_BIND_SERVICE))) {
    _exit(126);
  }
  // From here on a new descriptor needs a free number below the limit, so a limit too low for the
  // open of /dev/null ends the child with 126.
  const rlimit open_files{launch.open_files, launch.open_files};
  if (launch.open_files != 0 && setrlimit(RLIMIT_NOFILE, &open_files) != 0) {
    _exit(126);
  }
  const int null = open("/dev/null", O_RDONLY);
  // dup2 leaves close-on-exec clear on the copy, so descriptors 1 and 2 survive the exec while the
  // O_CLOEXEC originals close.
  if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
      chdir(folder) != 0) {
    _exit(126);
  }
  if (launch.passed_socket >= 0) {
    // LISTEN_PID's value was reserved as ten blanks; the pid is known only
    // now. Written without leading zeros, which would read as octal.
    for (char** entry = envp; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, kListenPid, sizeof kListenPid - 1) != 0) {
        continue;
      }
      char digits[16];
      int count = 0;
      // Digits come out lowest first and are copied back in reverse: pid 4071 is stored as 1, 7,
      // 0, 4 and written as "4071". The largest pid_t has ten digits, so the ten reserved blanks
      // always suffice, and the terminator cuts off those left over.
      for (pid_t pid = getpid(); pid > 0; pid /= 10) {
        digits[count++] = static_cast<char>('0' + pid % 10);
      }
      char* value = *entry + sizeof kListenPid - 1;
      while (count > 0) *value++ = digits[--count];
      *value = '\0';
    }
    const int passed = 3;  // SD_LISTEN_FDS_START
    // dup2 onto the same number does nothing and would leave a close-on-exec flag set, so in that
    // case the flag is cleared by hand.
    if (launch.passed_socket == passed
            ? fcntl(passed, F_SETFD, 0) != 0
            : dup2(launch.passed_socket, passed) < 0) {
      _exit(126);
    }
  }
  // Default actions and an empty mask, as a service manager starts a service.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // exec resets caught signals but keeps ignored ones ignored, and it keeps the mask too, so both
  // are reset here. The calls for SIGKILL and SIGSTOP fail, which does no harm.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, envp);
  _exit(127);
}

// Every test of a program that links the harness makes network namespaces,
// which only root may do: without root each is skipped before it starts (a
// skip reported as a test starts keeps its body from running), not failed.
class SkipWithoutRoot : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& /*test*/) override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "end-to-end tests need root (network namespaces)";
    }
  }
};

// gtest owns its listeners.
[[maybe_unused]] const bool kSkipsWithoutRoot = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipWithoutRoot);
  // The value is a by-product: initializing the constant registers the listener before any test
  // runs.
  return true;
}();

}  // namespace

ServiceHarness::ServiceHarness() : ServiceHarness(Options{}) {}

ServiceHarness::ServiceHarness(Options options)
    : options_(std::move(options)),
      folder_(MakeFolder()),
      binary_folder_(options_.subfolder.empty()
                         ? folder_
                         : folder_ + "/" + options_.subfolder),
      syslog_(folder_ + "/syslog.sock"),
      notify_(folder_ + "/notify.sock") {
  fs::create_directories(binary_folder_);
  fs::create_directories(UnitDir());
  fs::copy_file(VELA_SERVICE_BINARY, BinaryPath());
  fs::permissions(BinaryPath(), fs::perms(0755));
}

// The child is reaped before its folder is removed, so it can no longer write there. The
// error_code overload keeps a failed removal from throwing out of the destructor.
ServiceHarness::~ServiceHarness() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string ServiceHarness::BinaryPath() const {
  return binary_folder_ + "/" + options_.binary_name;
}

std::string ServiceHarness::UnitDir() const { return folder_ + "/units"; }

// Builds the environment in layers, later ones replacing earlier ones: the caller's variables,
// minus those erased, then the harness's own, then the launch's. A launch can therefore override
// even VELASMS_UNIT_DIR.
std::vector<std::string> ServiceHarness::Environment(
    const Launch& launch) const {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Splits at the first '=', so "A=b=c" becomes A with the value "b=c".
    const size_t equals = text.find('=');
    if (equals != std::string::npos) {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  // The test decides what the service sees of the panel and of the manager;
  // a proxy from the caller's environment could not be reached in the
  // test's network namespace anyway.
  for (const char* name :
       {"NOTIFY_SOCKET", "VELASMS_PANEL_HOST", "VELASMS_PANEL_TIMEOUT",
        "VELASMS_PANEL_CONNECT_TIMEOUT", "VELASMS_WSDL_CACHE_SECONDS",
        "VELASMS_PANEL_MAX_EXCHANGES", "http_proxy", "https_proxy", "all_proxy",
        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY",
        "LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES"}) {
    variables.erase(name);
  }
  variables["VELASMS_UNIT_DIR"] = UnitDir();
  variables["VELASMS_SYSLOG_SOCKET"] = syslog_.Path();
  if (options_.play_service_manager)
    variables["NOTIFY_SOCKET"] = notify_.Path();
  if (launch.passed_socket >= 0) {
    variables["LISTEN_FDS"] = "1";
    variables["LISTEN_PID"] = std::string(10, ' ');  // filled in by the child
  }
  for (const auto& [name, value] : launch.environment) variables[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : variables)
    result.push_back(name + "=" + value);
  return result;
}

// All strings and pointer arrays are built before the fork, because the child should not allocate
// memory between fork and exec.
void ServiceHarness::Start(const Launch& launch) {
  ASSERT_LT(pid_, 0) << "the service is running already";
  std::vector<std::string> arguments = {BinaryPath()};
  arguments.insert(arguments.end(), launch.arguments.begin(),
                   launch.arguments.end());
  std::vector<std::string> environment = Environment(launch);
  std::vector<char*> argv, envp;
  // The pointers refer to the strings' own buffers, so neither vector may change from here to the
  // fork.
  for (std::string& a : arguments) argv.push_back(a.data());
  for (std::string& e : environment) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // Truncating means Stdout and Stderr show the latest launch only.
  const UniqueFd out(open((folder_ + "/stdout.txt").c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const UniqueFd err(open((folder_ + "/stderr.txt").c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  pid_ = fork();
  if (pid_ == 0) {
    BecomeService(namespace_.Descriptor(), launch, out.Get(), err.Get(),
                  folder_.c_str(), argv.data(), envp.data());
  }
  ASSERT_GT(pid_, 0) << "fork: " << std::strerror(errno);
}

void ServiceHarness::Signal(int signal_number) const {
  // This check must come first: kill with pid -1 would signal every process the test is permitted
  // to reach.
  ASSERT_GT(pid_, 0);
  ASSERT_EQ(kill(pid_, signal_number), 0) << std::strerror(errno);
}

int ServiceHarness::WaitForExit() {
  if (pid_ <= 0) {
    ADD_FAILURE() << "no service running";
    return -1;
  }
  int status = 0;
  const bool ended =
      Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!ended) {
    ADD_FAILURE() << "the service did not end";
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // Allows another Start, and keeps the destructor from signalling a pid the system may have given
  // to another process.
  pid_ = -1;
  // A service that overran the deadline yields -1, even if it exited by itself just before the
  // SIGKILL.
  if (ended && WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    ADD_FAILURE() << "killed by signal " << WTERMSIG(status);
  return -1;
}

Finished ServiceHarness::Run(const Launch& launch) {
  Start(launch);
  const int exit_code = WaitForExit();
  return {exit_code, Stdout(), Stderr()};
}

std::string ServiceHarness::Stdout() const {
  return ReadFile(folder_ + "/stdout.txt");
}

std::string ServiceHarness::Stderr() const {
  return ReadFile(folder_ + "/stderr.txt");
}

bool ServiceHarness::WaitForStderr(std::string_view text) const {
  return Eventually([&] { return Stderr().find(text) != std::string::npos; });
}

std::vector<std::string> ServiceHarness::NotifyMessages() const {
  std::vector<std::string> reports;
  for (std::string& message : notify_.Received()) {
    if (!StatusOf(message).empty()) reports.push_back(std::move(message));
  }
  return reports;
}

std::vector<std::string> ServiceHarness::Statuses() const {
  std::vector<std::string> states;
  for (const std::string& message : notify_.Received()) {
    std::string state = StatusOf(message);
    // Only "running" is collapsed, and only against the last state kept: running, running,
    // stopping gives running, stopping.
    if (state.empty()) continue;  // a request for stop time, say
    // A running report after a running report only refreshes its counters.
    const bool refresh =
        state == "running" && !states.empty() && states.back() == state;
    if (!refresh) states.push_back(std::move(state));
  }
  return states;
}

bool ServiceHarness::WaitForNotify(std::string_view message) const {
  return notify_.WaitFor(0, [&](const std::string& m) { return m == message; })
      .has_value();
}

bool ServiceHarness::WaitForStatus(std::string_view state) {
  const std::optional<size_t> found = notify_.WaitFor(
      status_cursor_,
      [&](const std::string& m) { return StatusOf(m) == state; });
  if (!found) return false;
  // The next search starts after this report, so calls must follow the order of the reports: any
  // skipped on the way are not looked at again. A timeout leaves the cursor where it was.
  status_cursor_ = *found + 1;
  return true;
}

std::optional<std::string> ServiceHarness::WaitForSyslog(
    std::string_view text) const {
  const std::optional<size_t> found = syslog_.WaitFor(
      0,
      [&](const std::string& m) { return m.find(text) != std::string::npos; });
  if (!found) return std::nullopt;
  // The index is applied to a fresh copy of the entries, which relies on the collector only
  // appending.
  return syslog_.Received()[*found];
}

std::vector<std::string> ServiceHarness::SyslogEntries(
    std::string_view priority) const {
  std::vector<std::string> entries;
  for (std::string& entry : syslog_.Received()) {
    // A syslog priority is facility times 8 plus severity: daemon is 3, so an error is 3 * 8 + 3 =
    // 27 and a warning 28.
    if (entry.starts_with(priority)) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> ServiceHarness::LogMessages() const {
  std::vector<fs::path> files;
  std::error_code error;
  // With the error_code overload a missing log folder gives no files, and so no messages, instead
  // of an exception.
  for (const auto& entry : fs::directory_iterator(LogFolder(), error)) {
    files.push_back(entry.path());
  }
  // Days in the order they were written (names do not sort by date).
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) {
              return fs::last_write_time(a) < fs::last_write_time(b);
            });
  std::vector<std::string> messages;
  for (const fs::path& file : files) {
    std::istringstream lines(ReadFile(file));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line == std::string(64, '-')) continue;
      // Cuts at the last " at ", since a message may contain one itself: "Could not determine tag
      // type at offset 1 0 at <date> <time>" keeps its "at offset 1 0". A line without " at "
      // stays whole.
      messages.push_back(line.substr(0, line.rfind(" at ")));
    }
  }
  return messages;
}

bool ServiceHarness::WaitForLog(std::string_view message) const {
  return Eventually([&] {
    const std::vector<std::string> messages = LogMessages();
    return std::find(messages.begin(), messages.end(), message) !=
           messages.end();
  });
}

std::optional<int32_t> ServiceHarness::RelayRequest(
    std::string_view request) const {
  const UniqueFd s = namespace_.Socket(AF_INET, SOCK_STREAM);
  if (!ConnectToLoopback(s, kRelayPort)) return std::nullopt;
  return ExchangeRequest(s.Get(), request);
}

UniqueFd ServiceHarness::ConnectToRelay() const {
  UniqueFd s = namespace_.Socket(AF_INET, SOCK_STREAM);
  if (!ConnectToLoopback(s, kRelayPort)) return UniqueFd();
  return s;
}

bool ServiceHarness::RelayListening() const {
  // The temporary socket closes at once, so the service sees a client that connects and leaves
  // without a request.
  return ConnectToLoopback(namespace_.Socket(AF_INET, SOCK_STREAM), kRelayPort);
}

// The port stays taken for as long as the caller holds the returned descriptor.
UniqueFd ServiceHarness::TakePort818() const {
  UniqueFd s = namespace_.Socket(AF_INET, SOCK_STREAM);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kRelayPort);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&address),
           sizeof address) != 0 ||
      listen(s.Get(), 1) != 0) {
    ADD_FAILURE() << "taking port 818: " << std::strerror(errno);
  }
  return s;
}

}  // namespace vela::testing
