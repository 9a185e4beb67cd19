#include "log/daily_log.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/exception.h"
#include "base/unique_fd.h"
#include "base/utf.h"
#include "calendar/qen_shamsi_date.h"

namespace vela::log {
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

// Opens PATH for appending (what the file holds is never touched), creating
// it with kFileMode when missing. Invalid, with errno set, on failure.
UniqueFd OpenDayFile(LogFolder& disk, const std::string& path) {
  UniqueFd fd = disk.OpenToAppend(path);
  if (fd.Valid() || errno != ENOENT) return fd;
  fd = disk.CreateToAppend(path, kFileMode);
  // Another process created it just now.
  if (!fd.Valid() && errno == EEXIST) fd = disk.OpenToAppend(path);
  return fd;
}

// The open day's file, locked; closed on every way out.
class LogFile {
 public:
  LogFile(LogFolder& disk, std::string path)
      : disk_(disk), path_(std::move(path)), fd_(OpenDayFile(disk_, path_)) {
    if (!fd_.Valid()) throw FileError(errno, path_);
    if (!disk_.TryLock(fd_.Get())) throw FileError(errno, path_);
  }

  // Appends BYTES whole or not at all: on a failure the file is cut back to
  // where they began, so that a full disk leaves no half entry for the next
  // one to be glued onto.
  void Write(std::string_view bytes) {
    const off_t before = disk_.Size(fd_.Get());
    if (before < 0) throw FileError(errno, path_);
    while (!bytes.empty()) {
      const ssize_t written = disk_.Write(fd_.Get(), bytes);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A regular file that takes nothing has no room left.
        const int error = written < 0 ? errno : ENOSPC;
        // Best effort: what stays of the entry cannot be reported better.
        disk_.Truncate(fd_.Get(), before);
        throw FileError(error, path_);
      }
      bytes.remove_prefix(static_cast<size_t>(written));
    }
  }

  void Close() {
    if (!disk_.Close(std::move(fd_)) && errno != EINTR) {
      throw FileError(errno, path_);
    }
  }

 private:
  LogFolder& disk_;
  std::string path_;
  UniqueFd fd_;
};

std::string TimeOfDay(const LocalTime& now) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute,
                now.second);
  return text;
}

}  // namespace

DailyLog::DailyLog(std::string executable_folder, const Clock& clock,
                   LogFolder& disk)
    : folder_(std::move(executable_folder) + "Log"),
      clock_(clock),
      disk_(disk) {}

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
  disk_.MakeFolder(folder_, kFolderMode);
  LogFile file(disk_, FilePathFor(date));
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

}  // namespace vela::log
