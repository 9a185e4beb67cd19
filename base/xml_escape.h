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
// the options become a table. Safe from any thread.
class XmlEscaper {
 public:
  explicit XmlEscaper(const XmlEscapeOptions& options);

  // Appends TEXT to OUT, escaped.
  void AppendTo(std::string& out, std::string_view text) const;
  // TEXT, escaped.
  std::string operator()(std::string_view text) const;

 private:
  std::array<std::string_view, 128> ascii_{};  // empty: as it is
  bool replace_non_characters_;
};

}  // namespace vela
