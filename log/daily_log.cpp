#include "log/daily_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/exception.h"
#include "base/utf.h"
#include "calendar/qen_shamsi_date.h"

namespace vela {
namespace {

// Serialises whole ADDLOG calls of the process: entries never interleave,
// and no call meets the lock that another of ours holds on the day's file.
std::mutex log_mutex;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kSeparator =
    "----------------------------------------------------------------";
static_assert(kSeparator.size() == 64);

EInOutError CodedError(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EEXIST:
      return EInOutError("Invalid file name - " + path, 3);
    case EMFILE:
    case ENFILE:
      return EInOutError("Too many open files", 4);
    case EACCES:
    case EPERM:
    case EROFS:
      return EInOutError("File access denied", 5);
    case EWOULDBLOCK:
      // Another process holds the file: the sharing violation.
      error = 32;
      break;
    case ENOSPC:
    case EDQUOT:
      error = 112;
      break;
    default:
      break;
  }
  return EInOutError("I/O error " + std::to_string(error), error);
}

ELogWriteError FileError(int error, const std::string& path) {
  return ELogWriteError(CodedError(error, path), path,
                        std::system_category().message(error));
}

// Entries quote what clients and the panel sent: only the service's user and
// group may read them, whatever the umask.
constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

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

// Opens PATH for appending (O_APPEND without O_TRUNC: what the file holds is
// never touched), creating it with kFileMode when missing. -1 with errno set
// on failure.
int OpenDayFile(const std::string& path) {
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC;
  int fd = ::open(path.c_str(), kAppend);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = ::open(path.c_str(), kAppend | O_CREAT | O_EXCL, kFileMode);
  if (fd >= 0) {
    GiveToFolderOwner(fd, path);
    ::fchmod(fd, kFileMode);
  } else if (errno == EEXIST) {
    // Another process created it just now.
    fd = ::open(path.c_str(), kAppend);
  }
  return fd;
}

// The open day's file; closed on every way out.
class LogFile {
 public:
  explicit LogFile(std::string path) : path_(std::move(path)) {
    fd_ = OpenDayFile(path_);
    if (fd_ < 0) throw FileError(errno, path_);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd_);
      throw FileError(error, path_);
    }
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Appends BYTES whole or not at all: on a failure the file is cut back to
  // where they began, so that a full disk leaves no half entry for the next
  // one to be glued onto.
  void Write(std::string_view bytes) {
    struct stat before {};
    if (::fstat(fd_, &before) != 0) throw FileError(errno, path_);
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A regular file that takes nothing has no room left.
        const int error = written < 0 ? errno : ENOSPC;
        // Best effort: what stays of the entry cannot be reported better.
        [[maybe_unused]] const int cut = ::ftruncate(fd_, before.st_size);
        throw FileError(error, path_);
      }
      bytes.remove_prefix(static_cast<size_t>(written));
    }
  }

  void Close() {
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0 && errno != EINTR) throw FileError(errno, path_);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

std::string TimeOfDay(const LocalTime& now) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute,
                now.second);
  return text;
}

}  // namespace

DailyLog::DailyLog(std::string executable_folder, const Clock& clock)
    : folder_(std::move(executable_folder) + "Log"), clock_(clock) {}

ELogWriteError::ELogWriteError(const EInOutError& error, std::string path,
                               std::string system_text)
    : EInOutError(error.what(), error.Code()),
      path_(std::move(path)),
      system_text_(std::move(system_text)) {}

std::string ELogWriteError::Detail() const {
  return system_text_ + ": " + path_;
}

void DailyLog::ADDLOG(std::string_view msg, bool dt1, bool dt2) const {
  const std::lock_guard<std::mutex> lock(log_mutex);
  // One reading of the clock gives the file, the date and the time: read
  // apart, an entry made at midnight went to the old day's file stamped
  // with the new day's 00:00:00.
  const FixedClock now(clock_.Now());
  calendar::TQenShamsiDate date(now);
  date.ToDay();
  // A folder that cannot be made shows as code 3 when the file is opened.
  if (::mkdir(folder_.c_str(), kFolderMode) == 0) {
    ::chmod(folder_.c_str(), kFolderMode);
  }
  const std::string path = FilePathFor(date);
  LogFile file(path);
  // The file is UTF-8: an ill-formed sequence becomes U+FFFD, as a character
  // outside a code page becomes its replacement character.
  std::string entry = Utf16ToUtf8(Utf8ToUtf16(msg));
  if (dt1) {
    entry += " at ";
    entry += date.ShamsiDate();
    entry += ' ';
    entry += TimeOfDay(now.Now());
  }
  entry += kLineEnd;
  if (dt2) {
    entry += kSeparator;
    entry += kLineEnd;
  }
  file.Write(entry);
  file.Close();
}

std::string DailyLog::FilePathFor(const calendar::TQenShamsiDate& date) const {
  return folder_ + "/VelaSMS-" + std::to_string(date.SYear()) + "-" +
         std::to_string(date.SMonth()) + "-" + std::to_string(date.SDay()) +
         ".txt";
}

}  // namespace vela
