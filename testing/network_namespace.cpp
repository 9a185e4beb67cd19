#include "testing/network_namespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace vela::testing {
namespace {

void BringLoopbackUp() {
  const UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (ioctl(s.Get(), SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags |= IFF_UP;
    ioctl(s.Get(), SIOCSIFFLAGS, &request);
  }
}

}  // namespace

NetworkNamespace::NetworkNamespace() {
  // Namespaces belong to threads: a passing thread creates it and leaves a
  // descriptor behind that keeps it alive.
  int error = 0;
  std::thread maker([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      error = errno;
      return;
    }
    BringLoopbackUp();
    fd_.Reset(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  });
  maker.join();
  // A fixture made for a test skipped without root still gets here.
  if ((error != 0 || !fd_.Valid()) && !::testing::Test::IsSkipped()) {
    ADD_FAILURE() << "network namespace: " << std::strerror(error)
                  << " (the end-to-end tests need root)";
  }
}

UniqueFd NetworkNamespace::Socket(int domain, int type) const {
  UniqueFd made;
  std::thread maker([&] {
    if (setns(fd_.Get(), CLONE_NEWNET) == 0) {
      made.Reset(socket(domain, type | SOCK_CLOEXEC, 0));
    }
  });
  maker.join();
  return made;
}

}  // namespace vela::testing
