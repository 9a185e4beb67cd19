/*
 * Parses the script that tells the simulator how to answer, and hands out the scripted replies.
 * Parse takes one rule per line, in the form: optional "once", target, modifiers, action,
 * arguments. The line is split into words, modifiers fill a ScriptedReply, and the action table
 * gives the kind and the number of arguments. The helpers throw without knowing their place in the
 * text; Parse catches this and adds the line number. Take then searches the rules in script order
 * and drops those used up, so the order of lines matters.
 */
#include "tools/panel_script.h"

#include <charconv>
#include <map>

#include "base/exception.h"

namespace vela::tools {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the quoted word at the start of LINE (after its opening quote) and
// removes it from LINE.
std::string ReadQuoted(std::string_view& line) {
  std::string word;
  size_t i = 0;
  for (;;) {
    // Reaching the end here means that no closing quote was found.
    if (i >= line.size()) throw Exception("unterminated quoted word");
    char c = line[i++];
    if (c == '"') break;
    if (c != '\\') {
      word += c;
      continue;
    }
    if (i >= line.size()) throw Exception("unterminated quoted word");
    char e = line[i++];
    switch (e) {
      case 'n':
        word += '\n';
        break;
      case 'r':
        word += '\r';
        break;
      case 't':
        word += '\t';
        break;
      case '"':
      case '\\':
        word += e;
        break;
      case 'x': {
        // Both positions are checked against the length, so an escape cut off by the end of the
        // line is reported and not read past it. "\x41" gives 4 * 16 + 1 = 65, the letter A.
        int high = i < line.size() ? HexDigit(line[i]) : -1;
        int low = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
        if (high < 0 || low < 0) throw Exception("bad \\x escape");
        word += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        throw Exception(std::string("unknown escape \\") + e);
    }
  }
  line.remove_prefix(i);
  // A blank or the end must follow the closing quote: "a"b is refused, not read as two words.
  if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
    throw Exception("quoted word runs into the next");
  }
  return word;
}

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  for (;;) {
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      line.remove_prefix(1);
    }
    if (line.empty()) return words;
    // A quote opens a quoted word only at the start; in a"b it is an ordinary character. Only
    // quoting can produce an empty word or one with blanks in it.
    if (line[0] == '"') {
      line.remove_prefix(1);
      words.push_back(ReadQuoted(line));
      continue;
    }
    size_t end = line.find_first_of(" \t");
    words.emplace_back(line.substr(0, end));
    line = end == std::string_view::npos ? "" : line.substr(end);
  }
}

// Accepts zero and up, in plain digits only. from_chars stops at the first character that does not
// fit, so the check of end refuses "12ms"; "-1" parses but fails the sign test, and 2147483648 is
// reported as out of range for a 32-bit int.
int ReadNumber(const std::string& word, const char* what) {
  int value = 0;
  auto [end, error] =
      std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < 0) {
    throw Exception(std::string("bad ") + what + " '" + word + "'");
  }
  return value;
}

// The action's name → its kind and how many arguments it takes (-1: any).
const std::map<std::string, std::pair<ReplyKind, int>, std::less<>>& Actions() {
  // "echo" is listed as kEchoFault only; ReadReply changes the kind to kEchoResult when its
  // argument is "result".
  static const std::map<std::string, std::pair<ReplyKind, int>, std::less<>>
      kActions = {{"describe", {ReplyKind::kDescribe, 0}},
                  {"strings", {ReplyKind::kStrings, -1}},
                  {"integers", {ReplyKind::kIntegers, -1}},
                  {"string", {ReplyKind::kString, 1}},
                  {"int", {ReplyKind::kInt, 1}},
                  {"fault", {ReplyKind::kFault, 2}},
                  {"raw", {ReplyKind::kRaw, 3}},
                  {"close", {ReplyKind::kClose, 0}},
                  {"imports", {ReplyKind::kImports, 1}},
                  {"repeat", {ReplyKind::kRepeat, 2}},
                  {"endless", {ReplyKind::kEndless, 1}},
                  {"echo", {ReplyKind::kEchoFault, 1}}};
  return kActions;
}

// The words of WORDS from AT that a modifier needs; throws when missing.
const std::string& Argument(const std::vector<std::string>& words, size_t at,
                            const std::string& modifier) {
  if (at >= words.size()) throw Exception("'" + modifier + "' needs more");
  return words[at];
}

// Reads the modifiers from WORDS[AT] on into REPLY; returns where the
// action starts.
size_t ReadModifiers(const std::vector<std::string>& words, size_t at,
                     ScriptedReply& reply) {
  // Stops at the first word that is not a modifier. For "wsdl header X-B c gzip describe" it
  // starts at 1, jumps over the two header arguments to "gzip" at 4 and returns 5, the action. A
  // repeated modifier overwrites the earlier value, except that headers add up.
  for (; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "delay") {
      reply.delay = std::chrono::milliseconds(
          ReadNumber(Argument(words, at + 1, word), "delay"));
      // Steps over the argument; the loop's own increment steps over the modifier.
      ++at;
    } else if (word == "drip") {
      reply.drip = std::chrono::milliseconds(
          ReadNumber(Argument(words, at + 1, word), "drip"));
      ++at;
    } else if (word == "reset") {
      reply.reset_after = static_cast<size_t>(
          ReadNumber(Argument(words, at + 1, word), "reset"));
      ++at;
    } else if (word == "header") {
      reply.headers.emplace_back(Argument(words, at + 1, word),
                                 Argument(words, at + 2, word));
      at += 2;
    } else if (word == "gzip") {
      reply.gzip = true;
    } else if (word == "chunked") {
      reply.chunked = true;
    } else {
      break;
    }
  }
  return at;
}

ScriptedReply ReadReply(const std::vector<std::string>& words, size_t at) {
  ScriptedReply reply;
  at = ReadModifiers(words, at, reply);
  // Modifiers alone do not make a reply.
  if (at >= words.size()) throw Exception("no action");
  auto action = Actions().find(words[at]);
  if (action == Actions().end()) {
    throw Exception("unknown action '" + words[at] + "'");
  }
  reply.kind = action->second.first;
  // Everything after the action's name is an argument, so modifiers must come before the action.
  std::vector<std::string> args(words.begin() + static_cast<long>(at) + 1,
                                words.end());
  int wanted = action->second.second;
  if (wanted >= 0 && args.size() != static_cast<size_t>(wanted)) {
    throw Exception("'" + words[at] + "' takes " + std::to_string(wanted) +
                    " argument(s)");
  }
  if (reply.kind == ReplyKind::kFault) {
    reply.fault_code = args[0];
    reply.fault_string = args[1];
  } else if (reply.kind == ReplyKind::kRaw) {
    reply.status = ReadNumber(args[0], "status");
    reply.content_type = args[1];
    reply.body = args[2];
  } else if (reply.kind == ReplyKind::kImports) {
    reply.count = static_cast<size_t>(ReadNumber(args[0], "count"));
  } else if (reply.kind == ReplyKind::kRepeat) {
    reply.count = static_cast<size_t>(ReadNumber(args[0], "count"));
    // "repeat 3 <x/>" is stored as count 3 and the single item "<x/>"; the text is not multiplied
    // here.
    reply.items = {args[1]};
  } else if (reply.kind == ReplyKind::kEchoFault) {
    if (args[0] == "result") {
      reply.kind = ReplyKind::kEchoResult;
    } else if (args[0] != "fault") {
      throw Exception("'echo' takes fault or result");
    }
  } else if (reply.kind == ReplyKind::kEndless && args[0].empty()) {
    // An empty text, written as "", would leave nothing to repeat.
    throw Exception("'endless' needs a text");
  } else {
    // Covers the remaining kinds. The items stay text, so the arguments of "int" and "integers"
    // are not checked as numbers here; "describe" and "close" leave the list empty.
    reply.items = std::move(args);
  }
  return reply;
}

}  // namespace

PanelScript PanelScript::Parse(std::string_view text) {
  PanelScript script;
  int line_number = 0;
  while (!text.empty()) {
    // Counted before any line is skipped, so blank lines and comments are included in the numbers
    // of error messages.
    ++line_number;
    size_t end = text.find('\n');
    // Lines are cut before quotes are read, so a quoted word cannot span lines and must write a
    // line break as \n or \x0A.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? "" : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      std::vector<std::string> words = SplitWords(line);
      // Only a "#" that starts the first word makes a comment; later in a line it is ordinary
      // text.
      if (words.empty() || words[0].starts_with("#")) continue;
      Rule rule;
      size_t at = 0;
      if (words[0] == "once") {
        rule.once = true;
        ++at;
      }
      if (at >= words.size()) throw Exception("no target");
      rule.target = words[at];
      rule.reply = ReadReply(words, at + 1);
      script.rules_.push_back(std::move(rule));
    } catch (const Exception& failure) {
      // A single bad line fails the whole parse, and the rules read so far are discarded with the
      // local script.
      throw Exception("script line " + std::to_string(line_number) + ": " +
                      failure.what());
    }
  }
  return script;
}

std::optional<ScriptedReply> PanelScript::Take(std::string_view target) {
  for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
    // "*" matches every target except "wsdl", so a catch-all rule for operations does not replace
    // the description.
    if (rule->target != target && (rule->target != "*" || target == "wsdl")) {
      continue;
    }
    // Copied first, because erasing the rule destroys its reply and invalidates the iterator; the
    // return right after keeps the loop from using it. With a "once" rule gone, the next matching
    // rule answers the following request.
    ScriptedReply reply = rule->reply;
    if (rule->once) rules_.erase(rule);
    return reply;
  }
  return std::nullopt;
}

// Writes a word that ReadQuoted turns back into ITEM. A line feed, for example, becomes \x0A: 10
// >> 4 is 0, and 10 & 15 is 10, the digit A.
std::string QuoteScriptWord(std::string_view item) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string word = "\"";
  for (char c : item) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // as unsigned values they go through unchanged, which keeps UTF-8 text intact.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      word += '\\';
      word += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      word += "\\x";
      word += kHex[byte >> 4];
      word += kHex[byte & 15];
    } else {
      word += c;
    }
  }
  return word + "\"";
}

}  // namespace vela::tools
