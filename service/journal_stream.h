#pragma once

// Lines on stderr as the journal reads them. When stderr is connected to
// the journal, a line that begins with "<N>" is stored at syslog priority N,
// so warnings and errors can carry their priority; on a terminal, a pipe or
// a file the text stays exactly as it is.

#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace vela::service {

// Whether descriptor FD is the stream that JOURNAL_STREAM (the variable's
// value, "DEVICE:INODE" in decimal, or nullptr) names, as the service
// manager sets it for a unit whose stderr goes to the journal.
bool IsJournalStream(const char* journal_stream, int fd);

// The priority prefixes of syslog: warning and error.
inline constexpr std::string_view kWarningPrefix = "<4>";
inline constexpr std::string_view kErrorPrefix = "<3>";

// Writes what it is given to INNER, with PREFIX before each line (none when
// PREFIX is empty). INNER must outlive it. Safe from any thread; lines that
// threads write at once may still interleave, as on INNER itself.
class LinePrefixBuffer final : public std::streambuf {
 public:
  LinePrefixBuffer(std::streambuf& inner, std::string_view prefix);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;
  int sync() override;

 private:
  std::streambuf& inner_;
  const std::string prefix_;
  std::mutex mutex_;  // guards at_line_start_ and the writes to inner_
  bool at_line_start_ = true;
};

}  // namespace vela::service
