// A broken or hostile SMS panel against the real service: bodies past the
// limit, answers that never end, reset or compress or redirect, and text
// meant to fill, forge or leak into the log. Each failing request is
// answered -100 with one whole log entry, no password in it, and the same
// connection then serves a normal request.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/panel_e2e_support.h"
#include "tools/panel_contract.h"
#include "tools/panel_script.h"

namespace vela::testing {
namespace {

using Strings = std::vector<std::string>;
using tools::QuoteScriptWord;
using namespace std::chrono_literals;

constexpr char kDeliverScript[] = "\nsms_deliver integers 77";
constexpr int32_t kDeliverReply = 77;
constexpr char kPassword[] = "s3cr3t-pw";
constexpr char kSendAction[] = "\"urn:sms_panel_simulator#send_sms\"";

std::string Send(std::string_view password = kPassword) {
  return SendSmsRequest("user", password, "1000", "0912", "hi");
}

// Every file of the log folder: whole entries only, each a message line with
// its stamp and a separator line, CR LF after each, nothing between.
void ExpectWholeEntries(const std::string& folder) {
  static const std::regex kMessageLine(
      ".* at [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    size_t at = 0;
    for (size_t line = 0; at < text.size(); ++line) {
      const size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << file.path();
      const std::string content = text.substr(at, end - at);
      EXPECT_EQ(content.find_first_of("\r\n"), std::string::npos) << content;
      if (line % 2 == 0) {
        EXPECT_TRUE(std::regex_match(content, kMessageLine)) << content;
      } else {
        EXPECT_EQ(content, std::string(64, '-'));
      }
      at = end + 2;
    }
  }
}

class HostilePanel : public PanelE2ETest {
 protected:
  std::string Endpoint() const {
    return "http://" + PanelHost() + std::string(tools::kEndpointTarget);
  }
  std::string Description() const {
    return "http://" + PanelHost() + "/webservice/soap/smsService.php?wsdl>0";
  }

  // Sends REQUEST on a connection, answered by the once-rule RULE: expects
  // -100, then a normal reply on the same connection, and returns the
  // entries that the failure left.
  Strings FailOnce(const std::string& rule,
                   const std::string& request = Send()) {
    Panel().SetScript("once " + rule + kDeliverScript);
    const size_t before = NewLogMessages().size();
    RelayConnection relay(service_.Namespace());
    EXPECT_EQ(relay.Exchange(request), kFailed) << rule;
    EXPECT_EQ(relay.Exchange(DeliverStateRequest(1, 1)), kDeliverReply) << rule;
    Strings messages = NewLogMessages();
    messages.erase(messages.begin(),
                   messages.begin() + static_cast<long>(before));
    return messages;
  }

  void TearDown() override {
    if (service_.Pid() > 0) ExpectWholeEntries(service_.LogFolder());
    PanelE2ETest::TearDown();
  }
};

TEST_F(HostilePanel, BodyPastTheLimitFailsAtOnceWithItsOwnMessage) {
  ASSERT_NO_FATAL_FAILURE(StartService(
      {{"VELASMS_PANEL_MAX_BYTES", "65536"}, {"VELASMS_PANEL_TIMEOUT", "30"}}));
  const std::string answer =
      "The SMS panel's answer exceeds 65536 bytes - URL:" + Endpoint() +
      " - SOAPAction:" + kSendAction + " 0";
  const std::string description =
      "Unable to load WSDL File/Location: " + Description() +
      ".  Error [The SMS panel's answer exceeds 65536 bytes - URL:" +
      Description() + " - SOAPAction:] 0";
  const struct {
    std::string rule;
    std::string message;
  } cases[] = {
      {"send_sms repeat 20000 <x/>", answer},  // 80000 bytes announced
      {"send_sms chunked repeat 20000 <x/>", answer},
      // Without the limit only the time-out would end these two.
      {"send_sms endless <x/>", answer},
      {"send_sms gzip repeat 1000000 <x/>", answer},  // 4 MB decoded
      {"wsdl repeat 20000 <x/>", description},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(FailOnce(c.rule), Strings{c.message});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.rule;
  }
}

TEST_F(HostilePanel, PanelTextCannotForgeEntriesOrFillTheLog) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string forged = "x\r\n" + std::string(64, '-') +
                             "\r\nService Stop at 1403/10/11 10:00:00";
  const std::string flood(20000, 'a');
  // XML reads a raw CR LF as LF; a character reference keeps the CR.
  const std::string raw_fault =
      "<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>x</faultcode><faultstring>"
      "y&#13;&#10;Service Stop at 1403/10/11 10:00:00&#13;"
      "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  const struct {
    std::string rule;
    std::string message;
  } cases[] = {
      {"send_sms fault SOAP-ENV:Server " + QuoteScriptWord(forged),
       "x\\n" + std::string(64, '-') +
           "\\nService Stop at 1403/10/11 10:00:00 0"},
      {"send_sms raw 500 text/xml " + QuoteScriptWord(raw_fault),
       "y\\r\\nService Stop at 1403/10/11 10:00:00\\r 0"},
      {"send_sms fault SOAP-ENV:Server " + QuoteScriptWord("[2J\ttab\x7F"),
       "[2J\\ttab\\x7F 0"},
      // XML 1.0 has no escape character, raw or as a reference.
      {"send_sms fault SOAP-ENV:Server " + QuoteScriptWord("\x1B[2J"),
       "Character not allowed in XML at offset 424 0"},
      {"send_sms fault SOAP-ENV:Server " + flood,
       std::string(4096, 'a') + "\xE2\x80\xA6 [15904 bytes cut] 0"},
      {"send_sms strings " + QuoteScriptWord("12\nService Stop"),
       "'12\\nService Stop' is not a valid integer value 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailOnce(c.rule), Strings{c.message}) << c.rule;
  }
}

TEST_F(HostilePanel, NoPasswordReachesTheLog) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const struct {
    std::string rule;
    std::string password;
    std::string shows;  // a part of the message
  } cases[] = {
      // The whole request quoted back, as text and as XML.
      {"send_sms echo fault", kPassword,
       "<password xsi:type=\"xsd:string\">****</password>"},
      {"send_sms echo result", kPassword,
       "<password xsi:type=\"xsd:string\">****</password>"},
      {"send_sms fault SOAP-ENV:Server \"login s3cr3t-pw refused\"", kPassword,
       "login **** refused 0"},
      {"send_sms fault SOAP-ENV:Server \"bad a&amp;b&lt;pw\"", "a&b<pw",
       "bad **** 0"},
      // A short password is masked in its element only.
      {"send_sms echo fault", "pw", "<password xsi:type=\"xsd:string\">****"},
      // Quoted back as the panel received it: the envelope's U+FFFD for a
      // control character, and XML's LF for a CR.
      {"send_sms fault SOAP-ENV:Server \"login ctl\\xEF\\xBF\\xBDsecret "
       "refused\"",
       "ctl\x01secret", "login **** refused 0"},
      {"send_sms fault SOAP-ENV:Server \"login cr\\nsecret refused\"",
       "cr\rsecret", "login **** refused 0"},
  };
  for (const auto& c : cases) {
    const Strings messages = FailOnce(c.rule, Send(c.password));
    ASSERT_EQ(messages.size(), 1u) << c.rule;
    EXPECT_NE(messages[0].find(c.shows), std::string::npos) << messages[0];
    if (c.password.size() >= 4) {
      EXPECT_EQ(messages[0].find(c.password), std::string::npos) << messages[0];
    }
  }
  // The log is for the service's user and group only.
  const auto folder = std::filesystem::status(service_.LogFolder());
  EXPECT_EQ(folder.permissions(), std::filesystem::perms(0750));
  for (const auto& file :
       std::filesystem::directory_iterator(service_.LogFolder())) {
    EXPECT_EQ(file.status().permissions(), std::filesystem::perms(0640));
  }
}

std::string RegexEscaped(std::string_view text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(std::string(text), kSpecial, R"(\$&)");
}

TEST_F(HostilePanel, BrokenTransfersFailCleanly) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string tail =
      " - URL:" + Endpoint() + " - SOAPAction:" + kSendAction + " 0";
  const struct {
    std::string rule;
    std::string text;  // the library's words: any
    std::string ends;  // how the message ends
  } cases[] = {
      // Reset after the head and part of the body.
      {"send_sms reset 120 strings 42", ".+", tail},
      {"send_sms close", "Empty reply from server", tail},
      {"send_sms header Content-Encoding compress strings 42", ".+", tail},
      // A redirect is not followed: the service talks to the panel only.
      {"send_sms header Location http://127.0.0.1:9/x raw 302 text/xml moved",
       "", "Status (302) - '" + Endpoint() + "' 0"},
  };
  for (const auto& c : cases) {
    const Strings messages = FailOnce(c.rule);
    ASSERT_EQ(messages.size(), 1u) << c.rule;
    EXPECT_TRUE(std::regex_match(messages[0],
                                 std::regex(c.text + RegexEscaped(c.ends))))
        << messages[0];
  }
}

TEST_F(HostilePanel, ManyImportsStopAtThirtyTwoDocuments) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string imports =
      "http://" + PanelHost() + "/webservice/soap/imports/";
  EXPECT_EQ(FailOnce("wsdl imports 10000"),
            Strings{"Unable to load WSDL File/Location: " + imports +
                    "32.wsdl.  Error [The service description and its "
                    "imports exceed 32 documents] 0"});
  // Refused when named: no import was fetched.
  for (const tools::HttpRequest& request : Panel().Requests()) {
    EXPECT_EQ(request.target.find("/imports/"), std::string::npos);
  }
  // Within the limit, the imports are read and the call goes on.
  Panel().SetScript("wsdl imports 31\nsend_sms strings 9");
  RelayConnection relay(service_.Namespace());
  EXPECT_EQ(relay.Exchange(Send()), 9);
}

TEST_F(HostilePanel, AnswerThatIsNotXmlFailsWithWhereItBreaks) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string envelope =
      "<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><r><return>1</return></r></SOAP-ENV:Body>"
      "</SOAP-ENV:Envelope>";
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"Warning: mysql down in x.php\n" + envelope,
       "Text outside the document element at offset 0 0"},
      {"  <?xml version=\"1.0\"?>" + envelope,
       "XML declaration not at the start of the document at offset 2 0"},
      {envelope + "<second/>", "More than one document element at offset " +
                                   std::to_string(envelope.size()) + " 0"},
      {"<a>x & y</a>",
       "'&' that starts no entity or character reference at offset 5 0"},
      {"<a b=\"1\" b=\"2\"/>", "Attribute given twice at offset 9 0"},
      {"<p:a/>", "Undeclared namespace prefix at offset 0 0"},
      {"<a b=\"<\"/>", "'<' in an attribute value at offset 6 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailOnce("send_sms raw 200 text/xml " + QuoteScriptWord(c.body)),
              Strings{c.message})
        << c.body;
  }
}

TEST_F(HostilePanel, WideEnvelopeIsReadWithinTheBudget) {
  ASSERT_NO_FATAL_FAILURE(StartService({{"VELASMS_PANEL_TIMEOUT", "30"}}));
  // 100,000 namespace declarations on the Envelope and 100,000 children,
  // each of whose names resolves through all of them.
  std::string body =
      "<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"";
  for (int i = 0; i < 100000; ++i) {
    body +=
        " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
  }
  body += "><SOAP-ENV:Body><r>";
  for (int i = 0; i < 100000; ++i) body += "<p0:x/>";
  body += "</r></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  const Strings messages =
      FailOnce("send_sms raw 200 text/xml " + QuoteScriptWord(body));
  ASSERT_EQ(messages.size(), 1u);
  // The quoted response element is cut; the message keeps its end.
  EXPECT_TRUE(messages[0].starts_with(
      "SOAP Response Packet: element matching function return not found, "
      "received \"<r><p0:x/>"))
      << messages[0].substr(0, 200);
  EXPECT_TRUE(messages[0].ends_with(" bytes cut]\" 0")) << messages[0];
}

TEST_F(HostilePanel, SlowAndCompressedAnswersStillServe) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  RelayConnection relay(service_.Namespace());
  for (const std::string rule :
       {"send_sms gzip strings 42", "send_sms drip 5 strings 42",
        "send_sms chunked gzip strings 42"}) {
    Panel().SetScript(rule);
    EXPECT_EQ(relay.Exchange(Send()), 42) << rule;
  }
  EXPECT_TRUE(NewLogMessages().empty());
}

// A description whose action or endpoint would add lines to the POST's
// head: nothing is posted, and the one entry quotes the item escaped.
TEST_F(HostilePanel, DescriptionCannotSmuggleHeadersIntoThePost) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string action = "urn:sms_panel_simulator#send_sms";
  std::string smuggling = tools::PanelDescription(Endpoint());
  smuggling.replace(
      smuggling.find(action + "\""), action.size(),
      action + "&#13;&#10;X-Injected: x&#13;&#10;Content-Length: 5");
  std::string endpoint = tools::PanelDescription(Endpoint() + "@");
  endpoint.replace(endpoint.find("@\""), 1, "&#10;X-Injected: x");
  const struct {
    std::string description;
    std::string message;
  } cases[] = {
      {smuggling, "Invalid SOAPAction '" + action +
                      "\\r\\nX-Injected: x\\r\\nContent-Length: 5' - control "
                      "characters cannot go into a request header 0"},
      {endpoint, "Invalid url '" + Endpoint() +
                     "\\nX-Injected: x' - control characters cannot go into "
                     "a request line 0"},
  };
  for (const auto& c : cases) {
    Panel().ClearRequests();
    EXPECT_EQ(
        FailOnce("wsdl raw 200 text/xml " + QuoteScriptWord(c.description)),
        Strings{c.message});
    // The raw bytes the panel got: the failed request's GET, then the
    // delivery query's GET and POST, and no line of the description's.
    const std::vector<tools::HttpRequest> requests = Panel().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    for (const tools::HttpRequest& request : requests) {
      EXPECT_EQ(request.raw.find("X-Injected"), std::string::npos)
          << request.raw;
    }
  }
}

}  // namespace
}  // namespace vela::testing
