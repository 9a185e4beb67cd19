// Preloaded (LD_PRELOAD) into the service by the watchdog test of the
// systemd suite; no part of the product links or installs it. While the
// file VELA_HANG_TRIGGER exists, a call of accept4 never returns: the
// listener hangs as one stuck in the kernel or in a lock would.

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int accept4(int fd, sockaddr* __restrict address,
                       socklen_t* __restrict length, int flags) {
  if (access(VELA_HANG_TRIGGER, F_OK) == 0) {
    for (;;) sleep(3600);
  }
  using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
  static const auto real =
      reinterpret_cast<Accept4>(dlsym(RTLD_NEXT, "accept4"));
  return real(fd, address, length, flags);
}
