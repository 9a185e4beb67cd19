/*
 * Feeds small scripts to PanelScript::Parse and checks the replies that Take hands back, field by
 * field. The cases cover how a line splits into words, how modifiers and actions land in
 * ScriptedReply, which rule answers a request, and the error text for malformed lines. Each test
 * builds its own script, since Take can use up a rule and the order of calls then matters.
 */
#include "tools/panel_script.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace vela::tools {
namespace {

// The comment and the empty line yield no rule, and the carriage return before the last line feed
// must not count as text running into the closing quote.
TEST(PanelScript, ReadsWordsQuotesAndEscapes) {
  PanelScript script = PanelScript::Parse(
      "# comment\n"
      "\n"
      "send_sms strings \"  42\" abc \"\" \"a\\\"b\\\\c\\x41\\t\"\r\n");
  std::optional<ScriptedReply> reply = script.Take("send_sms");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, ReplyKind::kStrings);
  EXPECT_EQ(reply->items,
            (std::vector<std::string>{"  42", "abc", "", "a\"b\\cA\t"}));
}

TEST(PanelScript, QuotedWordReadsBackUnchanged) {
  // A raw line feed in an item would end the rule and an empty item would vanish, so both depend
  // on the quoting and escapes.
  for (std::string item : {std::string("  42 "), std::string("\"q\"\\"),
                           std::string("\x01\n\r\x7F"), std::string()}) {
    PanelScript script =
        PanelScript::Parse("send_sms strings " + QuoteScriptWord(item));
    EXPECT_EQ(script.Take("send_sms")->items, std::vector<std::string>{item});
  }
}

TEST(PanelScript, ReadsEveryAction) {
  PanelScript script = PanelScript::Parse(
      "wsdl delay 25 describe\n"
      "sms_deliver integers 5 \" 7 \"\n"
      "add_user string done\n"
      "sms_credit int 12\n"
      "send_sms fault SOAP-ENV:Server \"panel busy\"\n"
      "get_number raw 503 text/html \"<p>down</p>\"\n"
      "number_query close\n");
  ScriptedReply wsdl = *script.Take("wsdl");
  EXPECT_EQ(wsdl.kind, ReplyKind::kDescribe);
  EXPECT_EQ(wsdl.delay.count(), 25);
  EXPECT_EQ(script.Take("sms_deliver")->items,
            (std::vector<std::string>{"5", " 7 "}));
  EXPECT_EQ(script.Take("add_user")->kind, ReplyKind::kString);
  EXPECT_EQ(script.Take("sms_credit")->items, std::vector<std::string>{"12"});
  ScriptedReply fault = *script.Take("send_sms");
  EXPECT_EQ(fault.fault_code, "SOAP-ENV:Server");
  EXPECT_EQ(fault.fault_string, "panel busy");
  ScriptedReply raw = *script.Take("get_number");
  EXPECT_EQ(raw.status, 503);
  EXPECT_EQ(raw.content_type, "text/html");
  EXPECT_EQ(raw.body, "<p>down</p>");
  EXPECT_EQ(script.Take("number_query")->kind, ReplyKind::kClose);
}

TEST(PanelScript, ReadsModifiersInAnyOrderAndTheHostileActions) {
  // Modifiers are read until a word names an action, here repeat. The two header modifiers add up
  // in the order written.
  PanelScript script = PanelScript::Parse(
      "send_sms header Location http://x/ gzip delay 5 chunked drip 7 "
      "header X-A \"b c\" reset 40 repeat 3 <x/>\n"
      "wsdl imports 40\n"
      "sms_deliver endless <item>\n"
      "once sms_credit echo fault\n"
      "sms_credit echo result\n");
  const ScriptedReply send = *script.Take("send_sms");
  EXPECT_EQ(send.kind, ReplyKind::kRepeat);
  EXPECT_EQ(send.headers, (std::vector<std::pair<std::string, std::string>>{
                              {"Location", "http://x/"}, {"X-A", "b c"}}));
  EXPECT_TRUE(send.gzip);
  EXPECT_TRUE(send.chunked);
  EXPECT_EQ(send.delay.count(), 5);
  EXPECT_EQ(send.drip.count(), 7);
  EXPECT_EQ(send.reset_after, 40u);
  EXPECT_EQ(send.count, 3u);
  EXPECT_EQ(send.items, std::vector<std::string>{"<x/>"});
  const ScriptedReply wsdl = *script.Take("wsdl");
  EXPECT_EQ(wsdl.kind, ReplyKind::kImports);
  EXPECT_EQ(wsdl.count, 40u);
  EXPECT_EQ(script.Take("sms_deliver")->kind, ReplyKind::kEndless);
  EXPECT_EQ(script.Take("sms_credit")->kind, ReplyKind::kEchoFault);
  EXPECT_EQ(script.Take("sms_credit")->kind, ReplyKind::kEchoResult);
  // In turn: an unknown thing to echo, a header without a value, a reset without a byte count, an
  // endless text with no bytes, and a modifier with no action after it.
  for (const char* bad :
       {"send_sms echo body", "send_sms header X", "send_sms reset",
        "send_sms endless \"\"", "send_sms gzip"}) {
    EXPECT_THROW(PanelScript::Parse(bad), Exception) << bad;
  }
}

TEST(PanelScript, OnceRulesAreUsedUpAndOthersStay) {
  PanelScript script = PanelScript::Parse(
      "once send_sms strings 1\n"
      "once send_sms strings 2\n"
      "send_sms strings 3\n"
      "* strings any\n");
  // The two once rules are spent in script order, then the third answers repeatedly; the * rule
  // behind it is not reached for send_sms.
  for (std::string expected : {"1", "2", "3", "3"}) {
    EXPECT_EQ(script.Take("send_sms")->items[0], expected);
  }
  EXPECT_EQ(script.Take("sms_deliver")->items[0], "any");
  // "*" stands for operations only, never for the description.
  EXPECT_FALSE(script.Take("wsdl"));
  EXPECT_FALSE(PanelScript::Parse("").Take("send_sms"));
}

TEST(PanelScript, RejectsMalformedLinesNamingTheLine) {
  // Messages are compared whole. The case with a leading line feed shows that empty lines count
  // towards the line number.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"send_sms", "script line 1: no action"},
      {"once", "script line 1: no target"},
      {"\nsend_sms shout 1", "script line 2: unknown action 'shout'"},
      {"send_sms string", "script line 1: 'string' takes 1 argument(s)"},
      {"send_sms fault only-code",
       "script line 1: 'fault' takes 2 argument(s)"},
      {"send_sms raw 2x text/xml b", "script line 1: bad status '2x'"},
      {"send_sms delay -5 close", "script line 1: bad delay '-5'"},
      {"send_sms strings \"open", "script line 1: unterminated quoted word"},
      {"send_sms strings \"a\"b",
       "script line 1: quoted word runs into the next"},
      {"send_sms strings \"\\q\"", "script line 1: unknown escape \\q"},
      {"send_sms strings \"\\x4\"", "script line 1: bad \\x escape"},
  };
  for (const auto& c : cases) {
    try {
      PanelScript::Parse(c.text);
      // Reached when Parse accepts the line; without it such a case would pass unnoticed.
      ADD_FAILURE() << c.text;
    } catch (const Exception& failure) {
      EXPECT_STREQ(failure.what(), c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace vela::tools
