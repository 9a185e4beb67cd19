#include "base/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vela {
namespace {

TEST(Utf, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"Hi", "Hi"},
      {u"\u0633\u0644\u0627\u0645", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDC00), u'a'},
       "\xEF\xBF\xBD"
       "a"},
      {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0)), std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
}

TEST(Utf, Utf8ToUtf16ReplacesIllFormedSequences) {
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xD8\xB3", u"\u0633"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"a\xE2\x82", u"a\uFFFD"},                // cut short
      {"\xE2\x82\xAC\xE2\x82", u"\u20AC\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
}

// The examples of "U+FFFD substitution of maximal subparts" in chapter 3 of
// the Unicode standard (Tables 3-8 to 3-12): one U+FFFD for each maximal
// subpart of an ill-formed sequence, and one for each byte that starts none.
TEST(Utf, Utf8ToUtf16FollowsTheStandardsMaximalSubpartExamples) {
  const struct {
    const char* table;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"\x61\uFFFD\uFFFD\uFFFD\x62\uFFFD\x63\uFFFD\uFFFD\x64"},
      {"3-9 non-shortest forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41",
       u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\x41"},
      {"3-10 surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41",
       u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\x41"},
      {"3-11 other", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
       u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\x41\uFFFD\uFFFD\x42"},
      {"3-12 truncated", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
       u"\uFFFD\uFFFD\uFFFD\uFFFD\x41"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.table;
}

TEST(Utf, DecodeUtf8TakesWholeSequencesOrMaximalSubparts) {
  const struct {
    std::string in;
    char32_t code_point;
    size_t length;
    bool well_formed;
  } cases[] = {
      {std::string(1, '\0'), 0, 1, true},
      {"\x7F\x80", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBFz", 0x10FFFF, 4, true},
      // Bytes that start no sequence.
      {"\x80\x80", 0xFFFD, 1, false},
      {"\xC1\xBF", 0xFFFD, 1, false},
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
      // A second byte outside the lead's range ends the subpart at the lead.
      {"\xE0\x9F\xBF", 0xFFFD, 1, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      // A later byte that is no continuation, or the end of the text.
      {"\xE2\x82", 0xFFFD, 2, false},
      {"\xE2\x82\x41", 0xFFFD, 2, false},
      {"\xF0\x9F\x98", 0xFFFD, 3, false},
      {"\xF0\x9F\x98\xC0", 0xFFFD, 3, false},
      {"\xC2", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Utf8Sequence sequence = DecodeUtf8(c.in);
    EXPECT_EQ(sequence.code_point, c.code_point)
        << testing::PrintToString(c.in);
    EXPECT_EQ(sequence.length, c.length) << testing::PrintToString(c.in);
    EXPECT_EQ(sequence.well_formed, c.well_formed)
        << testing::PrintToString(c.in);
  }
}

// Each length's first and last scalar value, and the values next to the
// surrogates: the bytes, and the decoder takes them back whole.
TEST(Utf, AppendUtf8WritesTheShortestForm) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    AppendUtf8(out, c.code_point);
    EXPECT_EQ(out, "<" + c.bytes) << std::hex << uint32_t(c.code_point);
    const Utf8Sequence back = DecodeUtf8(c.bytes);
    EXPECT_TRUE(back.well_formed);
    EXPECT_EQ(back.code_point, c.code_point);
    EXPECT_EQ(back.length, c.bytes.size());
  }
}

}  // namespace
}  // namespace vela
