#include "xml/reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf.h"

namespace vela::xml {
namespace {

constexpr size_t kNone = std::string_view::npos;

// Texts that earlier versions of the service wrote, kept for the logs and
// the panels' operators who know them.
constexpr std::string_view kTextOutside = "Text outside the document element";
constexpr std::string_view kLateDeclaration =
    "XML declaration not at the start of the document";
constexpr std::string_view kSecondRoot = "More than one document element";
constexpr std::string_view kBareAmpersand =
    "'&' that starts no entity or character reference";
constexpr std::string_view kLessThanInValue = "'<' in an attribute value";
constexpr std::string_view kDuplicateAttribute = "Attribute given twice";
constexpr std::string_view kUndeclaredPrefix = "Undeclared namespace prefix";
constexpr std::string_view kUnknownTag = "Could not determine tag type";
constexpr std::string_view kMismatch = "Start-end tags mismatch";
constexpr std::string_view kBadStartTag = "Error parsing start element tag";
constexpr std::string_view kBadAttribute = "Error parsing element attribute";
constexpr std::string_view kBadEndTag = "Error parsing end element tag";
constexpr std::string_view kBadComment = "Error parsing comment";
constexpr std::string_view kBadCData = "Error parsing CDATA section";
constexpr std::string_view kBadInstruction =
    "Error parsing document declaration/processing instruction";
constexpr std::string_view kDoctype =
    "Document type declarations are not allowed";
// The checks of XML 1.0 and Namespaces in XML 1.0 that came later.
constexpr std::string_view kDoubleHyphen = "'--' inside a comment";
constexpr std::string_view kCDataEnd = "']]>' in text";
constexpr std::string_view kUndefinedEntity = "Undefined entity";
constexpr std::string_view kBadCharacterReference =
    "Character reference to a character not allowed in XML";
constexpr std::string_view kBadCharacter = "Character not allowed in XML";
constexpr std::string_view kBadUtf8 = "Ill-formed UTF-8";
constexpr std::string_view kBadDeclaration = "Malformed XML declaration";
constexpr std::string_view kReservedTarget =
    "Reserved processing instruction target";
constexpr std::string_view kColonInTarget =
    "Colon in a processing instruction target";
constexpr std::string_view kBadNameCharacter =
    "Character not allowed in a name";
constexpr std::string_view kBadQName = "Malformed qualified name";
constexpr std::string_view kXmlnsElement = "Element with the prefix 'xmlns'";
constexpr std::string_view kEmptyPrefixBinding =
    "Namespace prefix bound to an empty name";
constexpr std::string_view kReservedPrefix =
    "Reserved namespace prefix declared";
constexpr std::string_view kReservedNamespace =
    "Reserved namespace name declared";

// Per byte: 1 a name character that may start a name, 2 one that may not
// (digits, '-', '.'), 3 a byte of a character beyond ASCII, 0 none.
constexpr std::array<unsigned char, 256> kNameBytes = [] {
  std::array<unsigned char, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
        c == ':') {
      bytes[c] = 1;
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      bytes[c] = 2;
    } else if (c >= 0x80) {
      bytes[c] = 3;
    }
  }
  return bytes;
}();

constexpr std::array<bool, 256> kBlanks = [] {
  std::array<bool, 256> blanks{};
  for (const char c : {' ', '\t', '\n', '\r'}) {
    blanks[static_cast<unsigned char>(c)] = true;
  }
  return blanks;
}();

// The ASCII letters and '_': the bytes of nearly every name, each of
// which may start one.
constexpr std::array<bool, 256> kWordStarts = [] {
  std::array<bool, 256> starts{};
  for (int c = 0; c < 256; ++c) {
    starts[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  return starts;
}();

constexpr bool IsXmlBlank(char c) {
  return kBlanks[static_cast<unsigned char>(c)];
}

bool IsCharacter(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameStart(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == ':' || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
         (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameCharacter(char32_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// The first byte from FROM on that text cannot simply pass: markup, a
// reference, ']' (of "]]>"), a control character or line end (all below
// ' '), or a byte beyond ASCII. Sixteen bytes a step.
size_t SkipPlainText(std::string_view s, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Signed: bytes beyond ASCII count as below ' '.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(chunk, _mm_set1_epi8(' ')),
                                  _mm_cmpeq_epi8(chunk, _mm_set1_epi8('<'))),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('&')),
                                  _mm_cmpeq_epi8(chunk, _mm_set1_epi8(']'))));
    if (const int mask = _mm_movemask_epi8(special)) {
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < ' ' || c >= 0x80 || c == '<' || c == '&' || c == ']') return i;
  }
  return i;
}

// As SkipPlainText, for an attribute value between QUOTE characters.
template <char kQuote>
size_t SkipPlainValue(std::string_view s, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(chunk, _mm_set1_epi8(' ')),
                     _mm_cmpeq_epi8(chunk, _mm_set1_epi8('<'))),
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('&')),
                     _mm_cmpeq_epi8(chunk, _mm_set1_epi8(kQuote))));
    if (const int mask = _mm_movemask_epi8(special)) {
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < ' ' || c >= 0x80 || c == '<' || c == '&' ||
        c == static_cast<unsigned char>(kQuote)) {
      return i;
    }
  }
  return i;
}

#if defined(__SSE2__)
// Per byte of CHUNK a bit, set for the ASCII name characters (':' too).
[[gnu::always_inline]] inline unsigned NameBits(__m128i chunk) {
  // Unsigned ranges: x - low <= high - low exactly when the minimum of the
  // two is x - low.
  const auto in_range = [](__m128i x, char low, char high) {
    const __m128i shifted = _mm_sub_epi8(x, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(
        _mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(high - low))),
        shifted);
  };
  const __m128i letters =
      in_range(_mm_or_si128(chunk, _mm_set1_epi8(0x20)), 'a', 'z');
  // '-' to ':' holds the digits, '.' and '/', which is none.
  const __m128i punctuation = _mm_andnot_si128(
      _mm_cmpeq_epi8(chunk, _mm_set1_epi8('/')), in_range(chunk, '-', ':'));
  const __m128i name = _mm_or_si128(_mm_or_si128(letters, punctuation),
                                    _mm_cmpeq_epi8(chunk, _mm_set1_epi8('_')));
  return static_cast<unsigned>(_mm_movemask_epi8(name));
}

// Per byte of CHUNK a bit, set for all but the ASCII letters and '_': what
// ends nearly every name.
[[gnu::always_inline]] inline unsigned OtherThanLetterBits(__m128i chunk) {
  // Folded, a letter is at most 25 past 'a' (wrapping); with 102 added
  // (saturating) all else reaches the sign bit.
  const __m128i past_a = _mm_sub_epi8(_mm_or_si128(chunk, _mm_set1_epi8(0x20)),
                                      _mm_set1_epi8('a'));
  const __m128i other = _mm_adds_epu8(past_a, _mm_set1_epi8(0x80 - 26));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_andnot_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('_')), other)));
}

// The end of the run of ASCII letters and '_' from FROM in DATA (N bytes):
// the offset of the first other byte; npos when the run reaches within
// sixteen bytes of the text's end.
[[gnu::always_inline]] inline size_t WordEnd(const char* data, size_t n,
                                             size_t from) {
  for (size_t i = from; i + 16 <= n; i += 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    if (const unsigned stops = OtherThanLetterBits(chunk)) {
      return i + static_cast<size_t>(__builtin_ctz(stops));
    }
  }
  return kNone;
}

// The end of the name at FROM, a letter or '_', when it is a word of
// letters and '_' or two joined by a colon (COLON set to its offset, else
// npos): the sixteen bytes at FROM are classified once for both. Npos when
// a colon has no word after it or the name reaches within sixteen bytes of
// the text's end.
[[gnu::always_inline]] inline size_t QNameEnd(const char* data, size_t n,
                                              size_t from, size_t& colon) {
  colon = kNone;
  if (from + 16 > n) return kNone;
  const __m128i chunk =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
  unsigned stops = OtherThanLetterBits(chunk);
  size_t end;
  if (stops != 0) {
    end = from + static_cast<size_t>(__builtin_ctz(stops));
    stops &= stops - 1;
  } else {
    end = WordEnd(data, n, from + 16);
    if (end == kNone) return kNone;
  }
  if (data[end] != ':') return end;
  colon = end;
  const size_t local_end =
      stops != 0 ? from + static_cast<size_t>(__builtin_ctz(stops))
                 : WordEnd(data, n, std::max(from + 16, colon + 1));
  return local_end == colon + 1 ? kNone : local_end;
}
#else
inline size_t WordEnd(const char*, size_t, size_t) { return kNone; }
inline size_t QNameEnd(const char*, size_t, size_t, size_t&) { return kNone; }
#endif

// The end of the ASCII name at FROM in DATA (N bytes), its first colon
// (or npos) and its colons (0, 1, or more than 1); npos when the name goes
// on beyond ASCII or ends within sixteen bytes of the text's end.
[[gnu::always_inline]] inline size_t PlainName(const char* data, size_t n,
                                               size_t from, size_t& colon,
                                               int& colons) {
  colon = kNone;
  colons = 0;
#if defined(__SSE2__)
  for (size_t i = from; i + 16 <= n; i += 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    unsigned colon_bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(':'))));
    const unsigned stops = ~NameBits(chunk) & 0xFFFFu;
    const unsigned taken = stops == 0 ? 16 : __builtin_ctz(stops);
    if (taken < 16) colon_bits &= (1u << taken) - 1;
    if (colon_bits != 0) {
      if (colon == kNone) colon = i + __builtin_ctz(colon_bits);
      colons += (colon_bits & (colon_bits - 1)) != 0 ? 2 : 1;
    }
    if (taken < 16) {
      // Not a name's byte: neither ASCII of a name nor beyond ASCII.
      const bool ends =
          kNameBytes[static_cast<unsigned char>(data[i + taken])] == 0;
      return ends ? i + taken : kNone;
    }
  }
#else
  (void)data, (void)n, (void)from;
#endif
  return kNone;
}

#if defined(__SSE2__)
// The end of the value from FROM, its closing quote's offset, when it holds
// no reference, no blank but ' ' and no byte beyond ASCII; npos otherwise.
template <char kQuote>
[[gnu::always_inline]] inline size_t PlainValueEnd(const char* data, size_t n,
                                                   size_t from) {
  static_assert(__builtin_popcount(kQuote ^ '&') == 1);
  for (size_t i = from; i + 16 <= n; i += 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // The quote and '&' differ in one bit, set in '&': one compare for both.
    const __m128i quote_or_amp =
        _mm_cmpeq_epi8(_mm_or_si128(chunk, _mm_set1_epi8(kQuote ^ '&')),
                       _mm_set1_epi8(kQuote | '&'));
    // Below ' ' or beyond ASCII: negative once ' ' is taken off, saturated.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_subs_epi8(chunk, _mm_set1_epi8(' ')),
                                  _mm_cmpeq_epi8(chunk, _mm_set1_epi8('<'))),
                     quote_or_amp);
    if (const int mask = _mm_movemask_epi8(special)) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      return data[at] == kQuote ? at : kNone;
    }
  }
  return kNone;
}
#else
template <char kQuote>
inline size_t PlainValueEnd(const char*, size_t, size_t) {
  return kNone;
}
#endif

// The value whose opening quote is at QUOTE, as PlainValueEnd takes it:
// the offset of its closing quote, or npos.
[[gnu::always_inline]] inline size_t PlainQuotedEnd(const char* data, size_t n,
                                                    size_t quote) {
  const char c = data[quote];
  return c == '"'    ? PlainValueEnd<'"'>(data, n, quote + 1)
         : c == '\'' ? PlainValueEnd<'\''>(data, n, quote + 1)
                     : kNone;
}

// Names are a few bytes long and mostly differ in length: inline compares
// of whole words cost less than a call or a loop over the bytes. Eight
// bytes a step past the first eight.
inline bool SameName(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  // Short names as two words of half their size or more, overlapping.
  const auto part = [](const char* at, auto value) {
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  if (n < 4) {
    if (n < 2) return n == 0 || a[0] == b[0];
    return part(a.data(), uint16_t{}) == part(b.data(), uint16_t{}) &&
           a[n - 1] == b[n - 1];
  }
  if (n < 8) {
    return part(a.data(), uint32_t{}) == part(b.data(), uint32_t{}) &&
           part(a.data() + n - 4, uint32_t{}) ==
               part(b.data() + n - 4, uint32_t{});
  }
  const auto word = [&part](const char* at) { return part(at, uint64_t{}); };
  for (size_t i = 0; i + 8 < n; i += 8) {
    if (word(a.data() + i) != word(b.data() + i)) return false;
  }
  // The last eight, overlapping those compared.
  return word(a.data() + n - 8) == word(b.data() + n - 8);
}

// Whether TEXT holds NAME, a view into TEXT too, at AT (AT + NAME's size
// is within TEXT). Sixteen bytes at once when both have as many left.
inline bool SameText(std::string_view text, size_t at, std::string_view name) {
#if defined(__SSE2__)
  const auto name_at = static_cast<size_t>(name.data() - text.data());
  if (name.size() <= 16 && at + 16 <= text.size() &&
      name_at + 16 <= text.size()) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data()));
    const unsigned differ =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) &
        0xFFFFu;
    return (differ & ((1u << name.size()) - 1)) == 0;
  }
#endif
  return SameName(text.substr(at, name.size()), name);
}

}  // namespace

void ThrowNotXml(std::string_view description, size_t offset) {
  throw EDOMParseError(std::string(description) + " at offset " +
                       std::to_string(offset));
}

Reader::Reader(std::string_view text) : s_(text) {
  if (s_.starts_with("\xEF\xBB\xBF")) start_ = 3;
  p_ = start_;
}

// Text before any element counts only once an element comes: a body that is
// all text holds no document, and reads as one without an element.
void Reader::Fail(std::string_view description, size_t at) const {
  if (text_before_root_ != kNone) ThrowNotXml(kTextOutside, text_before_root_);
  ThrowNotXml(description, at);
}

Event Reader::Advance() {
  if (pop_due_) {
    pop_due_ = false;
    if (depth_ == declaring_depth_) {
      const Open& top = Top();
      PopBindings(top.bindings);
      declaring_depth_ = top.outer_declaring;
    }
    if (--depth_ == 0) root_closed_ = true;
  }
  for (;;) {
    if (p_ >= s_.size()) {
      if (depth_ != 0) Fail(kMismatch, s_.size());
      return Event::kEnd;
    }
    event_offset_ = p_;
    if (s_[p_] != '<') {
      if (depth_ == 0) {
        Outside();
        continue;
      }
      return TextRun();
    }
    const char next = p_ + 1 < s_.size() ? s_[p_ + 1] : '\0';
    if (next == '/') return EndTag();
    if (next == '?') {
      ProcessingInstruction();
      continue;
    }
    if (next != '!') return StartTag();
    if (!Bang()) return CData();
  }
}

// Markup opening "<!" at p_: a comment, read here (true), or a CDATA
// section, left to the caller (false). Out of line, so that the frame
// Advance needs for every event stays small.
bool Reader::Bang() {
  const std::string_view rest = s_.substr(p_);
  if (rest.starts_with("<!--")) {
    Comment();
    return true;
  }
  if (rest.starts_with("<![CDATA[")) {
    if (depth_ == 0) Fail(kTextOutside, p_);
    return false;
  }
  if (rest.starts_with("<!DOCTYPE")) {
    throw EDOMParseError(std::string(kDoctype));
  }
  Fail(kUnknownTag, p_ + 1);
}

void Reader::Outside() {
  size_t end = SkipBlanks(p_);
  if (end < s_.size() && s_[end] != '<') {
    if (root_seen_) Fail(kTextOutside, end);
    if (text_before_root_ == kNone) text_before_root_ = end;
    const size_t lt = s_.find('<', end);
    end = lt == kNone ? s_.size() : lt;
  }
  p_ = end;
}

size_t Reader::SkipBlanks(size_t from) const {
  size_t i = from;
  while (i < s_.size() && IsXmlBlank(s_[i])) ++i;
  return i;
}

size_t Reader::Character(size_t from) const {
  const Utf8Sequence sequence = DecodeUtf8(s_.substr(from));
  if (!sequence.well_formed) Fail(kBadUtf8, from);
  if (!IsCharacter(sequence.code_point)) Fail(kBadCharacter, from);
  return sequence.length;
}

// FROM holds a byte that may start a name (the callers check it). The ASCII
// part of a name is read sixteen bytes a step: most names fit in one.
[[gnu::always_inline]] inline size_t Reader::ScanName(
    size_t from, size_t& colon, int& colons, std::string_view message) {
  const size_t end = PlainName(s_.data(), s_.size(), from, colon, colons);
  return end != kNone ? end : ScanNameSlowly(from, colon, colons, message);
}

// A name beyond ASCII, or near the end of the text: byte by byte.
size_t Reader::ScanNameSlowly(size_t from, size_t& colon, int& colons,
                              std::string_view message) const {
  colon = kNone;
  colons = 0;
  size_t i = from;
  for (; i < s_.size(); ++i) {
    const auto c = static_cast<unsigned char>(s_[i]);
    const unsigned char kind = kNameBytes[c];
    if (kind == 0) break;
    if (kind == 3) {
      const Utf8Sequence sequence = DecodeUtf8(s_.substr(i));
      if (!sequence.well_formed) Fail(kBadUtf8, i);
      const bool allowed = i == from ? IsNameStart(sequence.code_point)
                                     : IsNameCharacter(sequence.code_point);
      if (!allowed) {
        if (i == from) Fail(message, i);
        Fail(kBadNameCharacter, i);
      }
      i += sequence.length - 1;
      continue;
    }
    if (c == ':') {
      if (colon == kNone) colon = i;
      ++colons;
    }
  }
  if (i == from) Fail(message, from);
  return i;
}

// Namespaces in XML: prefix ':' local part, both names without colons.
void Reader::CheckQName(size_t name, size_t colon, int colons, size_t end,
                        size_t fault_at) const {
  if (colons == 0) return;
  if (colons > 1 || colon == name || colon + 1 == end)
    Fail(kBadQName, fault_at);
  const auto first = static_cast<unsigned char>(s_[colon + 1]);
  if (kNameBytes[first] == 2) Fail(kBadQName, fault_at);
  if (kNameBytes[first] == 3 &&
      !IsNameStart(DecodeUtf8(s_.substr(colon + 1)).code_point)) {
    Fail(kBadQName, fault_at);
  }
}

size_t Reader::Reference(size_t amp, std::string& out) const {
  size_t i = amp + 1;
  const size_t n = s_.size();
  if (i < n && s_[i] == '#') {
    const bool hex = ++i < n && s_[i] == 'x';
    if (hex) ++i;
    const size_t digits = i;
    char32_t code = 0;
    for (; i < n; ++i) {
      const char c = s_[i];
      int value;
      if (c >= '0' && c <= '9') {
        value = c - '0';
      } else if (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
        value = (c | 0x20) - 'a' + 10;
      } else {
        break;
      }
      code = std::min<char32_t>(code * (hex ? 16 : 10) + value, 0x110000);
    }
    if (i == digits || i >= n || s_[i] != ';') Fail(kBareAmpersand, amp);
    if (!IsCharacter(code)) Fail(kBadCharacterReference, amp);
    AppendUtf8(out, code);
    return i + 1;
  }
  if (i >= n || kNameBytes[static_cast<unsigned char>(s_[i])] % 2 == 0) {
    Fail(kBareAmpersand, amp);
  }
  const size_t name = i;
  while (i < n && kNameBytes[static_cast<unsigned char>(s_[i])] != 0) ++i;
  if (i >= n || s_[i] != ';') Fail(kBareAmpersand, amp);
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  const std::string_view entity = s_.substr(name, i - name);
  for (const auto& [entity_name, value] : kEntities) {
    if (entity == entity_name) {
      out += value;
      return i + 1;
    }
  }
  // Without a document type declaration no other entity can be defined.
  Fail(kUndefinedEntity, amp);
}

// [FROM, TO) was checked as it was read: references and line ends only.
void Reader::DecodeValue(size_t from, size_t to, std::string& out) const {
  for (size_t i = from; i < to;) {
    const char c = s_[i];
    if (c == '&') {
      i = Reference(i, out);
    } else if (c == '\r') {
      out += ' ';
      i += i + 1 < to && s_[i + 1] == '\n' ? 2 : 1;
    } else {
      out += c == '\t' || c == '\n' ? ' ' : c;
      ++i;
    }
  }
}

Event Reader::TextRun() {
  const size_t from = p_;
  size_t i = from;
  bool plain = true;
  for (;;) {
    i = SkipPlainText(s_, i);
    if (i >= s_.size()) break;
    const auto c = static_cast<unsigned char>(s_[i]);
    if (c == '<') break;
    if (c == '&') {
      plain = false;
      text_buffer_.clear();
      i = Reference(i, text_buffer_);
    } else if (c == ']') {
      if (s_.substr(i, 3) == "]]>") Fail(kCDataEnd, i);
      ++i;
    } else if (c == '\t' || c == '\n') {
      ++i;
    } else if (c == '\r') {
      plain = false;
      ++i;
    } else if (c < ' ') {
      Fail(kBadCharacter, i);
    } else {
      i += Character(i);
    }
  }
  p_ = i;
  if (plain) {
    text_ = s_.substr(from, i - from);
  } else {
    text_buffer_.clear();
    for (size_t k = from; k < i;) {
      if (s_[k] == '&') {
        k = Reference(k, text_buffer_);
      } else if (s_[k] == '\r') {
        text_buffer_ += '\n';
        k += k + 1 < i && s_[k + 1] == '\n' ? 2 : 1;
      } else {
        text_buffer_ += s_[k++];
      }
    }
    text_ = text_buffer_;
  }
  return Event::kText;
}

bool Reader::IsBlank() const {
  return std::all_of(text_.begin(), text_.end(),
                     [](char c) { return IsXmlBlank(c); });
}

Event Reader::CData() {
  const size_t from = p_ + 9;
  size_t i = from;
  bool plain = true;
  for (;; ++i) {
    if (i >= s_.size()) Fail(kBadCData, p_);
    const auto c = static_cast<unsigned char>(s_[i]);
    if (c == ']' && s_.substr(i, 3) == "]]>") break;
    if (c >= 0x80) {
      i += Character(i) - 1;
    } else if (c == '\r') {
      plain = false;
    } else if (c < ' ' && c != '\t' && c != '\n') {
      Fail(kBadCharacter, i);
    }
  }
  p_ = i + 3;
  if (plain) {
    text_ = s_.substr(from, i - from);
  } else {
    text_buffer_.clear();
    for (size_t k = from; k < i; ++k) {
      if (s_[k] != '\r') {
        text_buffer_ += s_[k];
      } else if (k + 1 >= i || s_[k + 1] != '\n') {
        text_buffer_ += '\n';
      }
    }
    text_ = text_buffer_;
  }
  return Event::kCData;
}

void Reader::Comment() {
  const size_t from = p_ + 4;
  for (size_t i = from;; ++i) {
    if (i >= s_.size()) Fail(kBadComment, p_);
    const auto c = static_cast<unsigned char>(s_[i]);
    if (c == '-' && i + 1 < s_.size() && s_[i + 1] == '-') {
      if (i + 2 < s_.size() && s_[i + 2] == '>') {
        p_ = i + 3;
        return;
      }
      Fail(kDoubleHyphen, i);
    }
    if (c >= 0x80) {
      i += Character(i) - 1;
    } else if (c < ' ' && !IsXmlBlank(static_cast<char>(c))) {
      Fail(kBadCharacter, i);
    }
  }
}

void Reader::ProcessingInstruction() {
  const size_t lt = p_;
  size_t colon = kNone;
  int colons = 0;
  if (lt + 2 >= s_.size() ||
      kNameBytes[static_cast<unsigned char>(s_[lt + 2])] % 2 == 0) {
    Fail(kBadInstruction, lt + 2);
  }
  const size_t target_end = ScanName(lt + 2, colon, colons, kBadInstruction);
  const std::string_view target = s_.substr(lt + 2, target_end - lt - 2);
  const bool xml = target.size() == 3 && (target[0] | 0x20) == 'x' &&
                   (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
  if (xml && target == "xml") {
    if (lt != start_) Fail(kLateDeclaration, lt);
    Declaration();
    return;
  }
  if (xml) Fail(kReservedTarget, lt);
  if (colons > 0) Fail(kColonInTarget, lt + 2);
  size_t i = target_end;
  if (i < s_.size() && !IsXmlBlank(s_[i]) &&
      !(s_[i] == '?' && i + 1 < s_.size() && s_[i + 1] == '>')) {
    Fail(kBadInstruction, i);
  }
  for (;; ++i) {
    if (i >= s_.size()) Fail(kBadInstruction, lt);
    const auto c = static_cast<unsigned char>(s_[i]);
    if (c == '?' && i + 1 < s_.size() && s_[i + 1] == '>') break;
    if (c >= 0x80) {
      i += Character(i) - 1;
    } else if (c < ' ' && !IsXmlBlank(static_cast<char>(c))) {
      Fail(kBadCharacter, i);
    }
  }
  p_ = i + 2;
}

// <?xml version="1.x" encoding="Name"? standalone="yes|no"? ?>; the
// encoding was read before the text reached the reader.
void Reader::Declaration() {
  size_t i = p_ + 5;
  const auto fail = [&](size_t at) { Fail(kBadDeclaration, at); };
  // One pseudo-attribute NAME; returns its value.
  const auto pseudo = [&](std::string_view name) -> std::string_view {
    if (s_.substr(i, name.size()) != name) fail(i);
    i = SkipBlanks(i + name.size());
    if (i >= s_.size() || s_[i] != '=') fail(i);
    i = SkipBlanks(i + 1);
    if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) fail(i);
    const size_t close = s_.find(s_[i], i + 1);
    if (close == kNone) fail(i);
    const std::string_view value = s_.substr(i + 1, close - i - 1);
    i = close + 1;
    return value;
  };
  const auto blanks = [&] {
    const size_t after = SkipBlanks(i);
    const bool any = after > i;
    i = after;
    return any;
  };
  if (!blanks()) fail(i);
  const size_t version_at = i;
  const std::string_view version = pseudo("version");
  bool digits = version.size() > 2 && version.starts_with("1.");
  for (size_t k = 2; digits && k < version.size(); ++k) {
    digits = version[k] >= '0' && version[k] <= '9';
  }
  if (!digits) fail(version_at);
  bool blank = blanks();
  if (blank && s_.substr(i, 8) == "encoding") {
    const size_t at = i;
    const std::string_view encoding = pseudo("encoding");
    bool valid = !encoding.empty() &&
                 ((encoding[0] | 0x20) >= 'a' && (encoding[0] | 0x20) <= 'z');
    for (const char c : encoding) {
      valid =
          valid && (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                    (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
    }
    if (!valid) fail(at);
    blank = blanks();
  }
  if (blank && s_.substr(i, 10) == "standalone") {
    const size_t at = i;
    const std::string_view standalone = pseudo("standalone");
    if (standalone != "yes" && standalone != "no") fail(at);
    blanks();
  }
  if (s_.substr(i, 2) != "?>") fail(i);
  p_ = i + 2;
}

// Names in a row take a handful of prefixes: the answers are kept, by
// length and first byte, until the bindings change. The hit stays inline.
[[gnu::always_inline]] inline std::optional<std::string_view> Reader::Lookup(
    std::string_view prefix) {
  const size_t key =
      (prefix.size() * 7 +
       (prefix.empty() ? 0 : static_cast<unsigned char>(prefix[0]))) %
      kLookupSlots;
  const LookupSlot& slot = lookups_[key];
  if (slot.generation == generation_ && SameName(slot.prefix, prefix)) {
    return slot.uri;
  }
  return LookupUncached(prefix, key);
}

Event Reader::StartTag() {
  if (depth_ == 0) {
    if (root_closed_) Fail(kSecondRoot, p_);
    if (text_before_root_ != kNone) Fail(kTextOutside, text_before_root_);
  }
  if (PlainStartTag()) return Event::kStartElement;
  return GeneralStartTag();
}

Event Reader::GeneralStartTag() {
  TagName tag;
  ReadStartTag(tag);
  return FinishStartTag(tag);
}

// Most tags of a description or an answer hold nothing that needs a check
// beyond their bytes' classes: an element name of letters and '_' with at
// most one prefix, attributes of such names without a prefix, values
// without references, other blanks or bytes beyond ASCII, no duplicates.
// Read without a call, they cost a fraction of the general path, which
// reads the tag again from the start when this one meets anything else and
// gives the fault, if there is one, with its message and offset.
[[gnu::always_inline]] inline bool Reader::PlainStartTag() {
  const char* const data = s_.data();
  const size_t n = s_.size();
  const size_t name = p_ + 1;
  if (name >= n || !kWordStarts[static_cast<unsigned char>(data[name])]) {
    return false;
  }
  size_t colon = kNone;
  const size_t end = QNameEnd(data, n, name, colon);
  // A digit, '-', '.', a second colon or a byte beyond ASCII: the general
  // path reads the name.
  if (end == kNone || kNameBytes[static_cast<unsigned char>(data[end])] != 0) {
    return false;
  }
  const std::string_view qname(data + name, end - name);
  std::string_view local_name = qname;
  std::string_view prefix;
  if (colon != kNone) {
    prefix = qname.substr(0, colon - name);
    if (SameName(prefix, "xmlns")) return false;
    local_name = qname.substr(colon - name + 1);
  }
  const std::optional<std::string_view> uri =
      colon == kNone ? default_uri_ : Lookup(prefix);
  if (!uri) return false;
  const size_t count = PlainAttributes(end);
  if (count == kNone) return false;
  Open& open = PushOpen();
  open.name = qname;
  open.local_name = local_name;
  open.namespace_uri = *uri;
  attribute_count_ = count;
  root_seen_ = true;
  if (empty_element_) pending_end_ = true, pop_due_ = true;
  return true;
}

// The attributes of a plain tag from FROM, after its name, on, and the end
// of the tag: their number, p_ and empty_element_ set; npos, with nothing
// changed but the records, when the tag is not plain. The records are
// offsets only, made into attributes_ when a user asks for them.
[[gnu::always_inline]] inline size_t Reader::PlainAttributes(size_t from) {
  const char* const data = s_.data();
  const size_t n = s_.size();
  size_t count = 0;
  // I stands after the name or a value, where only '>', "/>" or blanks may.
  for (size_t i = from; i < n;) {
    const char c = data[i];
    size_t at = i + 1;
    if (c != ' ') {
      if (c == '>' || c == '/') {
        const bool empty = c == '/';
        if (empty && (at >= n || data[at] != '>')) return kNone;
        if (count > 1 && !PlainDistinct(count)) return kNone;
        attributes_plain_ = true;
        empty_element_ = empty;
        p_ = at + (empty ? 1 : 0);
        return count;
      }
      if (!IsXmlBlank(c)) return kNone;
    }
    // A single ' ' before each attribute is the usual layout: tried first.
    size_t name_end = WordEnd(data, n, at);
    if (name_end == at) {
      // More blanks, then the end of the tag or an attribute.
      while (at < n && IsXmlBlank(data[at])) ++at;
      if (at >= n) return kNone;
      if (data[at] == '>' || data[at] == '/') {
        i = at;
        continue;
      }
      name_end = WordEnd(data, n, at);
      if (name_end == at) return kNone;
    }
    size_t local = at;
    if (name_end != kNone && data[name_end] == ':') {
      // A prefix, declared already: the tag declares none.
      local = name_end + 1;
      if (local >= n || !kWordStarts[static_cast<unsigned char>(data[local])]) {
        return kNone;
      }
      const std::string_view prefix(data + at, name_end - at);
      if (SameName(prefix, "xmlns")) return kNone;
      const std::optional<std::string_view> uri = Lookup(prefix);
      if (!uri) return kNone;
      plain_uris_[count] = *uri;
      name_end = WordEnd(data, n, local);
    }
    if (name_end == kNone || n - name_end < 2 || data[name_end] != '=') {
      return kNone;
    }
    const size_t value_end = PlainQuotedEnd(data, n, name_end + 1);
    if (value_end == kNone || count == kPlainAttributes) return kNone;
    if (name_end - at == 5 && std::memcmp(data + at, "xmlns", 5) == 0) {
      return kNone;
    }
    plain_[count] = {at, local, name_end, value_end};
    ++count;
    i = value_end + 1;
  }
  return kNone;
}

// Whether the COUNT (2 to kPlainAttributes) attributes of a plain tag have
// distinct expanded names.
[[gnu::always_inline]] inline bool Reader::PlainDistinct(size_t count) const {
  const auto same = [this](size_t a, size_t b) __attribute__((always_inline)) {
    return SameName(PlainLocalName(a), PlainLocalName(b)) &&
           SameName(PlainUri(a), PlainUri(b));
  };
  if (same(0, 1)) return false;
  for (size_t i = 2; i < count; ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (same(i, j)) return false;
    }
  }
  return true;
}

void Reader::MakeAttributes() const {
  // The general path's room, once it grows, is never less.
  if (attributes_.size() < kPlainAttributes) {
    attributes_.resize(kPlainAttributes);
  }
  for (size_t a = 0; a < attribute_count_; ++a) {
    const PlainAttribute& plain = plain_[a];
    attributes_[a] = {{s_.data() + plain.name, plain.name_end - plain.name},
                      PlainLocalName(a),
                      PlainUri(a),
                      PlainValue(plain)};
  }
  attributes_plain_ = false;
}

void Reader::GrowOpen() {
  open_.resize(2 * open_.size() + 16);
  open_room_ = open_.size();
}

void Reader::GrowAttributes() {
  attribute_room_ = 2 * attribute_room_ + 8;
  raw_.resize(attribute_room_);
  attributes_.resize(attribute_room_);
}

// Any start tag, byte by byte, with every check and its message.
void Reader::ReadStartTag(TagName& tag) {
  const char* const data = s_.data();
  const size_t n = s_.size();
  const size_t name = p_ + 1;
  if (name >= n ||
      kNameBytes[static_cast<unsigned char>(data[name])] % 2 == 0) {
    Fail(kUnknownTag, name);
  }
  tag.name = name;
  tag.name_end = ScanName(name, tag.colon, tag.colons, kUnknownTag);
  attribute_count_ = 0;
  attributes_plain_ = false;
  decoded_ = 0;
  tag.declares = false;
  tag.prefixed = false;
  size_t i = tag.name_end;
  for (;;) {
    if (i >= n) Fail(kBadStartTag, i);
    if (data[i] == '>') {
      empty_element_ = false;
      ++i;
      break;
    }
    if (data[i] == '/') {
      if (i + 1 >= n || data[i + 1] != '>') Fail(kBadStartTag, i);
      empty_element_ = true;
      i += 2;
      break;
    }
    // An attribute, or blanks before the end: after blanks only.
    if (!IsXmlBlank(data[i])) Fail(kBadStartTag, i);
    do {
      ++i;
    } while (i < n && IsXmlBlank(data[i]));
    if (i >= n || data[i] == '>' || data[i] == '/') continue;
    i = ReadAttribute(i, tag);
  }
  p_ = i;
}

// The attribute at FROM: the offset after it.
size_t Reader::ReadAttribute(size_t from, TagName& tag) {
  const char* const data = s_.data();
  const size_t n = s_.size();
  if (kNameBytes[static_cast<unsigned char>(data[from])] % 2 == 0) {
    Fail(kBadAttribute, from);
  }
  if (attribute_count_ == attribute_room_) GrowAttributes();
  RawAttribute& raw = raw_[attribute_count_];
  Attribute& attribute = attributes_[attribute_count_];
  ++attribute_count_;
  raw.name = from;
  int colons = 0;
  raw.name_end = ScanName(from, raw.colon, colons, kBadAttribute);
  if (colons != 0) CheckQName(from, raw.colon, colons, raw.name_end, from);
  attribute.name = {data + from, raw.name_end - from};
  attribute.namespace_uri = {};
  if (raw.colon == kNone) {
    attribute.local_name = attribute.name;
    tag.declares = tag.declares || SameName(attribute.name, "xmlns");
  } else {
    const size_t prefix_size = raw.colon - from;
    attribute.local_name = attribute.name.substr(prefix_size + 1);
    if (SameName(attribute.name.substr(0, prefix_size), "xmlns")) {
      tag.declares = true;
    } else {
      tag.prefixed = true;
    }
  }
  size_t i = raw.name_end;
  if (i < n && data[i] != '=') i = SkipBlanks(i);
  if (i >= n || data[i] != '=') Fail(kBadAttribute, i);
  ++i;
  if (i < n && data[i] != '"' && data[i] != '\'') i = SkipBlanks(i);
  if (i >= n || (data[i] != '"' && data[i] != '\'')) Fail(kBadAttribute, i);
  raw.value = i + 1;
  raw.value_end = ReadValue(raw);
  attribute.value = {data + raw.value, raw.value_end - raw.value};
  if (!raw.plain) decoded_ += raw.value_end - raw.value;
  return raw.value_end + 1;
}

// The value of RAW from its first byte on: the offset of its closing quote.
size_t Reader::ReadValue(RawAttribute& raw) {
  const char* const data = s_.data();
  const size_t n = s_.size();
  const char quote = data[raw.value - 1];
  raw.plain = true;
  size_t k = raw.value;
  for (;;) {
    k = quote == '"' ? SkipPlainValue<'"'>(s_, k) : SkipPlainValue<'\''>(s_, k);
    if (k >= n) Fail(kBadAttribute, raw.name);
    const auto c = static_cast<unsigned char>(data[k]);
    if (c == static_cast<unsigned char>(quote)) return k;
    if (c == '<') Fail(kLessThanInValue, k);
    if (c == '&') {
      raw.plain = false;
      text_buffer_.clear();
      k = Reference(k, text_buffer_);
    } else if (c == '\t' || c == '\n' || c == '\r') {
      raw.plain = false;
      ++k;
    } else if (c < ' ') {
      Fail(kBadCharacter, k);
    } else {
      k += Character(k);
    }
  }
}

// Whether the attributes at A and B share their expanded name.
[[gnu::always_inline]] inline bool Reader::SameAttribute(size_t a,
                                                         size_t b) const {
  return SameName(attributes_[a].local_name, attributes_[b].local_name) &&
         SameName(attributes_[a].namespace_uri, attributes_[b].namespace_uri);
}

// What holds for every start tag once its attributes are read: the
// element's namespace, its attributes' and their distinctness.
[[gnu::always_inline]] inline Event Reader::FinishStartTag(const TagName& tag) {
  const size_t lt = tag.name - 1;
  const size_t bindings = binding_count_;
  if (decoded_ > 0) DecodeValues();
  if (tag.declares) ResolveTag();
  if (tag.colons != 0) {
    CheckQName(tag.name, tag.colon, tag.colons, tag.name_end, lt);
  }
  const std::string_view name(s_.data() + tag.name, tag.name_end - tag.name);
  std::string_view local_name = name;
  std::string_view prefix;
  if (tag.colon != kNone) {
    prefix = name.substr(0, tag.colon - tag.name);
    if (SameName(prefix, "xmlns")) Fail(kXmlnsElement, lt);
    local_name = name.substr(tag.colon - tag.name + 1);
  }
  const std::optional<std::string_view> uri =
      tag.colon == kNone ? default_uri_ : Lookup(prefix);
  if (!uri) Fail(kUndeclaredPrefix, lt);
  Open& open = PushOpen();
  open.name = name;
  open.local_name = local_name;
  open.namespace_uri = *uri;
  if (binding_count_ != bindings) {
    open.bindings = bindings;
    open.outer_declaring = declaring_depth_;
    declaring_depth_ = depth_;
  }
  // The other names once the element's declarations are all in.
  if (tag.prefixed) ResolveAttributes();
  // The usual pair or three, without the call.
  if (attribute_count_ == 2) {
    if (SameAttribute(0, 1)) Fail(kDuplicateAttribute, NameOffset(1));
  } else if (attribute_count_ == 3) {
    if (SameAttribute(0, 1)) Fail(kDuplicateAttribute, NameOffset(1));
    if (SameAttribute(0, 2) || SameAttribute(1, 2)) {
      Fail(kDuplicateAttribute, NameOffset(2));
    }
  } else if (attribute_count_ > 3) {
    CheckDistinct();
  }
  root_seen_ = true;
  if (empty_element_) pending_end_ = true, pop_due_ = true;
  return Event::kStartElement;
}

// The prefixed attributes' namespaces, but the declarations'.
void Reader::ResolveAttributes() {
  for (size_t a = 0; a < attribute_count_; ++a) {
    Attribute& attribute = attributes_[a];
    const RawAttribute& raw = raw_[a];
    if (!attribute.namespace_uri.empty() || raw.colon == kNone) continue;
    const std::optional<std::string_view> found =
        Lookup(attribute.name.substr(0, raw.colon - raw.name));
    if (!found) Fail(kUndeclaredPrefix, raw.name);
    attribute.namespace_uri = *found;
  }
}

// The values with references or blanks other than ' ', into values_.
void Reader::DecodeValues() {
  values_.clear();
  // The views into values_ must not move as it fills.
  values_.reserve(decoded_);
  for (size_t a = 0; a < attribute_count_; ++a) {
    const RawAttribute& raw = raw_[a];
    if (raw.plain) continue;
    const size_t at = values_.size();
    DecodeValue(raw.value, raw.value_end, values_);
    attributes_[a].value = {values_.data() + at, values_.size() - at};
  }
}

// The element's declarations, which hold for its own name and attributes.
void Reader::ResolveTag() {
  for (size_t a = 0; a < attribute_count_; ++a) {
    const RawAttribute& raw = raw_[a];
    Attribute& attribute = attributes_[a];
    if (raw.colon == kNone) {
      if (SameName(attribute.name, "xmlns")) {
        attribute.namespace_uri = kXmlnsNamespace;
        Declare({}, attribute.value, raw.name);
      }
      continue;
    }
    const size_t prefix_size = raw.colon - raw.name;
    if (!SameName(attribute.name.substr(0, prefix_size), "xmlns")) continue;
    attribute.namespace_uri = kXmlnsNamespace;
    const std::string_view prefix = attribute.local_name;
    if (SameName(prefix, "xmlns")) Fail(kReservedPrefix, raw.name);
    if (attribute.value.empty()) Fail(kEmptyPrefixBinding, raw.name);
    Declare(prefix, attribute.value, raw.name);
  }
}

void Reader::Declare(std::string_view prefix, std::string_view uri, size_t at) {
  const bool xml_prefix = SameName(prefix, "xml");
  if (xml_prefix != (uri == kXmlNamespace)) {
    Fail(xml_prefix ? kReservedPrefix : kReservedNamespace, at);
  }
  if (uri == kXmlnsNamespace) Fail(kReservedNamespace, at);
  if (xml_prefix) return;  // bound already
  // A decoded value lives in values_, which the next tag reuses.
  if (!uri.empty() &&
      (uri.data() < s_.data() || uri.data() >= s_.data() + s_.size())) {
    uri = kept_.emplace_back(uri);
  }
  ++generation_;
  if (prefix.empty()) default_uri_ = uri;
  const size_t index = bindings_.size();
  size_t shadowed = kNoBinding;
  if (index < kListedBindings) {
    if (index == 0) bindings_.reserve(kListedBindings);
    for (size_t i = index; i-- > 0;) {
      if (SameName(bindings_[i].prefix, prefix)) {
        shadowed = i;
        break;
      }
    }
  } else {
    // Past the handful, by prefix: those already in first.
    if (index == kListedBindings) {
      for (size_t i = 0; i < index; ++i) innermost_[bindings_[i].prefix] = i;
    }
    const auto [it, added] = innermost_.try_emplace(prefix, index);
    if (!added) shadowed = std::exchange(it->second, index);
  }
  bindings_.push_back({prefix, uri, shadowed});
  binding_count_ = index + 1;
}

void Reader::PopBindings(size_t count) {
  if (bindings_.size() == count) return;
  ++generation_;
  // Back to a handful: the list alone serves.
  const bool listed = count <= kListedBindings;
  for (size_t i = bindings_.size(); i-- > count;) {
    const Binding& binding = bindings_[i];
    if (binding.prefix.empty()) {
      default_uri_ = binding.shadowed == kNoBinding
                         ? std::string_view{}
                         : bindings_[binding.shadowed].uri;
    }
    if (listed) continue;
    if (binding.shadowed == kNoBinding) {
      innermost_.erase(binding.prefix);
    } else {
      innermost_[binding.prefix] = binding.shadowed;
    }
  }
  if (listed && !innermost_.empty()) innermost_.clear();
  bindings_.resize(count);
  binding_count_ = count;
}

std::optional<std::string_view> Reader::LookupUncached(std::string_view prefix,
                                                       size_t key) {
  LookupSlot& slot = lookups_[key];
  if (!prefix.empty() && SameName(prefix, "xml")) return kXmlNamespace;
  const Binding* found = nullptr;
  if (bindings_.size() > kListedBindings) {
    if (const auto it = innermost_.find(prefix); it != innermost_.end()) {
      found = &bindings_[it->second];
    }
  } else {
    for (size_t i = bindings_.size(); i-- > 0;) {
      if (SameName(bindings_[i].prefix, prefix)) {
        found = &bindings_[i];
        break;
      }
    }
  }
  std::string_view uri;
  if (found != nullptr) {
    uri = found->uri;
  } else if (!prefix.empty()) {
    return std::nullopt;
  }
  // Without a default namespace an unprefixed name is in none.
  slot = {prefix, uri, generation_};
  return uri;
}

std::string_view Reader::ResolvePrefix(std::string_view prefix) const {
  if (SameName(prefix, "xml")) return kXmlNamespace;
  if (bindings_.size() > kListedBindings) {
    const auto it = innermost_.find(prefix);
    return it == innermost_.end() ? std::string_view{}
                                  : bindings_[it->second].uri;
  }
  for (size_t i = bindings_.size(); i-- > 0;) {
    if (SameName(bindings_[i].prefix, prefix)) return bindings_[i].uri;
  }
  return {};
}

std::optional<std::string_view> Reader::AttributeValue(
    std::string_view namespace_uri, std::string_view local) const {
  if (attributes_plain_) {
    // None a declaration.
    for (size_t a = 0; a < attribute_count_; ++a) {
      if (SameName(PlainLocalName(a), local) &&
          SameName(PlainUri(a), namespace_uri)) {
        return PlainValue(plain_[a]);
      }
    }
    return std::nullopt;
  }
  for (const Attribute& attribute : Attributes()) {
    if (SameName(attribute.local_name, local) &&
        attribute.namespace_uri == namespace_uri &&
        attribute.namespace_uri != kXmlnsNamespace) {
      return attribute.value;
    }
  }
  return std::nullopt;
}

// Pairs are cheaper for the usual handful; a set keeps many linear.
void Reader::CheckDistinct() {
  const size_t count = attribute_count_;
  if (count < 2) return;
  // The default declaration "xmlns" and "xmlns:xmlns" (refused) are the
  // only declarations whose expanded names could meet.
  const auto same = [](const Attribute& a, const Attribute& b) {
    return SameName(a.local_name, b.local_name) &&
           SameName(a.namespace_uri, b.namespace_uri);
  };
  if (count <= 16) {
    for (size_t i = 1; i < count; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (same(attributes_[i], attributes_[j])) {
          Fail(kDuplicateAttribute, NameOffset(i));
        }
      }
    }
    return;
  }
  using Key = std::pair<std::string_view, std::string_view>;
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept {
      const std::hash<std::string_view> hash;
      return hash(key.first) * 31 + hash(key.second);
    }
  };
  std::unordered_set<Key, KeyHash> seen;
  for (size_t i = 0; i < count; ++i) {
    const Attribute& a = attributes_[i];
    if (!seen.insert({a.namespace_uri, a.local_name}).second) {
      Fail(kDuplicateAttribute, NameOffset(i));
    }
  }
}

// An end tag whose name is not the open element's: the name's own fault
// first, else the mismatch. Out of line, as EndTag's frame stays small.
void Reader::EndTagMismatch(size_t name) {
  if (name >= s_.size() ||
      kNameBytes[static_cast<unsigned char>(s_[name])] % 2 == 0) {
    Fail(kBadEndTag, name);
  }
  size_t colon = kNone;
  int colons = 0;
  ScanName(name, colon, colons, kBadEndTag);
  Fail(kMismatch, name);
}

Event Reader::EndTag() {
  const size_t name = p_ + 2;
  // Mostly the name of the open element, which is a name: compared before
  // anything else.
  if (depth_ != 0) {
    const std::string_view open = Top().name;
    const size_t after = name + open.size();
    if (after < s_.size() && SameText(s_, name, open) &&
        kNameBytes[static_cast<unsigned char>(s_[after])] == 0) {
      // Nearly always '>' right after the name: no call then.
      const size_t close = s_[after] == '>' ? after : SkipBlanks(after);
      if (close >= s_.size() || s_[close] != '>') Fail(kBadEndTag, close);
      p_ = close + 1;
      pop_due_ = true;
      return Event::kEndElement;
    }
  }
  EndTagMismatch(name);
}

}  // namespace vela::xml
