/*
 * Converts text to a range-checked integer in one pass: sign, base prefix, then digits gathered as
 * an unsigned magnitude, to which sign and limits are applied last. Every refusal goes through
 * Fail and so has the same form; ParseTrimmedInteger catches it only to raise it again with the
 * untrimmed text.
 */
#include "base/integer_text.h"

#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "base/exception.h"

namespace vela {
namespace {

[[noreturn]] void Fail(std::string_view text) {
  // The text converted is what the panel answered.
  throw EConvertError(MessageBuilder().Own("'").Panel(text).Own(
      "' is not a valid integer value"));
}

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  // Refuses a hex letter in a decimal number: 'A' gives 10, which is not below base 10.
  return value < base ? value : -1;
}

}  // namespace

int64_t ParseInteger(std::string_view text, int64_t min, int64_t max) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int base = 10;
  std::string_view rest = text.substr(pos);
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    base = 16;
    pos += 1;
  } else if (rest.size() >= 2 && rest[0] == '0' &&
             (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= text.size()) Fail(text);
  uint64_t magnitude = 0;
  bool too_large = false;
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos], base);
    if (digit < 0) Fail(text);
    // Overlong digit runs keep being checked but can only fail as too large.
    if (magnitude > (UINT64_MAX - digit) / base) too_large = true;
    magnitude = magnitude * base + digit;
  }
  // The magnitude may have wrapped by now, so the flag must be tested before any comparison with
  // the limits.
  if (too_large) Fail(text);
  if (!negative || magnitude == 0) {
    if (max < 0 || magnitude > static_cast<uint64_t>(max) ||
        static_cast<int64_t>(magnitude) < min) {
      Fail(text);
    }
    return static_cast<int64_t>(magnitude);
  }
  // The most negative value reachable is -(min), computed without overflow.
  const uint64_t limit = min >= 0 ? 0 : static_cast<uint64_t>(-(min + 1)) + 1;
  if (magnitude > limit) Fail(text);
  // Unsigned negation wraps by definition, so a magnitude of 2^63 becomes INT64_MIN, which has no
  // positive int64_t counterpart to negate.
  const int64_t value = static_cast<int64_t>(0 - magnitude);
  if (value > max) Fail(text);
  return value;
}

int64_t ParseTrimmedInteger(std::string_view text, int64_t min, int64_t max) {
  try {
    return ParseInteger(TrimBlanks(text), min, max);
  } catch (const EConvertError&) {
    Fail(text);
  }
}

}  // namespace vela
