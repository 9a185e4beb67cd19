/*
 * Boots systemd in namespaces of its own and runs shell commands there or on the host. Commands go
 * through RunArgv, which feeds the input, collects the output until end of file or the deadline,
 * and reaps the child. Boot starts unshare, finds the container's first process as its child, and
 * polls systemctl until the manager is up. From then on the Container object owns both pids and
 * the folder, and its destructor undoes them in order.
 */
#include "tests/systemd/container.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace vela::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts ARGV with its stdin and stdout+stderr on pipes; returns its pid.
pid_t Spawn(const std::vector<std::string>& argv, int& to_child,
            int& from_child) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the pipe ends out of the new program; the dup2 copies on 0, 1 and 2 do not
  // inherit the flag and stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // Should the test die, unshare dies too, and with it (--kill-child)
    // the container.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the test; 127 is the shell's code for a command not found.
    _exit(127);
  }
  // The parent must drop the child's ends: while it held out[1] itself, reading from_child would
  // never reach end of file.
  close(in[0]);
  close(out[1]);
  to_child = in[1];
  from_child = out[0];
  return pid;
}

Outcome RunArgv(const std::vector<std::string>& argv, std::string_view input,
                std::chrono::seconds timeout) {
  int to_child = -1;
  int from_child = -1;
  const pid_t pid = Spawn(argv, to_child, from_child);
  if (pid < 0) return {-1, "cannot start " + argv[0]};
  // The input goes first, whole: the commands given any read it all before
  // they print much, and one that stops reading ends at its time-out.
  signal(SIGPIPE, SIG_IGN);
  for (size_t done = 0; done < input.size();) {
    const ssize_t n = write(to_child, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Gives the child end of file on its stdin; a command that reads to the end would otherwise wait
  // for more.
  close(to_child);
  Outcome outcome;
  const Clock::time_point deadline = Clock::now() + timeout;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{from_child, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
      break;
    // Nothing to read: poll was interrupted or ran out of time. The top of the loop works out the
    // time left and decides.
    if (p.revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(from_child, buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  close(from_child);
  if (timed_out) {
    kill(pid, SIGKILL);
    outcome.output +=
        "\n(killed after " + std::to_string(timeout.count()) + " s)";
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a time-out or death by a signal; otherwise it is the child's own code, so "exit
  // 3" gives 3.
  outcome.exit_code =
      !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// A file that cannot be opened reads as empty text, which Boot takes as "no children yet" or "no
// log".
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The cgroups boot_container.sh made, deepest first, once empty.
void RemoveCgroups(const std::string& name) {
  std::error_code ignored;
  // A cgroup cannot be removed while processes remain in it, and killed ones take a moment to go.
  // 50 tries 100 ms apart allow about five seconds, then it gives up silently.
  for (int attempt = 0; attempt < 50; ++attempt) {
    bool left = false;
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(
             "/sys/fs/cgroup", fs::directory_options::skip_permission_denied,
             ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_symlink(ignored) || !it->is_directory(ignored)) {
        it.disable_recursion_pending();
        continue;
      }
      // The search goes on after a match, as the name may occur in several places; the matched
      // tree itself is walked below.
      if (it->path().filename() == name) {
        found.push_back(it->path());
        it.disable_recursion_pending();
      }
    }
    for (const fs::path& top : found) {
      std::vector<fs::path> dirs{top};
      for (auto it = fs::recursive_directory_iterator(top, ignored);
           it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored)) dirs.push_back(it->path());
      }
      // Children sort after their parents; remove them first.
      for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
        // rmdir on purpose: the kernel's control files cannot be deleted singly and vanish with
        // their folder. One already gone counts as removed.
        if (rmdir(d->c_str()) != 0 && errno != ENOENT) left = true;
      }
    }
    if (!left) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

Outcome RunOnHost(const std::string& shell_command, std::string_view input,
                  std::chrono::seconds timeout) {
  return RunArgv({"/bin/bash", "-c", shell_command}, input, timeout);
}

std::unique_ptr<Container> Container::Boot(const std::string& boot_script,
                                           std::chrono::seconds boot_timeout,
                                           std::string& why_not) {
  if (geteuid() != 0) {
    why_not = "needs root (it boots systemd in private namespaces)";
    return nullptr;
  }
  // The tab and line break make the whole name match. A file system built as a module is listed
  // only once loaded, hence the modprobe before giving up.
  if (ReadFile("/proc/filesystems").find("\toverlay\n") == std::string::npos &&
      RunOnHost("modprobe overlay", {}, std::chrono::seconds(10)).exit_code !=
          0) {
    why_not = "this kernel has no overlayfs";
    return nullptr;
  }
  if (access("/lib/systemd/systemd", X_OK) != 0) {
    why_not = "systemd is not installed (/lib/systemd/systemd)";
    return nullptr;
  }
  std::string folder =
      (fs::temp_directory_path() / "vela-systemd-XXXXXX").string();
  // mkdtemp replaces the X's in place, so folder holds the real name from here on. Its last part
  // is also the cgroup name that the destructor looks for.
  if (mkdtemp(folder.data()) == nullptr) {
    why_not = "cannot make a temporary folder";
    return nullptr;
  }
  // systemd's own output goes to a file: a pipe nobody reads would stall
  // it once full.
  const std::string boot_log = folder + ".log";
  int to_child = -1;
  int from_child = -1;
  // The paths are passed as $0, $1 and $2, so they need no quoting. exec turns the shell into
  // unshare, which makes unshare_pid the direct parent of the container's first process.
  const pid_t unshare_pid = Spawn(
      {"/bin/bash", "-c",
       "exec unshare --pid --fork --mount --net --kill-child \"$0\" \"$1\" "
       ">\"$2\" 2>&1 </dev/null",
       boot_script, folder, boot_log},
      to_child, from_child);
  close(to_child);
  close(from_child);
  pid_t init_pid = -1;
  const Clock::time_point deadline = Clock::now() + boot_timeout;
  while (init_pid < 0 && Clock::now() < deadline) {
    // The kernel lists the children by their pids as the host sees them, which is what kill and
    // nsenter need later.
    const std::string children =
        ReadFile("/proc/" + std::to_string(unshare_pid) + "/task/" +
                 std::to_string(unshare_pid) + "/children");
    if (!children.empty()) {
      init_pid = std::atoi(children.c_str());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::unique_ptr<Container> container(
      init_pid > 0 ? new Container(unshare_pid, init_pid, folder) : nullptr);
  std::string failure;
  if (container) {
    // "offline" or no bus until the manager listens; then --wait waits for
    // the start-up jobs.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(
          deadline - Clock::now());
      // At least one second: 0.4 s left truncates to 0, and timeout takes 0 as no limit at all.
      const Outcome up =
          container->Run("systemctl is-system-running --wait", {},
                         std::max(left, std::chrono::seconds(1)));
      // Judged by the text, not the exit code, which is non-zero for "degraded": some unit failed,
      // but the manager is up and takes commands.
      if (up.output.starts_with("running") ||
          up.output.starts_with("degraded")) {
        std::filesystem::remove(boot_log);
        return container;
      }
      // Overwritten on each try, so why_not carries only the last answer, followed by the boot
      // log.
      failure = up.output;
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  failure += ReadFile(boot_log);
  std::filesystem::remove(boot_log);
  why_not = "systemd did not boot within " +
            std::to_string(boot_timeout.count()) + " s: " + failure;
  for (char& c : why_not) {
    if (c == '\n') c = ' ';
  }
  if (container) return nullptr;  // the destructor cleaned up
  // No Container was made, so its destructor's work is done by hand here.
  kill(unshare_pid, SIGKILL);
  waitpid(unshare_pid, nullptr, 0);
  std::error_code ignored;
  fs::remove(folder, ignored);
  return nullptr;
}

// The order matters. Killing the first process of a pid namespace makes the kernel kill the rest;
// unshare then ends and is reaped, and only after that can the cgroups become empty and be
// removed.
Container::~Container() {
  kill(init_pid_, SIGKILL);
  waitpid(unshare_pid_, nullptr, 0);
  RemoveCgroups(fs::path(folder_).filename().string());
  std::error_code ignored;
  fs::remove(folder_, ignored);
}

// Enters the container's namespaces, root and working directory through its first process. With a
// time-out of 30 s the inner limit strikes at 30 and the outer one at 32, so the inner normally
// comes first.
Outcome Container::Run(const std::string& shell_command, std::string_view input,
                       std::chrono::seconds timeout) const {
  // The inner time-out ends what runs inside; nsenter's own kill would
  // leave its child in the container's pid namespace running.
  return RunArgv(
      {"nsenter", "--target", std::to_string(init_pid_), "--all", "--root",
       "--wd", "timeout", "-s", "KILL", std::to_string(timeout.count()),
       "/bin/bash", "-c", shell_command},
      input, timeout + std::chrono::seconds(2));
}

}  // namespace vela::testing
