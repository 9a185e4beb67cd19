// The harness's sockets and namespace: Fd, NetworkNamespace and
// DatagramCollector (declared in service_harness.h).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/service_harness.h"

namespace vela::testing {
namespace {

// Works on the namespace of the calling thread, where a new loopback interface starts out down.
void BringLoopbackUp() {
  const Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  // The flags are read first so that setting IFF_UP keeps the others.
  if (ioctl(s.Get(), SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags |= IFF_UP;
    ioctl(s.Get(), SIOCSIFFLAGS, &request);
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    // Leaves -1 in the source, so its destructor does not close the descriptor now owned here.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

NetworkNamespace::NetworkNamespace() {
  // Namespaces belong to threads: a passing thread creates it and leaves a
  // descriptor behind that keeps it alive.
  int error = 0;
  // unshare moves only the calling thread, so the test's own thread stays in its namespace.
  std::thread maker([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      error = errno;
      return;
    }
    BringLoopbackUp();
    // The path must be thread-self: /proc/self would name the main thread's namespace.
    fd_ = Fd(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  });
  // The join comes before error and fd_ are read, as the thread writes both.
  maker.join();
  // A fixture made for a test skipped without root still gets here.
  if ((error != 0 || !fd_.Valid()) && !::testing::Test::IsSkipped()) {
    ADD_FAILURE() << "network namespace: " << std::strerror(error)
                  << " (the end-to-end tests need root)";
  }
}

// A socket stays in the namespace it was made in, so a short-lived thread enters, creates it and
// ends, and the caller may use it from any thread. The result is not valid when entering or
// creating fails.
Fd NetworkNamespace::Socket(int domain, int type) const {
  Fd made;
  std::thread maker([&] {
    if (setns(fd_.Get(), CLONE_NEWNET) == 0) {
      made = Fd(socket(domain, type | SOCK_CLOEXEC, 0));
    }
  });
  maker.join();
  return made;
}

DatagramCollector::DatagramCollector(std::string path)
    : path_(std::move(path)),
      socket_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      stop_(eventfd(0, EFD_CLOEXEC)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address),
           sizeof address) != 0) {
    ADD_FAILURE() << "bind " << path_ << ": " << std::strerror(errno);
  }
  // Started last, once the descriptors it polls exist and the bind has been tried.
  thread_ = std::thread([this] { Collect(); });
}

DatagramCollector::~DatagramCollector() {
  const uint64_t one = 1;
  // Makes the eventfd readable, which ends the poll in Collect; without it the join would wait
  // forever.
  if (write(stop_.Get(), &one, sizeof one) < 0) ADD_FAILURE() << "eventfd";
  thread_.join();
}

void DatagramCollector::Collect() {
  for (;;) {
    pollfd fds[2] = {{socket_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Checked before draining, so a stop wins over datagrams still queued.
    if (fds[1].revents != 0) return;
    std::lock_guard lock(mutex_);
    DrainLocked();
  }
}

// The caller holds mutex_, since both the collecting thread and Received() drain into the same
// list.
void DatagramCollector::DrainLocked() const {
  std::vector<char> buffer(65536);
  size_t before = received_.size();
  for (;;) {
    const ssize_t n =
        recv(socket_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    // An empty queue ends the loop through MSG_DONTWAIT. A datagram of zero bytes is not an end
    // and is kept as an empty string.
    if (n < 0) break;
    received_.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
  if (received_.size() != before) arrived_.notify_all();
}

std::vector<std::string> DatagramCollector::Received() const {
  // What was sent before now is in the socket's queue at the latest.
  std::lock_guard lock(mutex_);
  DrainLocked();
  return received_;
}

std::optional<size_t> DatagramCollector::WaitFor(
    size_t from, const std::function<bool(const std::string&)>& pred) const {
  // The wait releases the mutex, which lets Collect add datagrams and wake it. The predicate runs
  // with the mutex held, so it must not call Received().
  std::unique_lock lock(mutex_);
  std::optional<size_t> found;
  arrived_.wait_until(lock, std::chrono::steady_clock::now() + kDeadline, [&] {
    for (size_t i = from; i < received_.size(); ++i) {
      if (pred(received_[i])) {
        // The index counts from the start of the whole list, not from the argument, so a caller
        // can go on after a match by passing it plus one.
        found = i;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace vela::testing
