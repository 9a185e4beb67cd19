// One log entry written through ADDLOG for any message bytes and flags: the
// day's file holds exactly that entry, in UTF-8, with the date stamp and the
// separator at its end.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/utf.h"
#include "log/daily_log.h"

namespace {

class FixedClock : public vela::Clock {
 public:
  vela::LocalTime Now() const override { return {2024, 3, 20, 9, 5, 7}; }
};

constexpr std::string_view kStamp = " at 1403/01/01 09:05:07";
constexpr std::string_view kSeparator =
    "----------------------------------------------------------------\r\n";

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// A folder of our own for the whole run, so runs side by side never meet.
const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/vela-fuzz-XXXXXX";
    Require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    return pattern + "/";
  }();
  return folder;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FixedClock clock;
  static const vela::DailyLog log(Folder(), clock);
  FuzzedDataProvider input(data, size);
  const bool dt1 = input.ConsumeBool();
  const bool dt2 = input.ConsumeBool();
  const std::string message = input.ConsumeRemainingBytesAsString();
  log.ADDLOG(message, dt1, dt2);

  const std::string path = Folder() + "Log/VelaSMS-1403-1-1.txt";
  std::string_view entry;
  const std::string file = ReadAll(path);
  Require(::unlink(path.c_str()) == 0, "no day file");
  entry = file;
  if (dt2) {
    Require(entry.ends_with(kSeparator), "separator missing");
    entry.remove_suffix(kSeparator.size());
  }
  Require(entry.ends_with("\r\n"), "line end missing");
  entry.remove_suffix(2);
  if (dt1) {
    Require(entry.ends_with(kStamp), "date stamp missing");
    entry.remove_suffix(kStamp.size());
  }
  // The message, its ill-formed bytes replaced and nothing else changed.
  Require(vela::Utf16ToUtf8(vela::Utf8ToUtf16(entry)) == entry, "not UTF-8");
  Require(entry.size() <= 3 * message.size(), "message grew too much");
  if (vela::Utf16ToUtf8(vela::Utf8ToUtf16(message)) == message) {
    Require(entry == message, "well-formed message changed");
  }
  return 0;
}
