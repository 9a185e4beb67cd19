#pragma once

#include <optional>
#include <string>
#include <string_view>

// The encodings a document may come in, brought to the UTF-8 that the reader
// reads (xml/reader.h).
namespace vela::xml {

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
// not have. Safe from any thread.
std::optional<std::string> ToUtf8(std::string_view text,
                                  std::string_view charset = {});

}  // namespace vela::xml
