#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/exception.h"
#include "log/log_folder.h"

namespace vela::calendar {
class TQenShamsiDate;
}

namespace vela::log {

// What ADDLOG throws: the EInOutError that the log has always reported
// (its code and message unchanged), with what an operator needs besides:
// the file's path and the system's text for the error.
class ELogWriteError final : public EInOutError {
 public:
  ELogWriteError(const EInOutError& error, std::string path,
                 std::string system_text);
  const std::string& Path() const noexcept { return path_; }
  // "No space left on device", as strerror gives it.
  const std::string& SystemText() const noexcept { return system_text_; }
  // "<system text>: <path>".
  std::string Detail() const;

 private:
  std::string path_;
  std::string system_text_;
};

// The service's own log (ADDLOG): one file per Solar Hijri day in <folder>Log/.
class DailyLog {
 public:
  // executable_folder ends in "/" (ExecutableDirectory() in the service).
  // CLOCK gives the day and the time of day of each entry; DISK does what
  // the log does to its folder and files. Both must outlive the log.
  explicit DailyLog(std::string executable_folder,
                    const Clock& clock = SystemClock(),
                    LogFolder& disk = SystemLogFolder());

  // Appends one entry to <folder>Log/VelaSMS-<year>-<month>-<day>.txt (the
  // Shamsi day, unpadded), creating the folder (mode 0750) and the file
  // (0640) when missing, whatever the umask:
  // MSG, with DT1 " at " + the Shamsi date + " " + HH:MM:SS, then CR LF;
  // with DT2 a line of 64 "-" and CR LF. UTF-8; ill-formed sequences in MSG
  // become U+FFFD. What the file already holds is never changed. The day and
  // the time come from one reading of the clock.
  //
  // Throws ELogWriteError, an EInOutError: 3 "Invalid file name - <path>"
  // (missing folder, name refused), 4 "Too many open files", 5 "File access
  // denied", 32 "I/O error 32" (another process holds the file), 112 "I/O
  // error 112" (disk full), otherwise "I/O error <errno>". The entry is then
  // missing, never cut short; nothing stays open.
  //
  // Safe from any thread: calls within the process run one at a time, so
  // entries never interleave.
  void ADDLOG(std::string_view msg, bool dt1, bool dt2) const;

  // <executable folder>Log.
  const std::string& Folder() const noexcept { return folder_; }

 private:
  std::string FilePathFor(const calendar::TQenShamsiDate& date) const;

  std::string folder_;  // executable folder + "Log"
  const Clock& clock_;
  LogFolder& disk_;
};

}  // namespace vela::log
