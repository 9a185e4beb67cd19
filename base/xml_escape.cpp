/*
 * Escapes in one pass over the text, looking ASCII up in the table the options built and decoding
 * the rest only when non-characters are to be replaced. Unchanged bytes gather in a run that is
 * copied whole before the next replacement.
 */
#include "base/xml_escape.h"

#include "base/utf.h"

namespace vela {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What XML 1.0 can carry of what lies above ASCII: not U+FFFE and U+FFFF.
bool IsXmlCharacter(const Utf8Sequence& sequence) {
  return sequence.well_formed && sequence.code_point != 0xFFFE &&
         sequence.code_point != 0xFFFF;
}

}  // namespace

void XmlEscaper::AppendTo(std::string& out, std::string_view text) const {
  size_t run = 0;  // start of the pending stretch copied unchanged
  size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    std::string_view replacement;
    size_t consumed = 1;
    if (c < 0x80) {
      // A spelling of size 0 leaves replacement empty, and the byte simply joins the run.
      replacement = {ascii_[c].text, ascii_[c].size};
    } else if (replace_non_characters_) {
      const Utf8Sequence sequence = DecodeUtf8(text.substr(pos));
      if (!IsXmlCharacter(sequence)) replacement = kReplacement;
      // A whole sequence is stepped over at once: the cut sequence E2 82 takes 2 bytes and gives
      // one U+FFFD.
      consumed = sequence.length;
    }
    if (!replacement.empty()) {
      out.append(text.data() + run, pos - run);
      out += replacement;
      run = pos + consumed;
    }
    pos += consumed;
  }
  // Copies what follows the last replacement, or the whole text if there was none.
  out.append(text.data() + run, text.size() - run);
}

std::string XmlEscaper::operator()(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  AppendTo(out, text);
  return out;
}

}  // namespace vela
