#include "soap/well_formed.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_set>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "soap/xml_basics.h"

namespace vela::soap {
namespace {

constexpr size_t kNone = std::string_view::npos;

constexpr std::string_view kTextOutside = "Text outside the document element";
constexpr std::string_view kLateDeclaration =
    "XML declaration not at the start of the document";
constexpr std::string_view kSecondRoot = "More than one document element";
constexpr std::string_view kBareAmpersand =
    "'&' that starts no entity or character reference";
constexpr std::string_view kLessThanInValue = "'<' in an attribute value";
constexpr std::string_view kDuplicateAttribute = "Attribute given twice";
constexpr std::string_view kUndeclaredPrefix = "Undeclared namespace prefix";

bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsDigit(unsigned char c, bool hex) {
  return (c >= '0' && c <= '9') ||
         (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// The bytes that end a name in a tag: blanks, controls and the punctuation
// up to ',' (quotes among them), '/', and ';' to '@' ('<', '=', '>'). The
// parser accepts a tag only when its names end at a blank, '/', '>' or '=',
// so the other bytes that are no name characters need not stop one.
constexpr bool IsNameStop(unsigned char c) {
  return c <= ',' || c == '/' || (c >= ';' && c <= '@');
}

constexpr std::array<bool, 256> kNameStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 256; ++c) stops[c] = IsNameStop(c);
  return stops;
}();

constexpr std::array<bool, 256> kBlanks = [] {
  std::array<bool, 256> blanks{};
  for (const char c : {' ', '\t', '\r', '\n'}) {
    blanks[static_cast<unsigned char>(c)] = true;
  }
  return blanks;
}();

// A name in a tag: where it ends, and its first colon (kNone without).
struct NameSpan {
  size_t end;
  size_t colon;
};

// Names are read 16 bytes a step: most fit in one.
[[gnu::always_inline]] inline NameSpan ScanName(std::string_view s,
                                                size_t from) {
  size_t i = from;
  size_t colon = kNone;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Unsigned ranges: x <= top exactly when min(x, top) == x.
    const __m128i low =
        _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(',')), chunk);
    const __m128i shifted = _mm_sub_epi8(chunk, _mm_set1_epi8(';'));
    const __m128i punctuation = _mm_cmpeq_epi8(
        _mm_min_epu8(shifted, _mm_set1_epi8('@' - ';')), shifted);
    const __m128i slash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('/'));
    const unsigned stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, punctuation), slash)));
    unsigned colons = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(':'))));
    if (stops != 0) colons &= (stops & -stops) - 1;
    if (colon == kNone && colons != 0) colon = i + __builtin_ctz(colons);
    if (stops != 0) return {i + __builtin_ctz(stops), colon};
  }
#endif
  for (; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (kNameStops[c]) break;
    if (c == ':' && colon == kNone) colon = i;
  }
  return {i, colon};
}

// The first byte from FROM on that is A, B or C, or kNone. Attribute
// values and text are read here 16 bytes a step.
template <char A, char B, char C>
[[gnu::always_inline]] inline size_t FindAny(std::string_view s, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(A)),
                                  _mm_cmpeq_epi8(chunk, _mm_set1_epi8(B))),
                     _mm_cmpeq_epi8(chunk, _mm_set1_epi8(C)));
    if (const int mask = _mm_movemask_epi8(hits)) {
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] == A || s[i] == B || s[i] == C) return i;
  }
  return kNone;
}

// An attribute's expanded name, for telling two of one element apart.
using ExpandedName = std::pair<std::string_view, std::string_view>;

struct ExpandedNameHash {
  size_t operator()(const ExpandedName& name) const noexcept {
    const std::hash<std::string_view> hash;
    return hash(name.first) * 31 + hash(name.second);
  }
};

class Reader {
 public:
  Reader(std::string_view text, NameTable& names);
  std::optional<MarkupFault> Run();

 private:
  struct Attribute {
    size_t name;  // offset of the name
    // The expanded name: the namespace (or none) and the local name; an
    // attribute without a prefix keeps its whole name.
    ExpandedName expanded;
    bool prefixed;  // expanded.first is a prefix yet to resolve
  };

  // Each step returns the offset after what it read, or kNone to stop.
  size_t Text(size_t from);
  size_t Markup(size_t at);
  size_t StartTag(size_t at);
  size_t EndTag(size_t at);
  size_t Value(size_t quote);
  template <char kQuote>
  size_t Value(size_t quote);
  size_t SkipBlanks(size_t from) const {
    size_t i = from;
    while (i < s_.size() && kBlanks[static_cast<unsigned char>(s_[i])]) ++i;
    return i;
  }
  // Sets the fault at the first non-blank byte of [FROM, TO), if any.
  bool Blank(size_t from, size_t to);
  // The offset after the reference at AMP, which ends before TO.
  size_t Reference(size_t amp, size_t to);
  // Resolves the names of the start tag just read; false with the fault.
  bool ResolveTag(size_t name, size_t colon);
  // Declares PREFIX (empty: the default namespace) as VALUE, as written,
  // for the element whose name stands at NAME.
  void Declare(size_t name, std::string_view prefix, std::string_view value);
  // Records the attribute at ATTRIBUTE (its name ends as SPAN says) of the
  // element whose name stands at NAME.
  void AddAttribute(size_t name, size_t attribute, NameSpan span,
                    std::string_view value);
  bool CheckDistinct();
  Attribute& NewAttribute() {
    if (attribute_count_ == attributes_.size()) {
      attributes_.resize(2 * attributes_.size());
    }
    return attributes_[attribute_count_++];
  }
  std::span<Attribute> Attributes() {
    return {attributes_.data(), attribute_count_};
  }
  std::string_view DeclaredUri(std::string_view raw);
  size_t Fail(std::string_view description, size_t at) {
    fault_ = MarkupFault{description, at};
    return kNone;
  }

  std::string_view s_;
  size_t start_ = 0;  // past a byte-order mark
  size_t depth_ = 0;  // open elements
  int document_elements_ = 0;
  NameTable& names_;
  Scopes scopes_;
  // The attributes of the start tag being read are the first
  // attribute_count_; the vector only grows, so that a slot costs no call.
  std::vector<Attribute> attributes_;
  size_t attribute_count_ = 0;
  std::unordered_set<ExpandedName, ExpandedNameHash> distinct_;
  std::optional<MarkupFault> fault_;
};

Reader::Reader(std::string_view text, NameTable& names)
    : s_(text), names_(names) {
  if (s_.starts_with("\xEF\xBB\xBF")) start_ = 3;
  attributes_.resize(16);
}

std::optional<MarkupFault> Reader::Run() {
  size_t at = start_;
  while (at < s_.size()) {
    at = s_[at] == '<' ? Markup(at) : Text(at);
  }
  return fault_;
}

size_t Reader::Text(size_t from) {
  if (depth_ == 0) {
    const void* found = std::memchr(s_.data() + from, '<', s_.size() - from);
    const size_t end = found == nullptr
                           ? s_.size()
                           : static_cast<const char*>(found) - s_.data();
    return Blank(from, end) ? end : kNone;
  }
  // A reference holds no '<': one scan finds both.
  for (size_t i = FindAny<'<', '&', '<'>(s_, from); i != kNone;
       i = FindAny<'<', '&', '<'>(s_, i)) {
    if (s_[i] == '<') return i;
    i = Reference(i, s_.size());
    if (i == kNone) return kNone;
  }
  return s_.size();
}

bool Reader::Blank(size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (!IsXmlBlank(s_[i])) {
      Fail(kTextOutside, i);
      return false;
    }
  }
  return true;
}

size_t Reader::Reference(size_t amp, size_t to) {
  size_t i = amp + 1;
  if (i < to && s_[i] == '#') {
    const bool hex = ++i < to && s_[i] == 'x';
    if (hex) ++i;
    const size_t digits = i;
    while (i < to && IsDigit(s_[i], hex)) ++i;
    if (i == digits) i = to;
  } else if (i < to && IsNameStart(s_[i])) {
    while (i < to && IsNameChar(s_[i])) ++i;
  } else {
    i = to;
  }
  if (i >= to || s_[i] != ';') return Fail(kBareAmpersand, amp);
  return i + 1;
}

size_t Reader::Markup(size_t at) {
  const std::string_view rest = s_.substr(at);
  const char next = rest.size() > 1 ? rest[1] : '\0';
  if (next == '/') return EndTag(at);
  if (next == '?') {
    // The parser takes any letter case of "xml" for the declaration.
    const bool declaration =
        rest.size() > 5 && (rest[2] | 0x20) == 'x' && (rest[3] | 0x20) == 'm' &&
        (rest[4] | 0x20) == 'l' && (IsXmlBlank(rest[5]) || rest[5] == '?');
    if (declaration && at != start_) return Fail(kLateDeclaration, at);
    const size_t end = s_.find("?>", at + 2);
    return end == kNone ? kNone : end + 2;
  }
  if (next != '!') return StartTag(at);
  if (rest.starts_with("<!--")) {
    const size_t end = s_.find("-->", at + 4);
    return end == kNone ? kNone : end + 3;
  }
  if (rest.starts_with("<![CDATA[")) {
    const size_t end = s_.find("]]>", at + 9);
    if (end == kNone || (depth_ == 0 && !Blank(at + 9, end))) return kNone;
    return end + 3;
  }
  // Only a DOCTYPE, which is refused whole, or what the parser refuses.
  return kNone;
}

size_t Reader::StartTag(size_t at) {
  if (depth_ == 0 && ++document_elements_ == 2) return Fail(kSecondRoot, at);
  const size_t name = at + 1;
  const NameSpan element = ScanName(s_, name);
  if (element.end == name) return kNone;
  size_t i = element.end;
  attribute_count_ = 0;
  bool empty = false;
  for (;;) {
    i = SkipBlanks(i);
    if (i >= s_.size()) return kNone;
    if (s_[i] == '>' || s_[i] == '/') {
      empty = s_[i] == '/';
      if (empty && (i + 1 >= s_.size() || s_[i + 1] != '>')) return kNone;
      i += empty ? 2 : 1;
      break;
    }
    const size_t attribute = i;
    const NameSpan span = ScanName(s_, attribute);
    if (span.end == attribute) return kNone;
    i = span.end;
    if (i >= s_.size() || s_[i] != '=') i = SkipBlanks(i);
    if (i >= s_.size() || s_[i] != '=') return kNone;
    ++i;
    if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) i = SkipBlanks(i);
    if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) return kNone;
    const size_t end = Value(i);
    if (end == kNone) return kNone;
    AddAttribute(name, attribute, span, {s_.data() + i + 1, end - i - 1});
    i = end + 1;
  }
  if (!ResolveTag(name, element.colon)) return kNone;
  if (empty) {
    scopes_.Leave(depth_);
  } else {
    ++depth_;
  }
  return i;
}

// A well-formed end tag is its name and blanks before the '>'.
size_t Reader::EndTag(size_t at) {
  if (depth_ > 0) scopes_.Leave(--depth_);
  const size_t end = SkipBlanks(ScanName(s_, at + 2).end);
  if (end < s_.size() && s_[end] == '>') return end + 1;
  const void* found = std::memchr(s_.data() + at, '>', s_.size() - at);
  return found == nullptr ? kNone
                          : static_cast<const char*>(found) - s_.data() + 1;
}

// Returns the offset of the closing quote.
size_t Reader::Value(size_t quote) {
  return s_[quote] == '"' ? Value<'"'>(quote) : Value<'\''>(quote);
}

template <char kQuote>
size_t Reader::Value(size_t quote) {
  for (size_t i = FindAny<kQuote, '<', '&'>(s_, quote + 1); i != kNone;
       i = FindAny<kQuote, '<', '&'>(s_, i)) {
    if (s_[i] == kQuote) return i;
    if (s_[i] == '<') return Fail(kLessThanInValue, i);
    i = Reference(i, s_.size());
    if (i == kNone) return kNone;
  }
  return kNone;
}

// The parser rewrites a value with references or white space other than
// blanks: the view would change under it.
std::string_view Reader::DeclaredUri(std::string_view raw) {
  if (raw.find_first_of("&\t\r\n") == std::string_view::npos) return raw;
  return names_.Keep(DecodeAttributeValue(raw));
}

void Reader::Declare(size_t name, std::string_view prefix,
                     std::string_view value) {
  const std::string_view uri = DeclaredUri(value);
  scopes_.Declare(depth_, prefix, uri);
  names_.Declare(name, prefix, uri);
}

// Declarations take effect as they are read; every other prefix of the tag
// is resolved once all are in.
void Reader::AddAttribute(size_t name, size_t attribute, NameSpan span,
                          std::string_view value) {
  const std::string_view whole(s_.data() + attribute, span.end - attribute);
  // Without a prefix (or with an empty one, before a leading colon) an
  // attribute is in no namespace, and its whole name tells it apart.
  if (span.colon == kNone || span.colon == attribute) {
    NewAttribute() = {attribute, {{}, whole}, false};
    if (SameName(whole, "xmlns")) Declare(name, {}, value);
    return;
  }
  const size_t prefix_size = span.colon - attribute;
  const std::string_view prefix = whole.substr(0, prefix_size);
  const std::string_view local = whole.substr(prefix_size + 1);
  if (!SameName(prefix, "xmlns")) {
    NewAttribute() = {attribute, {prefix, local}, true};
    return;
  }
  NewAttribute() = {attribute, {kXmlnsNamespace, local}, false};
  if (!local.empty()) Declare(name, local, value);
}

bool Reader::ResolveTag(size_t name, size_t colon) {
  const std::string_view element_prefix =
      colon == kNone ? std::string_view{}
                     : std::string_view(s_.data() + name, colon - name);
  const std::optional<std::string_view> uri = scopes_.Lookup(element_prefix);
  if (!uri) {
    Fail(kUndeclaredPrefix, name - 1);
    return false;
  }
  if (!uri->empty()) names_.Add(name, *uri);
  for (Attribute& attribute : Attributes()) {
    if (!attribute.prefixed) continue;
    const std::optional<std::string_view> attribute_uri =
        scopes_.Lookup(attribute.expanded.first);
    if (!attribute_uri) {
      Fail(kUndeclaredPrefix, attribute.name);
      return false;
    }
    attribute.expanded.first = *attribute_uri;
    if (!attribute_uri->empty()) names_.Add(attribute.name, *attribute_uri);
  }
  return CheckDistinct();
}

// Pairs are cheaper for the usual handful; a set keeps many linear.
bool Reader::CheckDistinct() {
  const size_t count = attribute_count_;
  if (count <= 16) {
    for (size_t i = 1; i < count; ++i) {
      const ExpandedName& name = attributes_[i].expanded;
      for (size_t j = 0; j < i; ++j) {
        const ExpandedName& other = attributes_[j].expanded;
        if (SameName(name.second, other.second) && name.first == other.first) {
          Fail(kDuplicateAttribute, attributes_[i].name);
          return false;
        }
      }
    }
    return true;
  }
  distinct_.clear();
  for (const Attribute& attribute : Attributes()) {
    if (!distinct_.insert(attribute.expanded).second) {
      Fail(kDuplicateAttribute, attribute.name);
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<MarkupFault> ReadMarkup(std::string_view text, NameTable& names) {
  return Reader(text, names).Run();
}

void ThrowNotXml(std::string_view description, ptrdiff_t offset) {
  throw EDOMParseError(std::string(description) + " at offset " +
                       std::to_string(offset));
}

}  // namespace vela::soap
