// velasms-client: sends one relay request to the service and prints its
// reply with what it means. The exit code tells scripts what happened:
// 0 a reply other than -100, 1 the reply -100, 2 a usage or connection
// error (nothing sent), 3 no reply (the outcome is unknown).
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "base/version.h"
#include "base/whole_number.h"
#include "tools/health_check.h"
#include "wire/client.h"
#include "wire/wire.h"

namespace {

constexpr char kName[] = "velasms-client";

// Above the service's own default budget for one request (a 30 s connect
// within a 60 s call), so that a reply the service still sends is awaited.
constexpr int64_t kDefaultTimeoutSeconds = 100;
// One day. In milliseconds that is 86,400,000, which still fits the int that poll takes as its
// time-out.
constexpr int64_t kMaxTimeoutSeconds = 86400;

// What a missing reply means: the request may have reached the panel, so
// sending it again could send the SMS twice.
constexpr char kNoReply[] =
    "no reply: the panel may or may not have received the request; ask for "
    "its delivery state before sending it again";

constexpr char kHelp[] =
    "usage: velasms-client [OPTIONS] send USERNAME SENDER_NUMBER "
    "RECEIVER_NUMBER TEXT\n"
    "       velasms-client [OPTIONS] deliver SMSID DARGAH\n"
    "       velasms-client [OPTIONS] health [--metrics URL]\n"
    "\n"
    "Sends one request to the SMS relay service and prints its reply.\n"
    "  send      sends TEXT (UTF-8) from SENDER_NUMBER to RECEIVER_NUMBER\n"
    "            with the SMS panel account USERNAME\n"
    "  deliver   asks for the delivery state of message SMSID (0 to 65535);\n"
    "            DARGAH is passed to the panel unchanged\n"
    "  health    checks that the service accepts connections and, with\n"
    "            --metrics URL (its metrics endpoint, e.g.\n"
    "            http://127.0.0.1:9818/metrics), that its last success is\n"
    "            more recent than its last failure or that no request\n"
    "            failed in the last minute; exit 0 healthy, 1 not\n"
    "\n"
    "Options:\n"
    "  --host HOST           the service's host (default localhost)\n"
    "  --port PORT           its port (default 818)\n"
    "  --password-file FILE  the panel account's password: the first line\n"
    "                        of FILE; without it, VELASMS_PASSWORD holds it\n"
    "                        (never on the command line, where ps shows it)\n"
    "  --timeout SECONDS     how long to wait for the connection and the\n"
    "                        reply, 1 to 86400 (default 100)\n"
    "  --version             the version\n"
    "  --help                this text\n"
    "\n"
    "Exit status: 0 the service answered (any number but -100); 1 it\n"
    "answered -100: the service failed, its log says why; 2 usage or\n"
    "connection error: nothing was sent; 3 no reply (the connection closed\n"
    "or the time-out passed after the request was sent): the panel may or\n"
    "may not have received it; ask for its delivery state before sending\n"
    "it again.\n";

// A mistake in the command line; exit 2 with a hint at --help.
struct UsageError {
  // Holds the bare text; main adds the program name in front and the hint behind.
  std::string message;
};

// Filled by ParseOptions and only read afterwards. The defaults here stand for options that were
// not given, and an empty optional records that absence.
struct Options {
  std::string host = "localhost";
  uint16_t port = vela::wire::kRelayPort;
  std::optional<std::string> password_file;
  std::optional<std::string> metrics_url;  // health only
  int64_t timeout_seconds = kDefaultTimeoutSeconds;
  bool help = false;
  bool version = false;
  std::vector<std::string> words;  // the command and its arguments
};

// Builds the error without throwing it, so the throw stays visible in the callers. "--port 0"
// gives "PORT must be a whole number from 1 to 65535, not '0'".
UsageError NotANumber(std::string_view text, std::string_view what, int64_t low,
                      int64_t high) {
  return UsageError{std::string(what) + " must be a whole number from " +
                    std::to_string(low) + " to " + std::to_string(high) +
                    ", not '" + std::string(text) + "'"};
}

// An option's value: digits only.
template <typename T>
T WholeNumber(std::string_view text, std::string_view what, int64_t low,
              int64_t high) {
  // The bounds are cast to unsigned, so low must not be negative. The high bound must fit T, or
  // the cast of the result would cut it short.
  const std::optional<uint64_t> value = vela::ParseWholeNumber(
      text, static_cast<uint64_t>(low), static_cast<uint64_t>(high));
  if (!value) throw NotANumber(text, what, low, high);
  return static_cast<T>(*value);
}

// A command's number, which may carry a "-" (even "-0" for an SMSID).
template <typename T>
T Number(std::string_view text, std::string_view what, int64_t low,
         int64_t high) {
  // Parsed as a signed 64-bit number whatever T is, so "-0" is read as 0 and passes for an SMSID,
  // while "-1" parses and then fails the range check with the same message as 65536.
  int64_t value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // The comparison with the end of the text refuses trailing characters: "12x" stops at the x. A
  // number too large even for 64 bits arrives here as an error code.
  if (text.empty() || error != std::errc() ||
      end != text.data() + text.size() || value < low || value > high) {
    throw NotANumber(text, what, low, high);
  }
  return static_cast<T>(value);
}

// Options may stand before, between or after the command's words, and when one is repeated the
// last value wins. Parsing goes on after --help or --version, so a later mistake is still reported
// as one.
Options ParseOptions(int argc, char** argv) {
  Options options;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // Moves i past the value, so the loop does not see that word again. The next word is taken
    // whatever it looks like: "--host --port" makes "--port" the host. The view in word still
    // refers to the option itself, which is what the message names.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        throw UsageError{std::string(word) + " needs a value"};
      }
      return argv[++i];
    };
    // Only two dashes mark an option, so a negative DARGAH needs no escape: in "deliver 7 -5" the
    // "-5" is an ordinary word.
    if (options_end || !word.starts_with("--")) {
      options.words.emplace_back(word);
    } else if (word == "--") {
      // The marker itself is dropped and what follows is taken as words, which allows a TEXT that
      // begins with "--".
      options_end = true;
    } else if (word == "--help") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--timeout") {
      options.timeout_seconds =
          WholeNumber<int64_t>(value(), "SECONDS", 1, kMaxTimeoutSeconds);
    } else if (word == "--host") {
      options.host = value();
    } else if (word == "--port") {
      options.port = WholeNumber<uint16_t>(value(), "PORT", 1, 65535);
    } else if (word == "--password-file") {
      options.password_file = value();
    } else if (word == "--metrics") {
      options.metrics_url = value();
    } else if (word == "--password") {
      throw UsageError{
          "the password is never taken from the command line (ps shows it "
          "to every user): use --password-file FILE or VELASMS_PASSWORD"};
    } else {
      throw UsageError{"unknown option " + std::string(word)};
    }
  }
  return options;
}

// The file wins over the environment variable when both are given. The result is not checked here;
// Run passes it through AsciiField.
std::string Password(const Options& options) {
  if (options.password_file) {
    std::ifstream file(*options.password_file);
    std::string line;
    // On an empty file getline fails but reaches the end of the file, and that counts as an empty
    // password. A file that cannot be opened, or a read that fails before the end, is an error.
    if (!file || (!std::getline(file, line) && !file.eof())) {
      throw UsageError{"cannot read the password file " +
                       *options.password_file};
    }
    // getline removes only the "\n", so a file with Windows line ends leaves a "\r" that
    // AsciiField would refuse.
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }
  // A variable that is set but empty is still a password; only an unset one leads to the error
  // below.
  if (const char* password = std::getenv("VELASMS_PASSWORD")) return password;
  throw UsageError{
      "send needs the panel account's password: give --password-file FILE "
      "or set VELASMS_PASSWORD"};
}

// The service reads the account fields as ASCII, one character a byte.
std::string AsciiField(const std::string& text, std::string_view what) {
  // The unsigned type matters: where char is signed, a byte such as 0xC3 would be negative and
  // slip past the comparison with 0x7F.
  for (unsigned char c : text) {
    if (c > 0x7F || c == '\n' || c == '\r') {
      throw UsageError{std::string(what) +
                       " must be ASCII on one line, as the relay protocol "
                       "carries it"};
    }
  }
  return text;
}

std::u16string Text(std::string_view utf8) {
  // Walks the text one sequence at a time before converting it, so that the error can name the
  // offset, counted from 0, where the bad sequence starts: a stray 0xFF after "ab" is reported as
  // byte 2.
  for (size_t at = 0; at < utf8.size();) {
    const vela::Utf8Sequence sequence = vela::DecodeUtf8(utf8.substr(at));
    if (!sequence.well_formed) {
      throw UsageError{"TEXT is not valid UTF-8 (byte " + std::to_string(at) +
                       ")"};
    }
    at += sequence.length;
  }
  std::u16string text = vela::Utf8ToUtf16(utf8);
  // Counted in code units, not characters or bytes: an emoji that takes four bytes in UTF-8 takes
  // two units here.
  if (text.size() > vela::wire::kMaxNoteLength) {
    throw UsageError{"TEXT is " + std::to_string(text.size()) +
                     " UTF-16 code units long; the relay protocol carries "
                     "at most " +
                     std::to_string(vela::wire::kMaxNoteLength) +
                     " (nothing was sent)"};
  }
  return text;
}

std::string Meaning(const std::string& command, int32_t reply) {
  // Tested before the command, because this value means the same failure for both.
  if (reply == vela::wire::kFailedReply) {
    return "the service failed, see its log";
  }
  return command == "send" ? "the SMS panel's answer to send_sms"
                           : "the SMS panel's delivery state";
}

// The health command, apart from the request commands: it sends nothing.
int Health(const Options& options) {
  // words[0] is "health" itself, so a size of 1 means no arguments.
  if (options.words.size() != 1) {
    throw UsageError{"health takes no arguments, not " +
                     std::to_string(options.words.size() - 1)};
  }
  return vela::tools::RunHealthCheck(options.host, options.port,
                                     options.metrics_url, std::cout);
}

// Checks the arguments, sends one request and turns its reply into the exit status. Failures leave
// as exceptions, which main maps to exit codes 2 and 3.
int Run(const Options& options) {
  const std::vector<std::string>& w = options.words;
  if (w.empty()) throw UsageError{"no command: send or deliver"};
  // Only stores its settings; the connection opens inside Send, so the checks below still run
  // before any network traffic.
  vela::wire::RelayClient client(options.host, options.port,
                                 std::chrono::seconds(options.timeout_seconds));
  int32_t reply = 0;
  // The count includes the command. TEXT must be a single word: an unquoted "hello world" makes
  // six words and is refused below as 5 arguments.
  if (w[0] == "send" && w.size() == 5) {
    // Everything is checked before the connection opens, the command line
    // before the password.
    vela::wire::SendSmsRequest request;
    request.username = AsciiField(w[1], "USERNAME");
    request.sender_number = AsciiField(w[2], "SENDER_NUMBER");
    request.receiver_number = AsciiField(w[3], "RECEIVER_NUMBER");
    request.note = Text(w[4]);
    request.password = AsciiField(Password(options), "the password");
    reply = client.Send(request);
  } else if (w[0] == "deliver" && w.size() == 3) {
    // Both numbers are parsed before Send is called, so a bad one throws with nothing sent.
    reply = client.Send(vela::wire::DeliverStateRequest{
        Number<uint16_t>(w[1], "SMSID", 0, 65535),
        Number<int32_t>(w[2], "DARGAH", INT32_MIN, INT32_MAX)});
  } else if (w[0] == "send" || w[0] == "deliver") {
    // Reached only with a wrong number of words, since the right counts were handled above.
    throw UsageError{w[0] + " takes " + (w[0] == "send" ? "4" : "2") +
                     " arguments, not " + std::to_string(w.size() - 1)};
  } else {
    throw UsageError{"unknown command " + w[0] + ": send or deliver"};
  }
  std::cout << reply << ": " << Meaning(w[0], reply) << std::endl;
  return reply == vela::wire::kFailedReply ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = ParseOptions(argc, argv);
    if (options.help) {
      std::cout << kHelp;
      return 0;
    }
    if (options.version) {
      std::cout << kName << " " << vela::kVersion << "\n";
      return 0;
    }
    // Must come before Run, which knows only send and deliver and would call health an unknown
    // command.
    if (!options.words.empty() && options.words[0] == "health") {
      return Health(options);
    }
    return Run(options);
  } catch (const UsageError& e) {
    // UsageError does not derive from std::exception, so the last handler would not catch it.
    std::cerr << kName << ": " << e.message << "\nTry '" << kName
              << " --help'.\n";
    return 2;
  } catch (const vela::wire::ConnectError& e) {
    std::cerr << kName << ": " << e.what() << "; not sent\n";
    return 2;
  } catch (const vela::wire::NoReplyError&) {
    // The cause (a close or the time-out) changes nothing for the caller.
    std::cerr << kName << ": " << kNoReply << "\n";
    // Kept apart from 2 so that a script can tell a request that is free to repeat from one that
    // might send the SMS twice.
    return 3;
  } catch (const std::exception& e) {
    std::cerr << kName << ": " << e.what() << "\n";
    return 2;
  }
}
