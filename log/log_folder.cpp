#include "log/log_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vela::log {
namespace {

constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC;

// A day file that root creates (an -INSTALL run, an administrator's
// -CONSOLE run) in a folder that belongs to the service's own account goes to
// that account, so that the service can append to it later the same day.
// Best effort: a file left to root only costs the service that day's entries.
void GiveToFolderOwner(int fd, const std::string& path) {
  struct stat owner {};
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  if (::geteuid() != 0 || ::stat(folder.c_str(), &owner) != 0) return;
  if (owner.st_uid != 0 || owner.st_gid != 0) {
    [[maybe_unused]] const int ignored =
        ::fchown(fd, owner.st_uid, owner.st_gid);
  }
}

class SystemFolder final : public LogFolder {
 public:
  bool MakeFolder(const std::string& path, mode_t mode) override {
    if (::mkdir(path.c_str(), mode) != 0) return false;
    ::chmod(path.c_str(), mode);
    return true;
  }

  UniqueFd OpenToAppend(const std::string& path) override {
    return UniqueFd(::open(path.c_str(), kAppend));
  }

  UniqueFd CreateToAppend(const std::string& path, mode_t mode) override {
    UniqueFd fd(::open(path.c_str(), kAppend | O_CREAT | O_EXCL, mode));
    if (fd.Valid()) {
      GiveToFolderOwner(fd.Get(), path);
      ::fchmod(fd.Get(), mode);
    }
    return fd;
  }

  bool TryLock(int fd) override { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

  off_t Size(int fd) override {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_size : -1;
  }

  ssize_t Write(int fd, std::string_view bytes) override {
    return ::write(fd, bytes.data(), bytes.size());
  }

  bool Truncate(int fd, off_t size) override {
    return ::ftruncate(fd, size) == 0;
  }

  bool Close(UniqueFd fd) override { return ::close(fd.Release()) == 0; }
};

}  // namespace

LogFolder& SystemLogFolder() {
  static SystemFolder folder;
  return folder;
}

}  // namespace vela::log
