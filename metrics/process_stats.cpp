#include "metrics/process_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace vela::metrics {
namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

uint64_t ResidentBytes() {
  // statm: size resident shared ... in pages.
  std::istringstream statm(ReadFile("/proc/self/statm"));
  uint64_t size = 0;
  uint64_t resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

uint64_t OpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  uint64_t count = 0;
  // readdir is safe here: the stream is this call's own.
  while (const dirent* entry =
             ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // Less the one the listing itself held.
  return count > 0 ? count - 1 : 0;
}

uint64_t BootSeconds() {
  std::istringstream stat(ReadFile("/proc/stat"));
  std::string key;
  uint64_t value = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> value) return value;
  }
  return 0;
}

}  // namespace

double StartTimeSeconds(std::string_view stat, uint64_t boot_seconds,
                        long ticks_per_second) {
  // The command name, field 2, is in parentheses and may hold blanks and
  // parentheses itself: the fields are counted from the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos || ticks_per_second <= 0) return 0;
  std::string_view rest = stat.substr(close + 1);
  // starttime is field 22; rest begins with field 3.
  for (int field = 3; field < 22; ++field) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return 0;
    const size_t end = rest.find(' ', start);
    if (end == std::string_view::npos) return 0;
    rest.remove_prefix(end);
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  uint64_t ticks = 0;
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
  if (error != std::errc() || end == rest.data()) return 0;
  return static_cast<double>(boot_seconds) +
         static_cast<double>(ticks) / static_cast<double>(ticks_per_second);
}

ProcessStats ReadProcessStats() {
  ProcessStats stats;
  stats.resident_bytes = ResidentBytes();
  stats.open_fds = OpenFds();
  stats.start_time_seconds = StartTimeSeconds(
      ReadFile("/proc/self/stat"), BootSeconds(), ::sysconf(_SC_CLK_TCK));
  return stats;
}

}  // namespace vela::metrics
