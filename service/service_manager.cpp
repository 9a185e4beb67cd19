/*
 * Registers a service by writing its unit file into a systemd unit directory and linking it from
 * the wants directory, which makes it start automatically. The directory is opened once and the
 * unit, the wants directory and the link are all reached through that descriptor. Creating goes
 * from the Log folder to the unit and then the link, and a failure once the unit file has been
 * created removes that file again.
 */
#include "service/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "service/system_error.h"
#include "service/unit_file.h"

namespace vela::service {
namespace {

constexpr const char* kWantsDir = "multi-user.target.wants";

class UnitDirectory final : public ServiceManager {
 public:
  explicit UnitDirectory(const std::string& unit_dir) {
    char resolved[PATH_MAX];
    // Gives the absolute path that the link's target is built from, and fails when the directory
    // does not exist.
    if (realpath(unit_dir.c_str(), resolved) == nullptr) {
      throw SystemError(errno);
    }
    path_ = resolved;
    dir_fd_ = open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) throw SystemError(errno);
    // An O_PATH descriptor opens without checking for write permission, so that is checked here,
    // before any change is tried.
    if (access(path_.c_str(), W_OK | X_OK) != 0) {
      // The code is saved because close may change errno. The destructor does not run for a
      // constructor that throws, so the descriptor is closed by hand.
      const int code = errno;
      close(dir_fd_);
      throw SystemError(code);
    }
  }

  ~UnitDirectory() override { close(dir_fd_); }

  void CreateService(const ServiceRegistration& registration) override {
    const std::string text =
        UnitFileText(registration.display_name, registration.executable_path);
    const std::string unit = registration.name + ".service";
    // The unit mounts the Log folder read-write, which fails for a missing
    // one; the service recreates it only once it runs.
    const std::string log_folder = LogFolderOf(registration.executable_path);
    if (mkdir(log_folder.c_str(), 0750) != 0 && errno != EEXIST) {
      throw SystemError(errno);
    }
    WriteNewFile(unit, text);
    if (mkdirat(dir_fd_, kWantsDir, 0755) != 0 && errno != EEXIST) {
      Undo(unit, errno);
    }
    // An absolute target, as systemctl writes it: the link keeps working
    // wherever it is read from.
    const std::string link = std::string(kWantsDir) + "/" + unit;
    if (symlinkat((path_ + "/" + unit).c_str(), dir_fd_, link.c_str()) != 0) {
      Undo(unit, errno);
    }
  }

  void DeleteService(std::string_view name) override {
    const std::string unit = std::string(name) + ".service";
    // The unit file goes first: when it is missing, ENOENT reports an unregistered service. A
    // missing link is accepted below, since the goal is reached anyway.
    if (unlinkat(dir_fd_, unit.c_str(), 0) != 0) throw SystemError(errno);
    const std::string link = std::string(kWantsDir) + "/" + unit;
    if (unlinkat(dir_fd_, link.c_str(), 0) != 0 && errno != ENOENT) {
      throw SystemError(errno);
    }
  }

 private:
  // Creates UNIT exclusively: an existing one means "registered already".
  void WriteNewFile(const std::string& unit, const std::string& text) {
    const int fd = openat(dir_fd_, unit.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemError(errno);
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 sets no errno, so EIO is reported for it.
        const int code = n < 0 ? errno : EIO;
        close(fd);
        Undo(unit, code);
      }
      written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (close(fd) != 0) Undo(unit, errno);
  }

  // The code arrives by value, so a failing unlinkat cannot replace the error that is reported.
  [[noreturn]] void Undo(const std::string& unit, int code) {
    unlinkat(dir_fd_, unit.c_str(), 0);
    throw SystemError(code);
  }

  std::string path_;
  int dir_fd_ = -1;
};

}  // namespace

std::unique_ptr<ServiceManager> OpenUnitDirectory(const std::string& unit_dir) {
  return std::make_unique<UnitDirectory>(unit_dir);
}

}  // namespace vela::service
