#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/exception.h"

// The encodings a document may come in, brought to the UTF-8 that the reader
// reads (xml/reader.h).
namespace vela::xml {

// The UTF-8 a conversion made passed the bound it was given (ToUtf8): the
// text is too large, not wrongly encoded.
class EUtf8TooLarge : public Exception {
 public:
  using Exception::Exception;
};

// The charset parameter of a Content-Type value ("text/xml;
// charset=windows-1256"), unquoted; empty when there is none.
std::string_view CharsetOf(std::string_view content_type);

// TEXT in UTF-8, or nothing when it is UTF-8 already (with or without a
// byte-order mark). The encoding is, in this order: the byte-order mark
// (UTF-8, UTF-16LE, UTF-16BE), the shape of "<?" in UTF-16 without one, the
// encoding the XML declaration names, CHARSET (the answer's Content-Type
// parameter), else UTF-8. Any encoding that ICU converts and in which
// ASCII text stays as it is may be named. Throws EDOMParseError
// "Unsupported encoding 'NAME' at offset N" (N: where the declaration names
// it, else 0) for a name ICU does not know or an encoding that is not
// ASCII-compatible (UTF-7, EBCDIC, ISO-2022, UTF-32, UTF-16 without a
// byte-order mark), and "Text not valid in the encoding 'NAME' at offset
// N" (N: bytes of UTF-8 converted before it) for bytes that encoding does
// not have. A converted text is bounded by MAX_BYTES of UTF-8: the
// conversion stops as soon as its output passes them, holding at most 24
// KiB more, and throws EUtf8TooLarge "The text exceeds MAX_BYTES bytes in
// UTF-8" (a text that is UTF-8 already is never measured: its caller has
// its size). Safe from any thread.
std::optional<std::string> ToUtf8(
    std::string_view text, std::string_view charset = {},
    size_t max_bytes = std::numeric_limits<size_t>::max());

}  // namespace vela::xml
