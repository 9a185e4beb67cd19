/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Towards UTF-16, DecodeUtf8 reads a
 * sequence and reports how many bytes it took, and AppendUtf16 writes the result. Towards UTF-8,
 * surrogate pairs are joined before AppendUtf8 writes them. Ill-formed input never stops a
 * conversion: it turns into kReplacement and reading goes on behind it.
 */
#include "base/utf.h"

#include <cstdint>

namespace vela {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // The 20 bits left are split between two units: U+1F600 leaves 0xF600, whose upper ten bits
    // 0x3D give 0xD83D and lower ten 0x200 give 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

Utf8Sequence DecodeUtf8(std::string_view text) {
  const auto lead = static_cast<uint8_t>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  // The lead byte fixes the length and the range of the second byte (Table
  // 3-7 of the standard): the narrow ranges after E0, ED, F0 and F4 rule
  // out overlong forms, surrogates and values above U+10FFFF at the second
  // byte already, so that a maximal subpart never holds one of them.
  size_t length = 0;
  char32_t c = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  // Starts at C2 because C0 and C1 could only lead overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (size_t k = 1; k < length; ++k) {
    if (k >= text.size()) return {kReplacement, k, false};
    const auto next = static_cast<uint8_t>(text[k]);
    // The offending byte is not counted, so it is decoded afresh as a possible lead: E2 82 41
    // takes 2 bytes here and the 41 is then read as "A".
    if (next < low || next > high) return {kReplacement, k, false};
    c = (c << 6) | (next & 0x3F);
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    low = 0x80;
    high = 0xBF;
  }
  return {c, length, true};
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high surrogate takes the next unit only if that is a low one. In D83D D83D DE00 the first
    // is replaced alone and the second still pairs.
    if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) +
                          (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHigh(u) || IsLow(u)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: a sequence never yields more units than it has bytes, as four
  // bytes give two units.
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Sequence sequence = DecodeUtf8(text);
    AppendUtf16(out, sequence.code_point);
    // The length is at least 1 even for ill-formed input, so the loop ends.
    text.remove_prefix(sequence.length);
  }
  return out;
}

}  // namespace vela
