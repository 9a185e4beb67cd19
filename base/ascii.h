#pragma once

#include <string>
#include <string_view>

// Letter case and blanks of protocol text (HTTP header names, URL schemes,
// command-line switches). Only the ASCII letters A-Z and a-z fold: the
// result never depends on the locale, and bytes of UTF-8 text stay as they
// are. Safe from any thread.
namespace vela {

// C with A-Z folded to a-z.
char AsciiToLower(char c);

// TEXT with A-Z folded to a-z.
std::string AsciiToLower(std::string_view text);

// Whether A and B are equal once A-Z are folded to a-z.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Whether TEXT begins with PREFIX once A-Z are folded to a-z.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// TEXT without the blanks (space, TAB, CR, LF) at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace vela
