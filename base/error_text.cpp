#include "base/error_text.h"

#include <cstring>

namespace vela {
namespace {

// strerror_r comes in two forms; these take the result of either. The GNU
// form may return a static text instead of filling the buffer.
[[maybe_unused]] const char* TextOf(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* TextOf(const char* result,
                                    const char* /*buffer*/) {
  return result;
}

}  // namespace

std::string ErrorText(int code) {
  char buffer[256] = {};
  const char* text = TextOf(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') {
    return "Unknown error " + std::to_string(code);
  }
  return text;
}

}  // namespace vela
