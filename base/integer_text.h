#pragma once

#include <cstdint>
#include <string_view>

namespace vela {

// Reads TEXT as an integer by the service's one digit rule: leading blanks
// (U+0020 only) are skipped, then an optional "-" or "+", then either decimal
// digits or a hexadecimal prefix ("$", "x", "X", "0x", "0X") and hex digits.
// The digits must run to the end of the text. The signed value must lie in
// [min, max]. Throws EConvertError "'TEXT' is not a valid integer value"
// otherwise, TEXT marked as panel text (the service converts the panel's
// answers). Safe from any thread.
int64_t ParseInteger(std::string_view text, int64_t min, int64_t max);

// ParseInteger after removing surrounding white space (blank, tab, CR, LF),
// as the SMS panel's numeric answers are read. The message names the text as
// it was received.
int64_t ParseTrimmedInteger(std::string_view text, int64_t min, int64_t max);

}  // namespace vela
