#pragma once

#include <array>
#include <string>
#include <string_view>

// The one XML text escaper. Its writers differ on purpose: the envelope
// keeps what the panel reads back unchanged, the answer tree writes markup
// back as it read it, and the log's masking must find every spelling in
// which a panel can quote a password. Each says how in XmlEscapeOptions.
namespace vela {

// How a character that the options single out is written.
enum class XmlCharacterForm {
  kAsIs,             // copied unchanged
  kReference,        // a decimal character reference: &#9;
  kPaddedReference,  // one with at least two digits: &#09;
  kReplacement,      // U+FFFD, as XML 1.0 cannot carry the character
};

// What is written other than as it is. The defaults are character data.
struct XmlEscapeOptions {
  bool markup = true;           // & and < as &amp; and &lt;
  bool greater_than = true;     // > as &gt;
  bool quotation_mark = false;  // " as &quot;
  bool apostrophe = false;      // ' as &apos;
  XmlCharacterForm carriage_return = XmlCharacterForm::kReference;
  XmlCharacterForm tab_and_line_feed = XmlCharacterForm::kAsIs;
  // The bytes below 0x20 other than tab, LF and CR.
  XmlCharacterForm other_controls = XmlCharacterForm::kAsIs;
  // Ill-formed UTF-8 (one U+FFFD per maximal subpart, see DecodeUtf8),
  // U+FFFE and U+FFFF as U+FFFD; otherwise bytes from 0x80 go as they are.
  bool replace_non_characters = false;
};

// Escapes text by one set of options. Build one per kind of text, once:
// the options become a table. Constant-initialised, so that an escaper at
// namespace scope serves static initialisers too. Safe from any thread.
class XmlEscaper {
 public:
  constexpr explicit XmlEscaper(const XmlEscapeOptions& options)
      : replace_non_characters_(options.replace_non_characters) {
    for (char c = 0; c < 0x20; ++c) Set(c, options.other_controls);
    Set('\t', options.tab_and_line_feed);
    Set('\n', options.tab_and_line_feed);
    Set('\r', options.carriage_return);
    if (options.markup) {
      Append('&', "&amp;");
      Append('<', "&lt;");
    }
    if (options.greater_than) Append('>', "&gt;");
    if (options.quotation_mark) Append('"', "&quot;");
    if (options.apostrophe) Append('\'', "&apos;");
  }

  // Appends TEXT to OUT, escaped.
  void AppendTo(std::string& out, std::string_view text) const;
  // TEXT, escaped.
  std::string operator()(std::string_view text) const;

 private:
  // How one ASCII character is written; size 0: as it is.
  struct Spelling {
    char text[7] = {};
    unsigned char size = 0;
  };

  constexpr void Append(char c, std::string_view spelling) {
    Spelling& entry = ascii_[static_cast<unsigned char>(c)];
    for (char s : spelling) entry.text[entry.size++] = s;
  }

  // Replaces what was set for C.
  constexpr void Set(char c, XmlCharacterForm form) {
    ascii_[static_cast<unsigned char>(c)] = {};
    const int code = static_cast<unsigned char>(c);
    switch (form) {
      case XmlCharacterForm::kAsIs:
        return;
      case XmlCharacterForm::kReference:
      case XmlCharacterForm::kPaddedReference: {
        const bool two = code >= 10 || form != XmlCharacterForm::kReference;
        const char digits[] = {static_cast<char>('0' + code / 10),
                               static_cast<char>('0' + code % 10)};
        Append(c, "&#");
        Append(c, std::string_view(digits + (two ? 0 : 1), two ? 2 : 1));
        Append(c, ";");
        return;
      }
      case XmlCharacterForm::kReplacement:
        Append(c, "\xEF\xBF\xBD");  // U+FFFD
        return;
    }
  }

  std::array<Spelling, 128> ascii_{};
  bool replace_non_characters_;
};

}  // namespace vela
