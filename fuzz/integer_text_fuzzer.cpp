// The digit rule that reads the panel's numeric answers (the send result
// among them), checked against a plain restatement of that rule on 128-bit
// arithmetic: same value or same refusal, with the message naming the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "base/integer_text.h"

namespace {

using Int128 = __int128;

// The ranges the service reads numbers in, then any range.
struct Range {
  int64_t min;
  int64_t max;
};
constexpr Range kRanges[] = {
    {0, 4294967295},  // the send result, as an unsigned 32-bit number
    {INT32_MIN, INT32_MAX},
    {INT64_MIN, INT64_MAX},
    {0, 0},
};

int Digit(char c, int base) {
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// Saturates far above any 64-bit magnitude, so an overlong run is just big.
std::optional<Int128> Reference(std::string_view text, Range range) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  int base = 10;
  std::string_view rest = text.substr(i);
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16, i += 2;
  } else if (!rest.empty() &&
             (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    base = 16, i += 1;
  }
  if (i >= text.size()) return std::nullopt;
  const Int128 cap = Int128{1} << 80;
  Int128 magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = Digit(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude > cap ? cap : magnitude * base + digit;
  }
  // Anything past 64 bits is refused even when the range would take it.
  if (magnitude > std::numeric_limits<uint64_t>::max()) return std::nullopt;
  const Int128 value = negative ? -magnitude : magnitude;
  if (value < range.min || value > range.max) return std::nullopt;
  return value;
}

[[noreturn]] void Mismatch(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for text of %zu bytes\n", what, text.size());
  std::abort();
}

void Check(std::string_view text, std::string_view shown, Range range,
           bool trimmed) {
  const std::optional<Int128> expected = Reference(text, range);
  try {
    const int64_t value =
        trimmed ? vela::ParseTrimmedInteger(shown, range.min, range.max)
                : vela::ParseInteger(text, range.min, range.max);
    if (!expected || *expected != value) Mismatch("accepted wrongly", text);
  } catch (const vela::EConvertError& e) {
    if (expected) Mismatch("refused wrongly", text);
    const std::string message =
        "'" + std::string(shown) + "' is not a valid integer value";
    if (std::strcmp(e.what(), message.c_str()) != 0) {
      Mismatch("wrong message", text);
    }
  }
}

bool IsAnswerSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint8_t choice = input.ConsumeIntegral<uint8_t>();
  Range range = kRanges[choice % std::size(kRanges)];
  if (choice >= 0x80) {
    range.min = input.ConsumeIntegral<int64_t>();
    range.max = input.ConsumeIntegralInRange<int64_t>(range.min, INT64_MAX);
  }
  const std::string text = input.ConsumeRemainingBytesAsString();
  Check(text, text, range, false);

  // The answer form: surrounding white space goes, the message keeps it.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsAnswerSpace(text[begin])) ++begin;
  while (end > begin && IsAnswerSpace(text[end - 1])) --end;
  Check(std::string_view(text).substr(begin, end - begin), text, range, true);
  return 0;
}
