#include "xml/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <memory>

#include "base/ascii.h"
#include "base/exception.h"
#include "base/piece_buffer.h"
#include "xml/reader.h"

namespace vela::xml {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept {
    ucnv_close(converter);
  }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding named by a declaration at the very start of TEXT, and where
// its name starts; nothing when there is none.
struct Named {
  std::string_view name;
  size_t offset = 0;
};

Named DeclaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml") || text.size() < 6 || !IsBlank(text[5])) {
    return {};
  }
  const std::string_view declaration = text.substr(0, text.find("?>"));
  size_t i = declaration.find("encoding");
  if (i == std::string_view::npos) return {};
  i += 8;
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return {};
  ++i;
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i >= declaration.size()) return {};
  const char quote = declaration[i];
  if (quote != '"' && quote != '\'') return {};
  const size_t close = declaration.find(quote, i + 1);
  if (close == std::string_view::npos) return {};
  return {declaration.substr(i + 1, close - i - 1), i + 1};
}

[[noreturn]] void Unsupported(std::string_view name, size_t offset) {
  throw EDOMParseError(MessageBuilder()
                           .Own("Unsupported encoding '")
                           .Panel(name)
                           .Own("' at offset " + std::to_string(offset)));
}

bool IsUtf8(std::string_view name) {
  return EqualsIgnoreCase(name, "UTF-8") || EqualsIgnoreCase(name, "UTF8");
}

// Whether CONVERTER reads every ASCII character of XML as itself, byte for
// byte and without state: then the markup that named it reads the same
// before and after the conversion.
bool IsAsciiCompatible(UConverter* converter) {
  switch (ucnv_getType(converter)) {
    case UCNV_SBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
    case UCNV_CESU8:
      break;
    default:
      return false;
  }
  std::array<char, 98> ascii{'\t', '\n', '\r'};
  for (int c = ' '; c < 0x7F; ++c) ascii[c - ' ' + 3] = static_cast<char>(c);
  std::array<UChar, 2 * ascii.size()> units{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      ucnv_toUChars(converter, units.data(), units.size(), ascii.data(),
                    static_cast<int32_t>(ascii.size()), &status);
  ucnv_reset(converter);
  if (U_FAILURE(status) || length != static_cast<int32_t>(ascii.size())) {
    return false;
  }
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (units[i] != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

// TEXT from the encoding NAME (opened as CONVERTER) to UTF-8, at most
// MAX_BYTES of it; bytes that it does not have, and in UTF-16 a lone
// surrogate, fail.
std::string Convert(UConverter* converter, std::string_view name,
                    std::string_view text, size_t max_bytes) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr,
                      nullptr, &status);
  // How much UTF-8 the text makes is known only once it is converted.
  PieceBuffer out;
  std::array<UChar, 8192> units;
  std::array<char, 3 * units.size()> bytes;
  const char* source = text.data();
  const char* const end = text.data() + text.size();
  for (bool done = false; !done;) {
    UChar* target = units.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, units.data() + units.size(), &source,
                   end, nullptr, true, &status);
    const bool more = status == U_BUFFER_OVERFLOW_ERROR;
    const bool failed = U_FAILURE(status) && !more;
    int32_t written = 0;
    UErrorCode utf8_status = U_ZERO_ERROR;
    u_strToUTF8(bytes.data(), static_cast<int32_t>(bytes.size()), &written,
                units.data(), static_cast<int32_t>(target - units.data()),
                &utf8_status);
    out.Append(std::string_view(bytes.data(), static_cast<size_t>(written)));
    if (failed || U_FAILURE(utf8_status)) {
      throw EDOMParseError(
          MessageBuilder()
              .Own("Text not valid in the encoding '")
              .Panel(name)
              .Own("' at offset " + std::to_string(out.Size())));
    }
    if (out.Size() > max_bytes) {
      throw EUtf8TooLarge("The text exceeds " + std::to_string(max_bytes) +
                          " bytes in UTF-8");
    }
    done = !more;
  }
  return out.Take();
}

std::string FromIcu(std::string_view name, size_t offset, std::string_view text,
                    size_t max_bytes) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string terminated(name);
  Converter converter(ucnv_open(terminated.c_str(), &status));
  if (U_FAILURE(status) || !converter) Unsupported(name, offset);
  return Convert(converter.get(), name, text, max_bytes);
}

}  // namespace

std::string_view CharsetOf(std::string_view content_type) {
  size_t i = content_type.find(';');
  while (i != std::string_view::npos) {
    size_t k = i + 1;
    while (k < content_type.size() && IsBlank(content_type[k])) ++k;
    const std::string_view rest = content_type.substr(k);
    i = content_type.find(';', k);
    if (rest.size() < 8 || !EqualsIgnoreCase(rest.substr(0, 8), "charset=")) {
      continue;
    }
    std::string_view value = rest.substr(
        8, i == std::string_view::npos ? std::string_view::npos : i - k - 8);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

std::optional<std::string> ToUtf8(std::string_view text,
                                  std::string_view charset, size_t max_bytes) {
  const auto b = [&](size_t i) {
    return i < text.size() ? static_cast<uint8_t>(text[i]) : 0x100u;
  };
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return std::nullopt;
  if ((b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) ||
      (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) ||
      (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<') ||
      (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0)) {
    Unsupported("UTF-32", 0);
  }
  if (b(0) == 0xFE && b(1) == 0xFF) {
    return FromIcu("UTF-16BE", 0, text.substr(2), max_bytes);
  }
  if (b(0) == 0xFF && b(1) == 0xFE) {
    return FromIcu("UTF-16LE", 0, text.substr(2), max_bytes);
  }
  if (b(0) == 0 && b(1) == '<' && b(2) == 0 && b(3) == '?') {
    return FromIcu("UTF-16BE", 0, text, max_bytes);
  }
  if (b(0) == '<' && b(1) == 0 && b(2) == '?' && b(3) == 0) {
    return FromIcu("UTF-16LE", 0, text, max_bytes);
  }
  if (b(0) == 0x4C && b(1) == 0x6F && b(2) == 0xA7 && b(3) == 0x94) {
    Unsupported("EBCDIC", 0);
  }
  Named named = DeclaredEncoding(text);
  if (named.name.empty()) named = {charset, 0};
  if (named.name.empty() || IsUtf8(named.name)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const std::string terminated(named.name);
  Converter converter(ucnv_open(terminated.c_str(), &status));
  if (U_FAILURE(status) || !converter) Unsupported(named.name, named.offset);
  // ICU's own name: "utf8" and the like need no conversion either.
  if (IsUtf8(ucnv_getName(converter.get(), &status))) return std::nullopt;
  if (!IsAsciiCompatible(converter.get())) {
    Unsupported(named.name, named.offset);
  }
  return Convert(converter.get(), named.name, text, max_bytes);
}

}  // namespace vela::xml
