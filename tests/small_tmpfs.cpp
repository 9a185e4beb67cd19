/*
 * Caps the space of a folder by mounting a small tmpfs over it for the life of one object. Fill
 * and Unfill meet on the same file name, and SetReadOnly remounts with the option string built at
 * construction.
 */
#include "tests/small_tmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace vela::testing {

SmallTmpfs::SmallTmpfs(std::string folder, size_t bytes)
    : folder_(std::move(folder)),
      options_("size=" + std::to_string(bytes) + ",mode=0750") {
  mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     options_.c_str()) == 0;
  if (!mounted_) error_ = std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::Fill() {
  const std::string path = folder_ + "/filler";
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(512, 'f');
  ssize_t written = 0;
  do {
    written = ::write(fd, block.data(), block.size());
  } while (written > 0);
  // Read before close, which may overwrite errno; an end for another reason does not count as
  // full.
  const bool full = written < 0 && errno == ENOSPC;
  ::close(fd);
  return full;
}

void SmallTmpfs::Unfill() { ::unlink((folder_ + "/filler").c_str()); }

bool SmallTmpfs::SetReadOnly(bool read_only) {
  // A remount replaces the flags, so nosuid and nodev must be repeated.
  const unsigned long flags =
      MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
  return ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options_.c_str()) ==
         0;
}

}  // namespace vela::testing
