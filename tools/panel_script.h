#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the simulated SMS panel answers, as a script of rules, one a line:
//
//   [once] TARGET [MODIFIER...] ACTION [ARGUMENT...]
//
// TARGET is "wsdl" (the description GET), an operation name ("send_sms"), or
// "*" (any operation). A request is answered by the first rule whose target
// matches; a rule marked "once" is used up by it, the others stay. Without a
// matching rule the description is served, and an operation gets a SOAP
// fault "No scripted answer for <operation>". MODIFIERs change how the
// answer goes out, in any order:
//
//   delay MS                       wait MS milliseconds before answering
//   header NAME VALUE              one more header (repeatable)
//   gzip                           the body gzip-compressed, with
//                                  Content-Encoding: gzip
//   chunked                        Transfer-Encoding chunked, no length
//   drip MS                        the answer in pieces of 16 bytes, MS
//                                  milliseconds apart
//   reset BYTES                    only the first BYTES bytes of the answer
//                                  (head included), then a TCP reset
//
// ACTION is one of:
//
//   describe                       the description (the default for wsdl)
//   imports N                      the description importing N more (empty)
//                                  documents, served at imports/<k>.wsdl
//                                  beside it
//   strings [ITEM...]              ArrayOfString result; no items: empty
//   integers [ITEM...]             ArrayOfInteger result; item texts as given
//   string TEXT                    xsd:string result
//   int TEXT                       xsd:int result
//   fault CODE TEXT                SOAP fault with status 500
//   raw STATUS CONTENT-TYPE BODY   any HTTP answer (CONTENT-TYPE "" for none)
//   repeat COUNT TEXT              a text/xml body of TEXT COUNT times
//   endless TEXT                   a text/xml chunked body that repeats TEXT
//                                  until the client goes away
//   echo fault                     SOAP fault whose faultstring is the
//                                  request's body
//   echo result                    a response element holding the children
//                                  of the request's operation element
//   close                          close the connection without answering
//
// Words are separated by blanks or tabs. A word with blanks, quotes or an
// empty word is written in double quotes, inside which \" \\ \n \r \t and
// \xHH stand for themselves. Lines that are empty or start with "#" are
// ignored. Example:
//
//   once send_sms fault SOAP-ENV:Server "panel busy"
//   send_sms strings "  42" abc
//   sms_deliver delay 50 integers 4294967303
namespace vela::tools {

enum class ReplyKind {
  kDescribe,
  kStrings,
  kIntegers,
  kString,
  kInt,
  kFault,
  kRaw,
  kClose,
  kImports,
  kRepeat,
  kEndless,
  kEchoFault,
  kEchoResult
};

struct ScriptedReply {
  ReplyKind kind = ReplyKind::kDescribe;
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzip = false;
  bool chunked = false;
  std::chrono::milliseconds drip{0};
  std::optional<size_t> reset_after;
  // strings, integers; string, int, repeat and endless: one
  std::vector<std::string> items;
  std::string fault_code;
  std::string fault_string;
  int status = 200;  // raw
  std::string content_type;
  std::string body;
  size_t count = 0;  // imports, repeat
};

class PanelScript {
 public:
  // Throws vela::Exception "script line N: <what is wrong>".
  static PanelScript Parse(std::string_view text);

  // The reply of the first rule for TARGET (or "*" when TARGET is not
  // "wsdl"); uses up a "once" rule. Empty when no rule matches.
  std::optional<ScriptedReply> Take(std::string_view target);

 private:
  struct Rule {
    std::string target;
    bool once = false;
    ScriptedReply reply;
  };
  std::vector<Rule> rules_;
};

// ITEM as one script word: quoted and escaped so it reads back unchanged.
std::string QuoteScriptWord(std::string_view item);

}  // namespace vela::tools
