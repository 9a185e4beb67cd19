#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace vela::log {

// What the daily log does to its folder and the day's files, one call per
// system call it stands for. Tests put a fake here to have a disk fill up
// or turn read-only without mounting anything.
//
// A failed call returns -1, an invalid UniqueFd or false, with errno set as
// the system call sets it. DailyLog makes its calls one at a time.
class LogFolder {
 public:
  virtual ~LogFolder() = default;

  // mkdir(2), then chmod(2) to MODE, whatever the umask, when it made the
  // folder. False when the folder was not made (EEXIST when it is there).
  virtual bool MakeFolder(const std::string& path, mode_t mode) = 0;

  // open(2) of the existing file PATH for appending: O_APPEND, never
  // O_TRUNC. ENOENT when it is missing.
  virtual UniqueFd OpenToAppend(const std::string& path) = 0;

  // open(2) with O_CREAT | O_EXCL of the new file PATH for appending, then
  // fchmod(2) to MODE whatever the umask. A file that root creates in a
  // folder of another account goes to that account (fchown(2), best
  // effort). EEXIST when the file is there.
  virtual UniqueFd CreateToAppend(const std::string& path, mode_t mode) = 0;

  // flock(2) LOCK_EX | LOCK_NB: EWOULDBLOCK while another holds the file.
  virtual bool TryLock(int fd) = 0;

  // The file's size in bytes by fstat(2), or -1.
  virtual off_t Size(int fd) = 0;

  // write(2): the bytes taken (maybe fewer than BYTES), or -1.
  virtual ssize_t Write(int fd, std::string_view bytes) = 0;

  // ftruncate(2).
  virtual bool Truncate(int fd, off_t size) = 0;

  // close(2): FD is closed whatever the result.
  virtual bool Close(UniqueFd fd) = 0;
};

// The real file system. Lives for the process; safe from any thread.
LogFolder& SystemLogFolder();

}  // namespace vela::log
