#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "log/log_folder.h"

namespace vela::testing {

// The real file system, under a test's own folder, with the faults of a disk
// that fills up or turns read-only, and of each call on its own: what a
// mount does, without root. Set it up while no entry is being written.
class FakeLogFolder final : public log::LogFolder {
 public:
  enum class Call {
    kMakeFolder,
    kOpenToAppend,
    kCreateToAppend,
    kTryLock,
    kSize,
    kWrite,
    kTruncate,
    kClose,
  };

  // From now on every CALL fails with ERROR (0: works again), or only the
  // next TIMES calls. Close still closes the descriptor.
  void Fail(Call call, int error, std::optional<int> times = std::nullopt) {
    faults_[static_cast<size_t>(call)] = {error, times};
  }

  // The disk takes BYTES more: a write gets what room is left and one that
  // finds none fails with ENOSPC; a cut gives room back. Nothing: no limit.
  void SetRoom(std::optional<off_t> bytes) { room_ = bytes; }

  // Every change to the folder's names and contents fails as on a read-only
  // mount: EROFS, or ENOENT or EEXIST where the system checks those first.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }

  bool MakeFolder(const std::string& path, mode_t mode) override;
  UniqueFd OpenToAppend(const std::string& path) override;
  UniqueFd CreateToAppend(const std::string& path, mode_t mode) override;
  bool TryLock(int fd) override;
  off_t Size(int fd) override;
  ssize_t Write(int fd, std::string_view bytes) override;
  bool Truncate(int fd, off_t size) override;
  bool Close(UniqueFd fd) override;

 private:
  struct Fault {
    int error = 0;
    std::optional<int> times;  // nothing: every call
  };

  // True, with errno set, when CALL is to fail.
  bool Fails(Call call);

  std::array<Fault, 8> faults_{};
  std::optional<off_t> room_;
  bool read_only_ = false;
};

}  // namespace vela::testing
