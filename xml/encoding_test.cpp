#include "xml/encoding.h"

#include <gtest/gtest.h>

#include "xml/reader.h"

namespace vela::xml {
namespace {

TEST(Encoding, FindsTheCharsetOfAContentType) {
  const struct {
    std::string_view content_type;
    std::string_view charset;
  } cases[] = {
      {"text/xml", ""},
      {"text/xml; charset=windows-1256", "windows-1256"},
      {"text/xml;CHARSET=\"utf-8\" ", "utf-8"},
      {"text/xml; boundary=x; charset=latin1; q=1", "latin1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharsetOf(c.content_type), c.charset) << c.content_type;
  }
}

// The text in UTF-8, or the failure's message.
std::string Converted(std::string_view text, std::string_view charset = {}) {
  try {
    const std::optional<std::string> utf8 = ToUtf8(text, charset);
    return utf8 ? *utf8 : "as it is";
  } catch (const EDOMParseError& e) {
    return e.what();
  }
}

TEST(Encoding, ConvertsWhatTheDocumentOrItsAnswerNames) {
  const std::string arabic_1256 =
      "<?xml version='1.0' encoding='windows-1256'?>";
  const struct {
    std::string text;
    std::string_view charset;
    std::string expected;
  } cases[] = {
      {"<a>\xD8\xA8</a>", "", "as it is"},
      {"\xEF\xBB\xBF<a/>", "windows-1256", "as it is"},
      {"<?xml version='1.0' encoding='utf8'?><a/>", "", "as it is"},
      // Persian in windows-1256: beh, peh, gaf.
      {arabic_1256 + "<a>\xC8\x81\x90</a>", "",
       arabic_1256 + "<a>\xD8\xA8\xD9\xBE\xDA\xAF</a>"},
      {"<a>\xC8</a>", "windows-1256", "<a>\xD8\xA8</a>"},
      // The document's own declaration comes first.
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", "windows-1256",
       "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>"},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), "", "<a/>"},
      {std::string("\xFE\xFF\0<\0a\0/\0>\xD8\x3D\xDE\x00", 14), "",
       "<a/>\xF0\x9F\x98\x80"},
      {std::string("<\0?\0x\0", 6), "", "<?x"},
      // Failures name the encoding.
      {"<?xml version='1.0' encoding='x-no-such'?><a/>", "",
       "Unsupported encoding 'x-no-such' at offset 30"},
      {"<a/>", "UTF-7", "Unsupported encoding 'UTF-7' at offset 0"},
      {"<a/>", "ISO-2022-JP", "Unsupported encoding 'ISO-2022-JP' at offset 0"},
      {"<a/>", "IBM037", "Unsupported encoding 'IBM037' at offset 0"},
      {"<a/>", "UTF-16", "Unsupported encoding 'UTF-16' at offset 0"},
      {std::string("\0\0\0<\0\0\0a", 8), "",
       "Unsupported encoding 'UTF-32' at offset 0"},
      {std::string("\xFF\xFE\0\0<\0\0\0", 8), "",
       "Unsupported encoding 'UTF-32' at offset 0"},
      {"\x4C\x6F\xA7\x94", "", "Unsupported encoding 'EBCDIC' at offset 0"},
      {"<a>\xE9</a>", "US-ASCII",
       "Text not valid in the encoding 'US-ASCII' at offset 3"},
      {std::string("\xFF\xFE<\0a\0\x00\xD8>\0", 10), "",
       "Text not valid in the encoding 'UTF-16LE' at offset 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Converted(c.text, c.charset), c.expected) << c.text;
  }
}

// Texts that make several megabytes of UTF-8: converted whole and in
// order, a fault's offset counted over all of it.
TEST(Encoding, ConvertsLongTextsWhole) {
  constexpr size_t kLetters = 1536 * 1024;
  std::string text = "<a>";
  std::string expected = "<a>";
  for (size_t i = 0; i < kLetters; ++i) {
    // Beh, peh, gaf and an ASCII digit in turn: 1 and 2 bytes of UTF-8.
    static constexpr std::string_view kIn[] = {"\xC8", "\x81", "\x90", "7"};
    static constexpr std::string_view kOut[] = {"\xD8\xA8", "\xD9\xBE",
                                                "\xDA\xAF", "7"};
    text += kIn[i % 4];
    expected += kOut[i % 4];
  }
  text += "</a>";
  expected += "</a>";
  EXPECT_TRUE(Converted(text, "windows-1256") == expected);
  const std::string ascii(3 * 1024 * 1024 + 11, 'x');
  EXPECT_EQ(Converted(ascii + "\xE9", "US-ASCII"),
            "Text not valid in the encoding 'US-ASCII' at offset " +
                std::to_string(ascii.size()));
}

// The UTF-8 a conversion makes is bounded, and passing the bound is told
// apart from a fault of the encoding.
TEST(Encoding, StopsAConversionPastItsBound) {
  // 7 + 2 * 5000 bytes of UTF-8 from 7 + 5000 of windows-1256.
  const std::string beh = "<a>" + std::string(5000, '\xC8') + "</a>";
  const size_t beh_utf8 = 7 + 2 * 5000;
  const std::string utf16(std::string("\xFF\xFE<\0a\0/\0>\0", 10));
  const struct {
    std::string text;
    std::string_view charset;
    size_t max_bytes;
    std::string expected;  // its size, "as it is", or the failure
  } cases[] = {
      {beh, "windows-1256", beh_utf8 + 1, std::to_string(beh_utf8)},
      {beh, "windows-1256", beh_utf8, std::to_string(beh_utf8)},
      {beh, "windows-1256", beh_utf8 - 1,
       "too large: The text exceeds " + std::to_string(beh_utf8 - 1) +
           " bytes in UTF-8"},
      {beh, "windows-1256", 0, "too large: The text exceeds 0 bytes in UTF-8"},
      {utf16, "", 4, "4"},
      {utf16, "", 3, "too large: The text exceeds 3 bytes in UTF-8"},
      // A fault of the encoding is still one.
      {"<a>\xE9</a>", "US-ASCII", 2,
       "Text not valid in the encoding 'US-ASCII' at offset 3"},
      // UTF-8 is not converted, so not measured.
      {"<a>" + std::string(100, 'x') + "</a>", "", 0, "as it is"},
      {"\xEF\xBB\xBF<a/>", "windows-1256", 0, "as it is"},
      {"<a/>", "utf-8", 0, "as it is"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    try {
      const std::optional<std::string> utf8 =
          ToUtf8(c.text, c.charset, c.max_bytes);
      outcome = utf8 ? std::to_string(utf8->size()) : "as it is";
    } catch (const EUtf8TooLarge& e) {
      outcome = std::string("too large: ") + e.what();
    } catch (const EDOMParseError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.expected)
        << c.text.substr(0, 20) << " " << c.max_bytes;
  }
}

}  // namespace
}  // namespace vela::xml
