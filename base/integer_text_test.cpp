/*
 * Drives ParseInteger through tables of accepted and refused texts, and ParseTrimmedInteger
 * through a few direct calls. TryParse turns a refusal into an empty optional, so that a table row
 * holds either the value or nullopt, and checks the message and help context of each refusal on
 * the way.
 */
#include "base/integer_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "base/exception.h"

namespace vela {
namespace {

constexpr int64_t kU32Max = 4294967295;
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

std::optional<int64_t> TryParse(const std::string& text, int64_t min,
                                int64_t max) {
  try {
    return ParseInteger(text, min, max);
  } catch (const EConvertError& e) {
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_EQ(std::string(e.what()),
              "'" + text + "' is not a valid integer value");
    EXPECT_EQ(e.HelpContext(), 0);
    return std::nullopt;
  }
}

// The range is 0 to kU32Max. Many leading zeros pass because the magnitude stays small, while the
// long run of nines overflows 64 bits and must be refused, not wrapped into range.
TEST(IntegerText, ReadsTheUnsignedSendResultForms) {
  const struct {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"123", 123},
      {"   42", 42},
      {"+42", 42},
      {"042", 42},
      {"$2A", 42},
      {"x2A", 42},
      {"X2a", 42},
      {"0x2A", 42},
      {"0X2a", 42},
      {"-0", 0},
      {"4294967295", kU32Max},
      {"00000000000000000000000004294967295", kU32Max},
      {"", std::nullopt},
      {"42 ", std::nullopt},
      {"\t42", std::nullopt},
      {"-5", std::nullopt},
      {"abc", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"+", std::nullopt},
      {" ", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
      {"1 2", std::nullopt},
      {"0x-1", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryParse(c.text, 0, kU32Max), c.value) << '"' << c.text << '"';
  }
}

// Both ends of int64_t pass and the values one step beyond fail: 9223372036854775808 is valid only
// after a minus. In "-$10" the sign comes before the hex prefix, giving -16.
TEST(IntegerText, ReadsSignedValuesInTheirOwnWidth) {
  const struct {
    const char* text;
    int64_t min, max;
    std::optional<int64_t> value;
  } cases[] = {
      {"-1", kI64Min, kI64Max, -1},
      {"4294967303", kI64Min, kI64Max, 4294967303},
      {"-9223372036854775808", kI64Min, kI64Max, kI64Min},
      {"9223372036854775807", kI64Min, kI64Max, kI64Max},
      {"9223372036854775808", kI64Min, kI64Max, std::nullopt},
      {"-9223372036854775809", kI64Min, kI64Max, std::nullopt},
      {"-2147483648", -2147483648LL, 2147483647, -2147483648LL},
      {"2147483648", -2147483648LL, 2147483647, std::nullopt},
      {"-$10", -100, 100, -16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryParse(c.text, c.min, c.max), c.value) << c.text;
  }
}

TEST(IntegerText, TrimmedAnswersNameTheTextAsReceived) {
  EXPECT_EQ(ParseTrimmedInteger(" 5 ", kI64Min, kI64Max), 5);
  EXPECT_EQ(ParseTrimmedInteger("\n\t-7\r\n", kI64Min, kI64Max), -7);
  try {
    ParseTrimmedInteger(" 5x ", kI64Min, kI64Max);
    // Without this line a call that wrongly accepted the text would let the test pass.
    FAIL() << "no failure";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "' 5x ' is not a valid integer value");
  }
  EXPECT_THROW(ParseTrimmedInteger("", kI64Min, kI64Max), EConvertError);
  EXPECT_THROW(ParseTrimmedInteger("  ", kI64Min, kI64Max), EConvertError);
}

}  // namespace
}  // namespace vela
