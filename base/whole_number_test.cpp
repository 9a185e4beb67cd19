/*
 * Runs ParseWholeNumber over a table of texts and ranges: both ends of a range, the edge of 64
 * bits, and spellings such as signs, blanks, hexadecimal and exponents that must give nothing.
 */
#include "base/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vela {
namespace {

// As the upper bound with a low of 0 it lets every 64-bit value through, so those rows turn on
// syntax and overflow alone.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(WholeNumber, TakesOnlyDigitsWithinTheRange) {
  const struct {
    // A std::string and not a pointer, so that the row of "7" and a NUL keeps its second byte and
    // is refused for it.
    std::string text;
    uint64_t low;
    uint64_t high;
    std::optional<uint64_t> value;
  } cases[] = {
      {"30", 1, 86400, 30},
      {"0030", 1, 86400, 30},
      {"1", 1, 65535, 1},
      {"65535", 1, 65535, 65535},
      {"0", 0, 10, 0},
      {"0", 1, 65535, std::nullopt},
      {"65536", 1, 65535, std::nullopt},
      {"18446744073709551615", 0, kMax, kMax},
      {"18446744073709551616", 0, kMax, std::nullopt},
      {"99999999999999999999999", 1, 65535, std::nullopt},
      {"", 0, kMax, std::nullopt},
      {"+5", 0, kMax, std::nullopt},
      {"-0", 0, kMax, std::nullopt},
      {" 5", 0, kMax, std::nullopt},
      {"5 ", 0, kMax, std::nullopt},
      {"5\n", 0, kMax, std::nullopt},
      {"0x10", 0, kMax, std::nullopt},
      {"1e3", 0, kMax, std::nullopt},
      {"12.0", 0, kMax, std::nullopt},
      {std::string("7\0", 2), 0, kMax, std::nullopt},
      {"\xD9\xA5", 0, kMax, std::nullopt},  // an Arabic-Indic five
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseWholeNumber(c.text, c.low, c.high), c.value)
        << "'" << c.text << "' in [" << c.low << ", " << c.high << "]";
  }
}

}  // namespace
}  // namespace vela
