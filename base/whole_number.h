#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vela {

// TEXT as a whole number from LOW to HIGH: one or more decimal digits and
// nothing else (no sign, no blanks; leading zeros are taken). Nothing when
// TEXT is no such number, lies out of the range or exceeds 64 bits. This is
// the rule of settings, options and the environment; the panel's answers
// follow ParseInteger. Safe from any thread.
std::optional<uint64_t> ParseWholeNumber(std::string_view text, uint64_t low,
                                         uint64_t high);

}  // namespace vela
