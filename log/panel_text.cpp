#include "log/panel_text.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "base/xml_escape.h"

namespace vela::log {
namespace {

constexpr std::string_view kCutMarkerStart = "\xE2\x80\xA6 [";
constexpr std::string_view kCutMarkerEnd = " bytes cut]";

bool IsNameEnd(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n';
}

struct TagName {
  std::string_view local;  // the part after the last colon
  size_t end;              // where the whole name ends in the text
};

// The name of the tag whose name starts at TEXT[AT].
TagName TagNameAt(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && !IsNameEnd(text[end])) ++end;
  const std::string_view name = text.substr(at, end - at);
  const size_t colon = name.rfind(':');
  return {colon == std::string_view::npos ? name : name.substr(colon + 1), end};
}

// Where the tag whose name ended at AT closes (the index of its '>'), with
// quoted attribute values skipped; npos when it never does.
size_t TagEnd(std::string_view text, size_t at) {
  char quote = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at;
    }
  }
  return std::string_view::npos;
}

// Where the first end tag of a password element at or after AT starts.
size_t PasswordEndTag(std::string_view text, size_t at) {
  for (size_t found = text.find("</", at); found != std::string_view::npos;
       found = text.find("</", found + 2)) {
    if (EqualsIgnoreCase(TagNameAt(text, found + 2).local, "password")) {
      return found;
    }
  }
  return std::string_view::npos;
}

// TEXT with the content of every password element written as the mask. An
// element that never ends is masked to the end of the text.
std::string MaskPasswordElements(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t at = text.find('<');
  while (at != std::string_view::npos) {
    const auto [local, name_end] = TagNameAt(text, at + 1);
    if (!EqualsIgnoreCase(local, "password")) {
      at = text.find('<', at + 1);
      continue;
    }
    const size_t tag_end = TagEnd(text, name_end);
    if (tag_end == std::string_view::npos) {
      // A start tag that never ends: the rest may hold the password. Stopping
      // here also keeps the scan linear.
      out.append(text.substr(copied, name_end - copied));
      out += kPasswordMask;
      return out;
    }
    if (text[tag_end - 1] == '/') {
      at = text.find('<', tag_end);
      continue;
    }
    const size_t content = tag_end + 1;
    const size_t end_tag = PasswordEndTag(text, content);
    out.append(text.substr(copied, content - copied));
    out += kPasswordMask;
    if (end_tag == std::string_view::npos) return out;
    copied = end_tag;
    at = text.find('<', end_tag + 2);
  }
  out.append(text.substr(copied));
  return out;
}

// How an XML writer may spell the password: in content (only what must be
// escaped, CR kept by reference), in a quoted attribute, or in an attribute
// that also keeps tab and LF from normalisation, as the envelope writes it.
constexpr XmlEscaper kContent({});
constexpr XmlEscaper kQuoted({.quotation_mark = true, .apostrophe = true});
constexpr XmlEscaper kAttribute(
    {.quotation_mark = true,
     .apostrophe = true,
     .tab_and_line_feed = XmlCharacterForm::kReference});
// The password as the request's envelope carries it: a byte below 0x20
// other than tab, LF and CR, an ill-formed UTF-8 sequence, U+FFFE and
// U+FFFF each become U+FFFD, as XML 1.0 cannot carry them.
constexpr XmlEscaper kAsSent({.markup = false,
                              .greater_than = false,
                              .carriage_return = XmlCharacterForm::kAsIs,
                              .other_controls = XmlCharacterForm::kReplacement,
                              .replace_non_characters = true});

// TEXT after XML's end-of-line handling (CR LF and a lone CR become LF)
// and, with ATTRIBUTE, after attribute-value normalisation as well (tab and
// LF become blanks).
std::string Normalised(std::string_view text, bool attribute) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == '\r') {
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
      c = '\n';
    }
    if (attribute && (c == '\n' || c == '\t')) c = ' ';
    out += c;
  }
  return out;
}

// Every spelling in which the panel can quote PASSWORD back, longest first,
// so that a shorter form never masks part of a longer one.
std::vector<std::string> PasswordForms(std::string_view password) {
  std::vector<std::string> bases;
  for (const std::string& base : {std::string(password), kAsSent(password)}) {
    bases.push_back(base);
    bases.push_back(Normalised(base, false));
    bases.push_back(Normalised(base, true));
  }
  std::vector<std::string> forms;
  for (const std::string& base : bases) {
    forms.push_back(base);
    for (const XmlEscaper* escaper : {&kContent, &kQuoted, &kAttribute}) {
      forms.push_back((*escaper)(base));
    }
  }
  std::ranges::sort(forms, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  std::erase_if(forms, [](const std::string& form) {
    return form.size() < kMinMaskedPasswordBytes;
  });
  return forms;
}

// TEXT with every occurrence of WHAT (not empty) written as the mask, in one
// pass: a panel can repeat the password millions of times.
std::string ReplaceAll(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, copied)) {
    out.append(text.substr(copied, at - copied));
    out += kPasswordMask;
    copied = at + what.size();
  }
  out.append(text.substr(copied));
  return out;
}

std::string Masked(std::string_view text, std::string_view password) {
  std::string out = MaskPasswordElements(text);
  if (password.size() < kMinMaskedPasswordBytes) return out;
  for (const std::string& form : PasswordForms(password)) {
    out = ReplaceAll(out, form);
  }
  return out;
}

// How byte C is written: its escape, or empty when it goes as it is.
std::string_view Escape(unsigned char c, char (&buffer)[5]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (c) {
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (c >= 0x20 && c != 0x7F) return {};
  buffer[0] = '\\';
  buffer[1] = 'x';
  buffer[2] = kHex[c >> 4];
  buffer[3] = kHex[c & 15];
  buffer[4] = '\0';
  return {buffer, 4};
}

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

enum class Escaping { kEscape, kKeep };

// Appends TEXT, escaped unless kKeep, cut past kMaxPanelTextBytes.
void AppendCut(std::string& out, std::string_view text, Escaping escaping) {
  const size_t start = out.size();
  char buffer[5];
  const auto escape_of = [&](char c) -> std::string_view {
    if (escaping == Escaping::kKeep) return {};
    return Escape(static_cast<unsigned char>(c), buffer);
  };
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const std::string_view escape = escape_of(text[i]);
    const size_t length = escape.empty() ? 1 : escape.size();
    if (out.size() - start + length > kMaxPanelTextBytes) break;
    if (escape.empty()) {
      out += text[i];
    } else {
      out += escape;
    }
  }
  if (i == text.size()) return;
  // Never split a character: bytes of 0x80 and above are copied unescaped,
  // so the start of the one that crosses the limit is at most three back.
  for (int n = 0; n < 3 && i > 0 && IsContinuation(text[i]) &&
                  static_cast<unsigned char>(text[i - 1]) >= 0x80;
       ++n) {
    --i;
    out.pop_back();
  }
  size_t cut = 0;
  for (; i < text.size(); ++i) {
    const std::string_view escape = escape_of(text[i]);
    cut += escape.empty() ? 1 : escape.size();
  }
  out += kCutMarkerStart;
  out += std::to_string(cut);
  out += kCutMarkerEnd;
}

}  // namespace

std::string SafeLogMessage(std::string_view message,
                           std::span<const TextSpan> panel_spans,
                           std::optional<std::string_view> send_password) {
  std::string out;
  out.reserve(std::min(message.size(), 2 * kMaxPanelTextBytes));
  size_t copied = 0;
  for (const TextSpan& span : panel_spans) {
    if (span.begin < copied || span.begin > message.size()) continue;
    const size_t size = std::min(span.size, message.size() - span.begin);
    // The service's own words can quote a setting or a client's field of
    // any length: they are cut, too, but never escaped.
    AppendCut(out, message.substr(copied, span.begin - copied),
              Escaping::kKeep);
    const std::string_view text = message.substr(span.begin, size);
    if (send_password) {
      AppendCut(out, Masked(text, *send_password), Escaping::kEscape);
    } else {
      AppendCut(out, text, Escaping::kEscape);
    }
    copied = span.begin + size;
  }
  AppendCut(out, message.substr(copied), Escaping::kKeep);
  return out;
}

std::string SafeLogText(std::string_view text) {
  const TextSpan whole{0, text.size()};
  return SafeLogMessage(text, {&whole, 1}, std::nullopt);
}

}  // namespace vela::log
