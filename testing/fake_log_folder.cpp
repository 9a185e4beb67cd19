/*
 * Passes each call on to the real log::SystemLogFolder unless a fault set by the test stops it.
 * Calls ask Fails first, then the read-only flag or the room left where these apply, and report
 * failure through the return value and errno. Close alone does its work before it asks.
 */
#include "testing/fake_log_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace vela::testing {
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string FolderOf(const std::string& path) {
  // "logs/a.log" gives "logs/". Without a slash, npos + 1 wraps to 0 and the result is empty.
  return path.substr(0, path.rfind('/') + 1);
}

// A failed call of the kind the real one returns.
UniqueFd Refused(int error) {
  errno = error;
  return UniqueFd();
}

}  // namespace

bool FakeLogFolder::Fails(Call call) {
  Fault& fault = faults_[static_cast<size_t>(call)];
  // An unset times is not equal to 0, so it fails without end; times = 2 fails two calls and lets
  // the third through.
  if (fault.error == 0 || fault.times == 0) return false;
  if (fault.times) --*fault.times;
  errno = fault.error;
  return true;
}

bool FakeLogFolder::MakeFolder(const std::string& path, mode_t mode) {
  if (Fails(Call::kMakeFolder)) return false;
  if (read_only_) {
    errno = Exists(path) ? EEXIST : EROFS;
    return false;
  }
  return log::SystemLogFolder().MakeFolder(path, mode);
}

UniqueFd FakeLogFolder::OpenToAppend(const std::string& path) {
  if (Fails(Call::kOpenToAppend)) return UniqueFd();
  if (read_only_) return Refused(Exists(path) ? EROFS : ENOENT);
  return log::SystemLogFolder().OpenToAppend(path);
}

UniqueFd FakeLogFolder::CreateToAppend(const std::string& path, mode_t mode) {
  if (Fails(Call::kCreateToAppend)) return UniqueFd();
  if (read_only_) {
    if (!Exists(FolderOf(path))) return Refused(ENOENT);
    return Refused(Exists(path) ? EEXIST : EROFS);
  }
  return log::SystemLogFolder().CreateToAppend(path, mode);
}

bool FakeLogFolder::TryLock(int fd) {
  return !Fails(Call::kTryLock) && log::SystemLogFolder().TryLock(fd);
}

off_t FakeLogFolder::Size(int fd) {
  return Fails(Call::kSize) ? -1 : log::SystemLogFolder().Size(fd);
}

ssize_t FakeLogFolder::Write(int fd, std::string_view bytes) {
  if (Fails(Call::kWrite)) return -1;
  if (room_ && *room_ == 0 && !bytes.empty()) {
    errno = ENOSPC;
    return -1;
  }
  // With room for 10, a write of 25 bytes is cut to 10; if all are written, the room is 0 and the
  // next write that is not empty gets ENOSPC.
  if (room_) bytes = bytes.substr(0, static_cast<size_t>(*room_));
  const ssize_t written = log::SystemLogFolder().Write(fd, bytes);
  if (room_ && written > 0) *room_ -= written;
  return written;
}

bool FakeLogFolder::Truncate(int fd, off_t size) {
  if (Fails(Call::kTruncate)) return false;
  // Asks the system directly, so a fault set for kSize neither applies nor is used up here.
  // Cutting 100 bytes to 40 gives 60 back.
  const off_t before = log::SystemLogFolder().Size(fd);
  if (!log::SystemLogFolder().Truncate(fd, size)) return false;
  if (room_ && before > size) *room_ += before - size;
  return true;
}

bool FakeLogFolder::Close(UniqueFd fd) {
  const bool closed = log::SystemLogFolder().Close(std::move(fd));
  // Fails comes after the real close, which could otherwise overwrite the errno it sets, and first
  // in the condition, so a fault is counted even when the close failed.
  return !Fails(Call::kClose) && closed;
}

}  // namespace vela::testing
