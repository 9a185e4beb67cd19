#include "base/whole_number.h"

#include <charconv>

namespace vela {

std::optional<uint64_t> ParseWholeNumber(std::string_view text, uint64_t low,
                                         uint64_t high) {
  // from_chars takes no sign and no blanks for an unsigned type.
  uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || last != end || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vela
