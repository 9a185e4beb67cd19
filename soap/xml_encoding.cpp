// Brings a document to UTF-8 before it is read and parsed, so that both read
// the same bytes and the parser's names stand where the reading found them.
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "base/utf.h"
#include "soap/well_formed.h"

namespace vela::soap {
namespace {

// Guess settles on one of these and ToUtf8 switches over it. kUtf8 is also the answer for text
// that nothing else matches, and it leaves the bytes as they came.
enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kUtf32Le, kUtf32Be, kLatin1 };

// The encoding named by a declaration at the very start of TEXT, if any.
std::string_view DeclaredEncoding(std::string_view text) {
  // Without a "?>" the end is npos and substr takes the whole text as the declaration. The view
  // returned points into TEXT.
  const size_t end = text.find("?>");
  const std::string_view declaration = text.substr(0, end);
  size_t i = declaration.find("encoding");
  if (i == std::string_view::npos) return {};
  i += 8;
  const auto skip_blanks = [&] {
    while (i < declaration.size() && IsXmlBlank(declaration[i])) ++i;
  };
  skip_blanks();
  if (i >= declaration.size() || declaration[i] != '=') return {};
  ++i;
  skip_blanks();
  if (i >= declaration.size()) return {};
  const char quote = declaration[i];
  if (quote != '"' && quote != '\'') return {};
  // Only the quote that opened the name closes it: "latin1' finds no end and counts as no name.
  const size_t close = declaration.find(quote, i + 1);
  if (close == std::string_view::npos) return {};
  return declaration.substr(i + 1, close - i - 1);
}

// The parser's guess: a byte-order mark, else the shape of a leading '<'
// or "<?", else the declaration's Latin-1, else UTF-8.
Encoding Guess(std::string_view text, size_t& bom) {
  bom = 0;
  // Four bytes are looked at below. The shortest document, "<a/>", has just that many.
  if (text.size() < 4) return Encoding::kUtf8;
  const auto b = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) {
    bom = 4;
    return Encoding::kUtf32Be;
  }
  // Must come before the UTF-16LE mark, since FF FE 00 00 also starts with FF FE.
  if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) {
    bom = 4;
    return Encoding::kUtf32Le;
  }
  if (b(0) == 0xFE && b(1) == 0xFF) {
    bom = 2;
    return Encoding::kUtf16Be;
  }
  if (b(0) == 0xFF && b(1) == 0xFE) {
    bom = 2;
    return Encoding::kUtf16Le;
  }
  // The mark is not counted in bom, as UTF-8 text is not converted. Returning here also keeps a
  // declaration from overruling the mark.
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return Encoding::kUtf8;
  if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<') {
    return Encoding::kUtf32Be;
  }
  // Asked before the two-byte shapes below: '<' 0 0 0 would pass for UTF-16LE too.
  if (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0) {
    return Encoding::kUtf32Le;
  }
  if (b(0) == 0 && b(1) == '<') return Encoding::kUtf16Be;
  if (b(0) == '<' && b(1) == 0) return Encoding::kUtf16Le;
  if (text.starts_with("<?xm")) {
    const std::string_view name = DeclaredEncoding(text);
    if (EqualsIgnoreCase(name, "iso-8859-1") ||
        EqualsIgnoreCase(name, "latin1")) {
      return Encoding::kLatin1;
    }
  }
  return Encoding::kUtf8;
}

// The code unit of WIDTH bytes at AT.
uint32_t Unit(std::string_view text, size_t at, size_t width, bool big) {
  uint32_t unit = 0;
  for (size_t k = 0; k < width; ++k) {
    // The most significant byte goes in first. For 28 06 in little-endian, k = 0 picks 06 and k =
    // 1 picks 28, giving 0x0628. The caller keeps at + width within the text.
    const size_t i = at + (big ? k : width - 1 - k);
    unit = unit << 8 | static_cast<uint8_t>(text[i]);
  }
  return unit;
}

}  // namespace

void AppendUtf8(char32_t c, std::string& out) {
  // Surrogates and values past the last code point become U+FFFD, so the last branch below needs
  // no more than four bytes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string DecodeAttributeValue(std::string_view raw) {
  std::string uri;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // The line feed that follows stands for the pair, so a line end counts as one character.
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (c != '&') {
      // Only literal blanks turn into spaces; a line feed written as &#10; takes the path below
      // and stays one.
      uri += IsXmlBlank(c) ? ' ' : c;
      continue;
    }
    // Every reference was checked as the value was read.
    const size_t semicolon = raw.find(';', i);
    const std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    bool decoded = false;
    for (const auto& [entity_name, value] : kEntities) {
      if (entity == entity_name) uri += value, decoded = true;
    }
    if (!decoded && entity.starts_with('#')) {
      const bool hex = entity.size() > 1 && entity[1] == 'x';
      char32_t code = 0;
      for (const char digit : entity.substr(hex ? 2 : 1)) {
        // OR with 0x20 folds upper case: in &#x3C; the 'C' is 12, and 3 * 16 + 12 = 60 is '<'.
        const int value =
            digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
        // Capped one past the last code point, so that a long run of digits cannot overflow;
        // AppendUtf8 turns the cap into U+FFFD.
        code = std::min<char32_t>(code * (hex ? 16 : 10) + value, 0x110000);
      }
      AppendUtf8(code, uri);
      decoded = true;
    }
    // Other names, such as &nbsp;, stay as written, with their '&' and ';'.
    if (!decoded) uri.append(raw.substr(i, semicolon - i + 1));
    i = semicolon;
  }
  return uri;
}

// No value means that TEXT can be used as it is, and spares the copy.
std::optional<std::string> ToUtf8(std::string_view text) {
  size_t bom = 0;
  const Encoding encoding = Guess(text, bom);
  std::string out;
  switch (encoding) {
    case Encoding::kUtf8:
      return std::nullopt;
    case Encoding::kLatin1: {
      bool ascii = true;
      for (char c : text) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
      if (ascii) return std::nullopt;
      out.reserve(text.size() + text.size() / 2);
      // A Latin-1 byte is its own code point. Without the cast to uint8_t, E9 in a signed char
      // would widen to a huge value and come out as U+FFFD.
      for (char c : text) AppendUtf8(static_cast<uint8_t>(c), out);
      return out;
    }
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      const bool big = encoding == Encoding::kUtf16Be;
      std::u16string units;
      units.reserve(text.size() / 2);
      // Starts behind the mark; an odd last byte makes no unit and is dropped.
      for (size_t at = bom; at + 2 <= text.size(); at += 2) {
        units += static_cast<char16_t>(Unit(text, at, 2, big));
      }
      // Converted as a whole, since a surrogate pair spans two units; in UTF-32 each unit stands
      // alone.
      return Utf16ToUtf8(units);
    }
    case Encoding::kUtf32Le:
    case Encoding::kUtf32Be: {
      const bool big = encoding == Encoding::kUtf32Be;
      out.reserve(text.size() / 4);
      for (size_t at = bom; at + 4 <= text.size(); at += 4) {
        AppendUtf8(Unit(text, at, 4, big), out);
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace vela::soap
