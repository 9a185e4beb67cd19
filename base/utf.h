#pragma once

#include <string>
#include <string_view>

namespace vela {

// UTF-16 code units to UTF-8. An unpaired surrogate becomes U+FFFD, the one
// character UTF-8 can carry in its place. Safe from any thread.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16 code units; each ill-formed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace vela
