/*
 * Recognizes the journal's stream by its device and inode, and puts a prefix before each line
 * written through a stream buffer. Single characters and whole blocks both end up in xsputn, so
 * they share one lock and one line-start flag, which carries over from call to call.
 */
#include "service/journal_stream.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "base/whole_number.h"

namespace vela::service {

bool IsJournalStream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  const std::string_view text = journal_stream;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const std::optional<uint64_t> device =
      ParseWholeNumber(text.substr(0, colon), 0, kMax);
  const std::optional<uint64_t> inode =
      ParseWholeNumber(text.substr(colon + 1), 0, kMax);
  if (!device || !inode) return false;
  struct stat status {};
  // Inode numbers are unique only within a device, so both must match. A descriptor that fstat
  // rejects counts as no journal.
  return ::fstat(fd, &status) == 0 && status.st_dev == *device &&
         status.st_ino == *inode;
}

LinePrefixBuffer::LinePrefixBuffer(std::streambuf& inner,
                                   std::string_view prefix)
    : inner_(inner), prefix_(prefix) {}

LinePrefixBuffer::int_type LinePrefixBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize LinePrefixBuffer::xsputn(const char* text,
                                         std::streamsize size) {
  std::lock_guard lock(mutex_);
  if (prefix_.empty()) return inner_.sputn(text, size);
  std::string out;
  for (std::streamsize i = 0; i < size; ++i) {
    if (at_line_start_) out += prefix_;
    out += text[i];
    // The prefix waits for the next line's first character, so "a\n" becomes "<4>a\n" with no
    // prefix left dangling.
    at_line_start_ = text[i] == '\n';
  }
  const auto written =
      inner_.sputn(out.data(), static_cast<std::streamsize>(out.size()));
  // The inner count includes the prefixes and cannot be passed on; a partial write is reported as
  // 0.
  return written == static_cast<std::streamsize>(out.size()) ? size : 0;
}

int LinePrefixBuffer::sync() {
  std::lock_guard lock(mutex_);
  return inner_.pubsync();
}

}  // namespace vela::service
