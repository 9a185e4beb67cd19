/*
 * Checks XmlEscaper through four sets of options, each run on input that shows what its options
 * change, and then checks that appending keeps earlier output. The expected strings are spelled
 * out byte by byte, with explicit lengths where the input holds a NUL or raw control bytes.
 */
#include "base/xml_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace vela {
namespace {

using Form = XmlCharacterForm;

TEST(XmlEscape, WritesEachCharacterByItsOptions) {
  // Being constexpr, these escapers also prove that the table can be built during compilation.
  // This one uses the defaults, which change only the ampersand, both angle brackets and CR.
  constexpr XmlEscaper content({});
  constexpr XmlEscaper attribute({.quotation_mark = true,
                                  .apostrophe = true,
                                  .tab_and_line_feed = Form::kReference,
                                  .other_controls = Form::kReplacement,
                                  .replace_non_characters = true});
  // Padding shows only for codes below 10: tab is written with the digits 09, while LF has the
  // digits 10 under either reference form. Markup stays on, so the ampersand is still escaped
  // although the greater-than sign is not.
  constexpr XmlEscaper padded({.greater_than = false,
                               .quotation_mark = true,
                               .carriage_return = Form::kPaddedReference,
                               .tab_and_line_feed = Form::kPaddedReference,
                               .other_controls = Form::kPaddedReference});
  // With markup and CR left alone, any change in the output comes from replacing controls,
  // ill-formed bytes or non-characters.
  constexpr XmlEscaper replacing_only({.markup = false,
                                       .greater_than = false,
                                       .carriage_return = Form::kAsIs,
                                       .other_controls = Form::kReplacement,
                                       .replace_non_characters = true});
  const struct {
    const char* name;
    // Held by reference, so the escapers must outlive the table.
    const XmlEscaper& escaper;
    std::string in;
    std::string out;
  } cases[] = {
      {"content", content, "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d\"e'f"},
      {"content keeps blanks and controls", content,
       std::string("\t\n\r\x01\x7F\xFF", 6),
       std::string("\t\n&#13;\x01\x7F\xFF", 10)},
      {"attribute", attribute, "\"'\t\n\r", "&quot;&apos;&#9;&#10;&#13;"},
      {"attribute replaces controls", attribute, std::string("a\0b\x1F", 4),
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"padded", padded, std::string("\t\n\r\x01\x1F>&", 7),
       "&#09;&#10;&#13;&#01;&#31;>&amp;"},
      {"replacing only", replacing_only, std::string("&<>\r\x02", 5),
       "&<>\r\xEF\xBF\xBD"},
      // One U+FFFD per maximal subpart: an overlong pair is two, a cut
      // three-byte sequence one.
      {"ill-formed UTF-8", replacing_only, "\xC0\xAF|\xE2\x82|\xED\xA0\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD|"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"non-characters", attribute, "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"well-formed text above ASCII", attribute,
       "\xD8\xB3\xD9\x84\xF0\x9F\x98\x80", "\xD8\xB3\xD9\x84\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.escaper(c.in), c.out) << c.name;
  }
}

// AppendTo must leave what OUT already holds untouched and unescaped, as the leading tag shows,
// and an empty text must add nothing.
TEST(XmlEscape, AppendsAfterWhatIsThere) {
  constexpr XmlEscaper content({});
  std::string out = "<a>";
  content.AppendTo(out, "x&y");
  content.AppendTo(out, "");
  EXPECT_EQ(out, "<a>x&amp;y");
}

}  // namespace
}  // namespace vela
