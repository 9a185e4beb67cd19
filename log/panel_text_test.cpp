#include "log/panel_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vela::log {
namespace {

// MESSAGE is OWN_BEFORE + PANEL + OWN_AFTER, with PANEL as the one panel
// span.
std::string Safe(std::string_view panel,
                 std::optional<std::string_view> password = std::nullopt,
                 std::string_view own_before = "<",
                 std::string_view own_after = ">") {
  MessageBuilder message;
  message.Own(own_before).Panel(panel).Own(own_after);
  return SafeLogMessage(message.Text(), message.Spans(), password);
}

TEST(SafeLogMessage, EscapesControlsOfThePanelOnly) {
  const struct {
    std::string panel;
    std::string written;
  } cases[] = {
      {"plain text", "plain text"},
      {"x\r\n-----\r\nService Stop at 1403/10/11 10:00:00",
       "x\\r\\n-----\\r\\nService Stop at 1403/10/11 10:00:00"},
      {"a\tb", "a\\tb"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
      {"back\\slash \"quote\"", "back\\slash \"quote\""},
      {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Safe(c.panel), "<" + c.written + ">") << c.written;
  }
  // The service's own words are never touched.
  EXPECT_EQ(Safe("x", std::nullopt, "own\r\n", "\t"), "own\r\nx\t");
}

TEST(SafeLogMessage, MasksPasswordsInASendRequestsFailure) {
  const struct {
    std::string panel;
    std::optional<std::string_view> password;
    std::string written;
  } cases[] = {
      // Element content, whatever the prefix, case or attributes.
      {"<username>u</username><password>s3cr3t</password><x/>", "other",
       "<username>u</username><password>****</password><x/>"},
      {"<ns:PassWord xsi:type=\"a>b\">pw</ns:PassWord>", "",
       "<ns:PassWord xsi:type=\"a>b\">****</ns:PassWord>"},
      {"<password/><password></password>", "",
       "<password/><password>****</password>"},
      {"<password>never closed", "", "<password>****"},
      {"<a/><password x='>never", "", "<a/><password****"},
      {"<passwords>kept</passwords>", "", "<passwords>kept</passwords>"},
      // Occurrences of the request's password, raw and escaped.
      {"login hunter2 failed, hunter2!", "hunter2", "login **** failed, ****!"},
      {"pw a&amp;b&lt;c&quot; and a&b<c\"", "a&b<c\"", "pw **** and ****"},
      // A short password would mask ordinary text.
      {"abc 123", "abc", "abc 123"},
      // Not a send request: nothing is masked.
      {"<password>s3cr3t</password>", std::nullopt,
       "<password>s3cr3t</password>"},
      // Masking comes before escaping: a password with a line break.
      {"p\r\nw in text", "p\r\nw", "**** in text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Safe(c.panel, c.password), "<" + c.written + ">") << c.panel;
  }
}

// The panel only ever sees the password as the envelope carried it, and
// quotes it back through its own XML reader and writer: each of those forms
// is the password all the same.
TEST(SafeLogMessage, MasksThePasswordInEveryFormThePanelCanQuote) {
  const struct {
    const char* name;
    std::string password;
    std::string panel;
    std::string written;
  } cases[] = {
      {"control sent as U+FFFD", "ctl\x01secret", "bad ctl\uFFFDsecret",
       "bad ****"},
      {"ill-formed UTF-8 sent as U+FFFD", "pw\xE9\xFFsecret",
       "bad pw\uFFFD\uFFFDsecret", "bad ****"},
      {"noncharacter sent as U+FFFD", "pw\uFFFEsecret", "bad pw\uFFFDsecret",
       "bad ****"},
      {"CR read as LF", "cr\rsecret", "bad cr\nsecret", "bad ****"},
      {"CR LF read as LF", "crlf\r\nsecret", "bad crlf\nsecret", "bad ****"},
      {"attribute blanks", "a\tb\r\nc\nd", "<f v=\"a b c d\"/>",
       "<f v=\"****\"/>"},
      {"attribute escaped", "a\tb\nc&\"", "<f v=\"a&#9;b&#10;c&amp;&quot;\"/>",
       "<f v=\"****\"/>"},
      {"sent, then escaped", "\x02<pass", "bad \uFFFD&lt;pass", "bad ****"},
      {"sent, read, escaped", "\x03\r&pass", "bad \uFFFD&#13;&amp;pass",
       "bad ****"},
      {"non-ASCII as it is", "\u0633\u0631\u0651", "bad \u0633\u0631\u0651!",
       "bad ****!"},
      // The raw password is still masked before the normalised forms.
      {"raw and read", "cr\rsecret", "cr\rsecret, cr\nsecret", "****, ****"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Safe(c.panel, c.password), "<" + c.written + ">") << c.name;
  }
}

TEST(SafeLogMessage, CutsLongPanelTextOnACharacterBoundary) {
  const std::string k = std::to_string(kMaxPanelTextBytes);
  const std::string two_byte = "\xD8\xB3";  // one Arabic letter
  const struct {
    std::string panel;
    std::string kept;
    size_t cut;
  } cases[] = {
      {std::string(kMaxPanelTextBytes, 'a'),
       std::string(kMaxPanelTextBytes, 'a'), 0},
      {std::string(kMaxPanelTextBytes + 10, 'a'),
       std::string(kMaxPanelTextBytes, 'a'), 10},
      // The letter that would cross the limit goes whole.
      {std::string(kMaxPanelTextBytes - 1, 'a') + two_byte + "b",
       std::string(kMaxPanelTextBytes - 1, 'a'), 3},
      // Escapes count as written, and are never split either.
      {std::string(kMaxPanelTextBytes - 1, 'a') + "\r\n",
       std::string(kMaxPanelTextBytes - 1, 'a'), 4},
  };
  for (const auto& c : cases) {
    const std::string marker =
        c.cut == 0 ? ""
                   : "\xE2\x80\xA6 [" + std::to_string(c.cut) + " bytes cut]";
    EXPECT_EQ(Safe(c.panel), "<" + c.kept + marker + ">") << k << c.cut;
  }
}

// A 100,000-character panel host made every failure entry 104 KB: the
// service's own words are cut as panel text is, though never escaped.
TEST(SafeLogMessage, CutsLongOwnWordsToo) {
  const std::string host(100000, 'h');
  const std::string marker = "\xE2\x80\xA6 [" +
                             std::to_string(100000 - kMaxPanelTextBytes) +
                             " bytes cut]";
  const std::string kept(kMaxPanelTextBytes, 'h');
  const struct {
    std::string before, after, written;
  } cases[] = {
      {host, ">", kept + marker + "x>"},
      {"<", host, "<x" + kept + marker},
      {"own\r\n", host, "own\r\nx" + kept + marker},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Safe("x", std::nullopt, c.before, c.after), c.written)
        << c.before.size() << " " << c.after.size();
  }
  // Without a panel span.
  EXPECT_EQ(SafeLogMessage(host + "\r\n", {}, std::nullopt),
            kept + "\xE2\x80\xA6 [" +
                std::to_string(100002 - kMaxPanelTextBytes) + " bytes cut]");
}

TEST(SafeLogMessage, MasksBeforeCuttingSoNoPasswordStraddlesTheCut) {
  const std::string password = "topsecret";
  const std::string panel =
      std::string(kMaxPanelTextBytes - 4, 'a') + password + "tail";
  const std::string written = Safe(panel, password);
  EXPECT_EQ(written.find("top"), std::string::npos) << written;
  EXPECT_NE(written.find("aaaa****"), std::string::npos);
  EXPECT_NE(written.find("[4 bytes cut]"), std::string::npos) << written;
}

// Texts that make a naive masking scan quadratic; each must pass in one go.
TEST(SafeLogMessage, HostileRepetitionsAreWrittenWithoutRescanning) {
  const size_t kCopies = 200000;
  const auto repeated = [&](std::string_view piece) {
    std::string text;
    for (size_t i = 0; i < kCopies; ++i) text += piece;
    return text;
  };
  const struct {
    std::string panel;
    std::string written;  // up to the marker, if any
  } cases[] = {
      {repeated("hunter2"), repeated("****").substr(0, kMaxPanelTextBytes)},
      // Unended tags mask the rest at once.
      {repeated("<password '"), "<password****"},
      {repeated("<password></a>"), "<password>****"},
      {repeated("<password>x</password>"),
       repeated("<password>****</password>").substr(0, kMaxPanelTextBytes)},
  };
  for (const auto& c : cases) {
    const std::string written = Safe(c.panel, "hunter2");
    EXPECT_EQ(written.substr(0, written.find("\xE2\x80\xA6")),
              "<" + c.written + (c.written.size() < 100 ? ">" : ""))
        << written.substr(0, 60);
  }
}

TEST(SafeLogMessage, RewritesEverySpanAndKeepsTheWordsBetween) {
  MessageBuilder inner;
  inner.Panel("Bad\r\nStatus").Own(" (302) - '").Panel("http://x/\n").Own("'");
  MessageBuilder outer;
  outer.Own("Unable to load WSDL File/Location: ")
      .Panel("imp\x01.wsdl")
      .Own(".  Error [")
      .Quote(inner.Text(), inner.Spans())
      .Own("]");
  EXPECT_EQ(SafeLogMessage(outer.Text(), outer.Spans(), std::nullopt),
            "Unable to load WSDL File/Location: imp\\x01.wsdl.  Error "
            "[Bad\\r\\nStatus (302) - 'http://x/\\n']");
  // Spans out of order or past the message are ignored, never read.
  const std::vector<TextSpan> odd = {{4, 2}, {1, 1}, {50, 3}};
  EXPECT_EQ(SafeLogMessage("ab\ncd\nef", odd, std::nullopt), "ab\ncd\\nef");
}

TEST(MessageBuilder, ExceptionKeepsTheWholeMessageAndItsSpans) {
  const Exception failure(
      MessageBuilder().Own("'").Panel("x\ny").Own("' is bad").Panel(""));
  EXPECT_STREQ(failure.what(), "'x\ny' is bad");
  ASSERT_EQ(failure.PanelSpans().size(), 1u);
  EXPECT_EQ(failure.PanelSpans()[0], (TextSpan{1, 3}));
  const Exception copy =
      failure;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.PanelSpans().size(), 1u);
  EXPECT_TRUE(Exception("plain").PanelSpans().empty());
}

}  // namespace
}  // namespace vela::log
