#include "log/panel_text.h"

#include <algorithm>

#include "base/ascii.h"

namespace vela {
namespace {

constexpr std::string_view kCutMarkerStart = "\xE2\x80\xA6 [";
constexpr std::string_view kCutMarkerEnd = " bytes cut]";

bool IsNameEnd(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n';
}

// The local part of the tag name that starts at TEXT[AT], and where it ends.
std::string_view TagLocalName(std::string_view text, size_t at, size_t& end) {
  end = at;
  while (end < text.size() && !IsNameEnd(text[end])) ++end;
  std::string_view name = text.substr(at, end - at);
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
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
    size_t end = 0;
    if (EqualsIgnoreCase(TagLocalName(text, found + 2, end), "password")) {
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
    size_t name_end = 0;
    const std::string_view local = TagLocalName(text, at + 1, name_end);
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

std::string XmlEscaped(std::string_view text, bool quotes) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes ? "&apos;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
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
  out = ReplaceAll(out, password);
  out = ReplaceAll(out, XmlEscaped(password, false));
  return ReplaceAll(out, XmlEscaped(password, true));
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

}  // namespace vela
