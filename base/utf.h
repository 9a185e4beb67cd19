#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vela {

// UTF-16 code units to UTF-8. An unpaired surrogate becomes U+FFFD, the one
// character UTF-8 can carry in its place. Safe from any thread.
std::string Utf16ToUtf8(std::u16string_view text);

// Appends the UTF-8 form of C, a scalar value (no surrogate, at most
// U+10FFFF; the caller checks). Safe from any thread.
void AppendUtf8(std::string& out, char32_t c);

// The UTF-8 sequence at the start of some text.
struct Utf8Sequence {
  char32_t code_point;  // U+FFFD when ill-formed
  size_t length;        // bytes taken, 1 to 4
  bool well_formed;
};

// Reads the sequence at the start of TEXT, which must not be empty. An
// ill-formed sequence takes its maximal subpart: the longest start of a
// well-formed sequence, or one byte when there is none (the Unicode
// standard's "U+FFFD substitution of maximal subparts", as browsers decode).
// Encoded surrogates, overlong forms and values above U+10FFFF are
// ill-formed. Safe from any thread.
Utf8Sequence DecodeUtf8(std::string_view text);

// UTF-8 to UTF-16 code units; each ill-formed sequence (see DecodeUtf8)
// becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace vela
