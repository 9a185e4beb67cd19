// A failure message that quotes panel text, as the guard hands it to the
// log: the service's own words around it stay, the quote is masked, escaped
// and cut, and ADDLOG writes the whole as exactly one entry of one line.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/exception.h"
#include "base/utf.h"
#include "log/daily_log.h"
#include "log/panel_text.h"

namespace {

class FixedClock : public vela::Clock {
 public:
  vela::LocalTime Now() const override { return {2024, 3, 20, 9, 5, 7}; }
};

constexpr std::string_view kStamp = " at 1403/01/01 09:05:07\r\n";
constexpr std::string_view kSeparator =
    "----------------------------------------------------------------\r\n";

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// A folder of our own for the whole run, so runs side by side never meet.
const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/vela-fuzz-XXXXXX";
    Require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    return pattern + "/";
  }();
  return folder;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool IsUtf8(std::string_view text) {
  return vela::Utf16ToUtf8(vela::Utf8ToUtf16(text)) == text;
}

// The service's own words: printable ASCII, whatever the fuzzer gave.
std::string OwnWords(std::string text) {
  for (char& c : text)
    c = static_cast<char>(0x20 + static_cast<uint8_t>(c) % 95);
  return text;
}

// The documented escaping, written out plainly.
std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (IsControl(c)) {
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      out += c;
    }
  }
  return out;
}

// The bytes that ESCAPED (holding no backslash but those of escapes) spells.
std::string Unescaped(std::string_view escaped) {
  std::string out;
  for (size_t at = 0; at < escaped.size(); ++at) {
    if (escaped[at] != '\\' || at + 1 == escaped.size()) {
      out += escaped[at];
      continue;
    }
    const char kind = escaped[++at];
    if (kind == 'r') {
      out += '\r';
    } else if (kind == 'n') {
      out += '\n';
    } else if (kind == 't') {
      out += '\t';
    } else if (kind == 'x' && at + 2 < escaped.size()) {
      out += static_cast<char>(
          std::stoi(std::string(escaped.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    }
  }
  return out;
}

// Each byte of TEXT through MAP, which gives what it becomes.
template <typename Map>
std::string EachByte(std::string_view text, const Map& map) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) out += map(text, at);
  return out;
}

// What the panel can quote back of SECRET: as the envelope sent it (controls
// other than tab, LF and CR, ill-formed UTF-8 and U+FFFE/U+FFFF as U+FFFD),
// raw or sent, after XML's line-end and attribute normalisation, and XML
// escaped for content or attributes.
std::vector<std::string> PasswordForms(std::string_view secret) {
  // UTF-16 decoding gives each ill-formed sequence one U+FFFD, as the
  // envelope does; pairs stay pairs.
  std::u16string units = vela::Utf8ToUtf16(secret);
  for (char16_t& unit : units) {
    const bool control =
        unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r';
    if (control || unit == 0xFFFE || unit == 0xFFFF) unit = u'\uFFFD';
  }
  const std::string sent = vela::Utf16ToUtf8(units);
  std::vector<std::string> forms;
  for (const std::string& base : {std::string(secret), sent}) {
    std::string lines = base;
    for (size_t at; (at = lines.find("\r\n")) != std::string::npos;) {
      lines.erase(at, 1);
    }
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    std::string blanks = lines;
    std::replace(blanks.begin(), blanks.end(), '\n', ' ');
    std::replace(blanks.begin(), blanks.end(), '\t', ' ');
    for (const std::string& raw : {base, lines, blanks}) {
      forms.push_back(raw);
      for (const int spelling : {0, 1, 2}) {
        forms.push_back(EachByte(
            raw, [spelling](std::string_view text, size_t at) -> std::string {
              switch (text[at]) {
                case '&':
                  return "&amp;";
                case '<':
                  return "&lt;";
                case '>':
                  return "&gt;";
                case '\r':
                  return "&#13;";
                case '"':
                  return spelling > 0 ? "&quot;" : "\"";
                case '\'':
                  return spelling > 0 ? "&apos;" : "'";
                case '\t':
                  return spelling > 1 ? "&#9;" : "\t";
                case '\n':
                  return spelling > 1 ? "&#10;" : "\n";
                default:
                  return std::string(1, text[at]);
              }
            }));
      }
    }
  }
  return forms;
}

// The quote as written: what was kept, and how many bytes were cut (0 when
// none were).
struct Written {
  std::string kept;
  size_t cut = 0;
};

Written SplitMarker(const std::string& quote, bool cut) {
  constexpr std::string_view kStart = "\xE2\x80\xA6 [";
  constexpr std::string_view kEnd = " bytes cut]";
  const size_t at = quote.rfind(kStart);
  if (!cut || at == std::string::npos || !quote.ends_with(kEnd)) {
    return {quote, 0};
  }
  const size_t digits = at + kStart.size();
  const std::string count =
      quote.substr(digits, quote.size() - kEnd.size() - digits);
  if (count.empty() || count.size() > 9 ||
      count.find_first_not_of("0123456789") != std::string::npos) {
    return {quote, 0};
  }
  return {quote.substr(0, at), std::stoul(count)};
}

void CheckQuote(std::string_view panel, const std::string& quote,
                const std::optional<std::string>& password) {
  for (const char c : quote) Require(!IsControl(c), "control byte written");
  const std::string escaped = Escaped(panel);
  if (!password) {
    // Unmasked, the quote is the escaped text, or a prefix of it at a
    // character boundary just under the limit with the rest counted.
    const bool cut = escaped.size() > vela::log::kMaxPanelTextBytes;
    const Written written = SplitMarker(quote, cut);
    if (!cut) {
      Require(quote == escaped, "escaping differs");
      return;
    }
    Require(written.cut > 0, "cut without its marker");
    Require(written.kept.size() <= vela::log::kMaxPanelTextBytes,
            "past the limit");
    Require(written.kept.size() + 7 > vela::log::kMaxPanelTextBytes,
            "cut too soon");
    Require(escaped.starts_with(written.kept), "kept text differs");
    Require(written.kept.size() + written.cut == escaped.size(), "cut count");
    if (IsUtf8(panel)) Require(IsUtf8(written.kept), "character split");
    return;
  }
  // A password with a backslash or a '*' could be spelled by an escape or
  // by the mask itself; any other is never written.
  const std::string_view secret = *password;
  if (secret.size() < vela::log::kMinMaskedPasswordBytes ||
      secret.find_first_of("\\*") != std::string_view::npos) {
    return;
  }
  const Written written = SplitMarker(quote, true);
  Require(written.kept.find(secret) == std::string::npos, "password written");
  // Without backslashes of the panel's own, every one in the quote starts
  // an escape, so the masked text can be read back and searched for each
  // form in which the panel could have quoted the password.
  if (panel.find('\\') != std::string_view::npos) return;
  const std::string masked = Unescaped(written.kept);
  for (const std::string& form : PasswordForms(secret)) {
    if (form.size() < vela::log::kMinMaskedPasswordBytes) continue;
    Require(masked.find(form) == std::string::npos, "password form written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FixedClock clock;
  static const vela::log::DailyLog log(Folder(), clock);
  FuzzedDataProvider input(data, size);
  std::optional<std::string> password;
  if (input.ConsumeBool()) password = input.ConsumeRandomLengthString(24);
  const std::string before = OwnWords(input.ConsumeRandomLengthString(64));
  const std::string after = OwnWords(input.ConsumeRandomLengthString(64));
  const std::string panel = input.ConsumeRemainingBytesAsString();

  const std::string message = before + panel + after;
  const vela::TextSpan span{before.size(), panel.size()};
  const std::string safe = vela::log::SafeLogMessage(
      message, {&span, 1},
      password ? std::optional<std::string_view>(*password) : std::nullopt);
  Require(safe.starts_with(before) && safe.ends_with(after) &&
              safe.size() >= before.size() + after.size(),
          "own words changed");
  CheckQuote(
      panel,
      safe.substr(before.size(), safe.size() - before.size() - after.size()),
      password);

  // Written whole: one line, its stamp, the separator, nothing else.
  log.ADDLOG(safe, true, true);
  const std::string path = Folder() + "Log/VelaSMS-1403-1-1.txt";
  const std::string file = ReadAll(path);
  Require(::unlink(path.c_str()) == 0, "no day file");
  std::string_view entry = file;
  Require(entry.ends_with(kSeparator), "separator missing");
  entry.remove_suffix(kSeparator.size());
  Require(entry.ends_with(kStamp), "date stamp missing");
  entry.remove_suffix(kStamp.size());
  Require(entry.find_first_of("\r\n") == std::string_view::npos,
          "entry of more than one line");
  Require(IsUtf8(entry), "not UTF-8");
  if (IsUtf8(safe)) Require(entry == safe, "well-formed message changed");
  return 0;
}
