#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/exception.h"

// How text that the SMS panel chose is written into a log entry: a hostile
// or broken panel must not be able to fill the disk, forge entries or make
// the service write a client's password where every local user can read it.
namespace vela::log {

// Panel text in one entry is cut past this many bytes (after masking and
// escaping).
inline constexpr size_t kMaxPanelTextBytes = 4096;
// A password shorter than this is not looked for in panel text: it would
// mask ordinary words and numbers.
inline constexpr size_t kMinMaskedPasswordBytes = 4;
// What a password, or the content of a password element, is written as.
inline constexpr std::string_view kPasswordMask = "****";

// MESSAGE with each of its PANEL_SPANS (in order, not overlapping, within
// MESSAGE; others are ignored) rewritten, in this order:
//  - masked, when SEND_PASSWORD is given (the failure of a send request):
//    the content of every element whose local name is "password" (letter
//    case ignored) becomes kPasswordMask, and so does every occurrence of
//    the password, when it has at least kMinMaskedPasswordBytes bytes, in
//    any form in which the panel can quote it back: raw; as the envelope
//    sent it (bytes below 0x20 other than tab, LF and CR, ill-formed UTF-8,
//    U+FFFE and U+FFFF as U+FFFD); either of these after XML's end-of-line
//    handling (CR LF and CR as LF) or after attribute-value normalisation
//    as well (tab and LF as blanks); and each of those XML-escaped (&amp;
//    &lt; &gt; &#13;, with &quot; &apos; or also &#9; &#10;). A form
//    shorter than kMinMaskedPasswordBytes is not looked for;
//  - escaped: CR, LF and tab become \r, \n and \t, the other bytes below
//    0x20 and DEL become \xHH (two upper-case hex digits); everything else,
//    the backslash included, stays as it is, so the entry stays one line;
//  - cut: past kMaxPanelTextBytes bytes, at the start of the UTF-8
//    character that would cross the limit, followed by the marker
//    "… [N bytes cut]", N being the bytes of escaped text left out.
// The rest of MESSAGE, the service's own words, is only cut the same way
// (each stretch between panel spans on its own), never escaped. Pure; safe
// from any thread.
std::string SafeLogMessage(std::string_view message,
                           std::span<const TextSpan> panel_spans,
                           std::optional<std::string_view> send_password);

// TEXT as SafeLogMessage writes a panel span covering all of it, with no
// password to mask: for text that outside input chose (a client's fields, a
// setting's value) when it is shown in one line.
std::string SafeLogText(std::string_view text);

}  // namespace vela::log
