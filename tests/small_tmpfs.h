#pragma once

#include <cstddef>
#include <string>

namespace vela::testing {

// A tmpfs of a few KiB mounted over FOLDER (the service's Log folder, say)
// while a test runs; the service, which shares the test's mount namespace,
// sees it at once. Unmounted when it goes. Needs root.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::string folder, size_t bytes = 8 * 1024);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  // False, with the reason in Error(), when it could not be mounted.
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

  // Takes every free byte with a file of its own; true once the disk is
  // full.
  bool Fill();
  // Removes that file again.
  void Unfill();
  // Remounts read-only, or writable again; true on success.
  bool SetReadOnly(bool read_only);

 private:
  std::string folder_;
  std::string options_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace vela::testing
