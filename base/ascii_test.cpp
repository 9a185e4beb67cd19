#include "base/ascii.h"

#include <gtest/gtest.h>

namespace vela {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  // The bytes just outside A-Z, and UTF-8 (É is C3 89, é is C3 A9), stay.
  EXPECT_EQ(AsciiToLower("Content-TYPE @[`{ 09"), "content-type @[`{ 09");
  EXPECT_EQ(AsciiToLower("\xC3\x89\xC3\xA9"), "\xC3\x89\xC3\xA9");
  EXPECT_EQ(AsciiToLower(std::string_view("A\0B", 3)),
            std::string_view("a\0b", 3));
}

TEST(Ascii, ComparesIgnoringCase) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool a_starts_with_b;
  } cases[] = {
      {"Content-Length", "content-length", true, true},
      {"KEEP-ALIVE", "keep-alive", true, true},
      {"", "", true, true},
      {"HTTPS://host", "https://", false, true},
      {"http://", "https://", false, false},
      {"keep-alive", "keep-alivE ", false, false},
      {"", "a", false, false},
      {"a", "", false, true},
      // Folding is ASCII only: '@' (0x40) and '`' (0x60), '[' (0x5B) and
      // '{' (0x7B) differ by the case bit but are no letters.
      {"@[", "`{", false, false},
      {"\xC3\x89", "\xC3\xA9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " | " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " | " << c.a;
    EXPECT_EQ(StartsWithIgnoreCase(c.a, c.b), c.a_starts_with_b)
        << c.a << " | " << c.b;
  }
}

TEST(Ascii, TrimsBlanksAtBothEndsOnly) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {" \ttext/xml; charset=utf-8\r\n", "text/xml; charset=utf-8"},
      {"a  b", "a  b"},
      {"\r\n", ""},
      {"", ""},
      {"x", "x"},
      // Other controls and non-breaking space are no blanks here.
      {"\v\fx\x01", "\v\fx\x01"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vela
