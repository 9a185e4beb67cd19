#include "base/xml_escape.h"

#include "base/utf.h"

namespace vela {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// "&#N;" for every byte below 0x20, with at least MIN_DIGITS digits.
struct References {
  char text[32][6] = {};
  size_t size[32] = {};
};

constexpr References MakeReferences(int min_digits) {
  References references;
  for (int c = 0; c < 32; ++c) {
    char* out = references.text[c];
    size_t size = 0;
    out[size++] = '&';
    out[size++] = '#';
    if (c >= 10 || min_digits > 1)
      out[size++] = static_cast<char>('0' + c / 10);
    out[size++] = static_cast<char>('0' + c % 10);
    out[size++] = ';';
    references.size[c] = size;
  }
  return references;
}

constexpr References kReferences = MakeReferences(1);
constexpr References kPaddedReferences = MakeReferences(2);

std::string_view Spelling(XmlCharacterForm form, unsigned char c) {
  switch (form) {
    case XmlCharacterForm::kAsIs:
      return {};
    case XmlCharacterForm::kReference:
      return {kReferences.text[c], kReferences.size[c]};
    case XmlCharacterForm::kPaddedReference:
      return {kPaddedReferences.text[c], kPaddedReferences.size[c]};
    case XmlCharacterForm::kReplacement:
      return kReplacement;
  }
  return {};
}

// What XML 1.0 can carry of what lies above ASCII: not U+FFFE and U+FFFF.
bool IsXmlCharacter(const Utf8Sequence& sequence) {
  return sequence.well_formed && sequence.code_point != 0xFFFE &&
         sequence.code_point != 0xFFFF;
}

}  // namespace

XmlEscaper::XmlEscaper(const XmlEscapeOptions& options)
    : replace_non_characters_(options.replace_non_characters) {
  for (unsigned char c = 0; c < 0x20; ++c) {
    ascii_[c] = Spelling(options.other_controls, c);
  }
  ascii_['\t'] = Spelling(options.tab_and_line_feed, '\t');
  ascii_['\n'] = Spelling(options.tab_and_line_feed, '\n');
  ascii_['\r'] = Spelling(options.carriage_return, '\r');
  if (options.markup) {
    ascii_['&'] = "&amp;";
    ascii_['<'] = "&lt;";
  }
  if (options.greater_than) ascii_['>'] = "&gt;";
  if (options.quotation_mark) ascii_['"'] = "&quot;";
  if (options.apostrophe) ascii_['\''] = "&apos;";
}

void XmlEscaper::AppendTo(std::string& out, std::string_view text) const {
  size_t run = 0;  // start of the pending stretch copied unchanged
  size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    std::string_view replacement;
    size_t consumed = 1;
    if (c < 0x80) {
      replacement = ascii_[c];
    } else if (replace_non_characters_) {
      const Utf8Sequence sequence = DecodeUtf8(text.substr(pos));
      if (!IsXmlCharacter(sequence)) replacement = kReplacement;
      consumed = sequence.length;
    }
    if (!replacement.empty()) {
      out.append(text.data() + run, pos - run);
      out += replacement;
      run = pos + consumed;
    }
    pos += consumed;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string XmlEscaper::operator()(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  AppendTo(out, text);
  return out;
}

}  // namespace vela
