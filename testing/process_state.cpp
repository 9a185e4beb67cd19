/*
 * Inspects the running process through /proc, listing its sockets and counting its threads, and
 * probes for IPv6 on loopback. Each result is a snapshot that other threads can outdate at once.
 */
#include "testing/process_state.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/unique_fd.h"
#include "testing/eventually.h"

namespace vela::testing {
namespace {

bool TaskListed(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid);
  return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

std::map<int, std::string> OpenSockets() {
  std::map<int, std::string> sockets;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) {
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    // "." and ".." are no symbolic links, so readlink fails and stoi below sees only numbers. It
    // adds no terminator either; the zeroed last byte of target does.
    if (::readlink(path.c_str(), target, sizeof target - 1) <= 0) continue;
    const std::string text = target;
    if (text.starts_with("socket:") || text.starts_with("anon_inode:")) {
      sockets[std::stoi(entry->d_name)] = text;
    }
  }
  ::closedir(dir);
  return sockets;
}

// Counts the calling thread too, so a process with no other thread gives 1.
size_t ThreadCount() {
  size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

// A joined thread can stay listed in /proc for a moment, hence the wait.
void StartSanitizerHelpers() {
  pid_t tid = 0;
  std::thread([&tid] { tid = ::gettid(); }).join();
  ASSERT_TRUE(Eventually([tid] { return !TaskListed(tid); }));
}

// A socket alone proves little, as the kernel may know IPv6 while ::1 is not assigned; then bind
// fails. Port 0 avoids a clash with a port in use.
bool HasIpv6Loopback() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return fd.Valid() && ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address),
                              sizeof address) == 0;
}

}  // namespace vela::testing
