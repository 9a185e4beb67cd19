// How the service turns the SMS panel's answers into replies: the send
// result's conversion, and every kind of failure, each answered -100 with
// one log entry (message, blank, help context) on a connection that stays
// open.

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/panel_e2e_support.h"
#include "tools/panel_contract.h"
#include "tools/panel_script.h"

namespace vela::testing {
namespace {

using Strings = std::vector<std::string>;
using tools::QuoteScriptWord;

std::string SendResultScript(const Strings& items) {
  std::string script = "send_sms strings";
  for (const std::string& item : items) script += " " + QuoteScriptWord(item);
  return script;
}

std::string AnySend() { return SendSmsRequest("u", "p", "1000", "0912", "hi"); }

// After a failure the same connection serves the next request.
constexpr char kDeliverScript[] = "\nsms_deliver integers 77";
constexpr int32_t kDeliverReply = 77;

using PanelConversion = PanelE2ETest;

TEST_F(PanelConversion, SendResultIsReadAsUnsigned32BitsAndCutTo16) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const struct {
    Strings items;
    int32_t reply;
  } cases[] = {
      {{"123"}, 123},          {{"70000"}, 4464}, {{"65536"}, 0},
      {{"4294967295"}, 65535}, {{"   42"}, 42},   {{"+42"}, 42},
      {{"042"}, 42},           {{"$2A"}, 42},     {{"x2A"}, 42},
      {{"0x2A"}, 42},          {{"0X2a"}, 42},    {{"-0"}, 0},
      {{"17", "abc"}, 17},
  };
  RelayConnection relay(service_.Namespace());
  for (const auto& c : cases) {
    Panel().SetScript(SendResultScript(c.items));
    EXPECT_EQ(relay.Exchange(AnySend()), c.reply) << c.items[0];
  }
  EXPECT_TRUE(NewLogMessages().empty());
}

TEST_F(PanelConversion, SendResultThatIsNoNumberFailsWithItsText) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const Strings texts = {"4294967296", "",    "42 ", "\t42",
                         "-5",         "abc", "$",   "0x"};
  RelayConnection relay(service_.Namespace());
  Strings expected;
  for (const std::string& text : texts) {
    Panel().SetScript(SendResultScript({text}) + kDeliverScript);
    EXPECT_EQ(relay.Exchange(AnySend()), kFailed) << text;
    EXPECT_EQ(relay.Exchange(DeliverStateRequest(1, 1)), kDeliverReply);
    // The log writes the panel's tab as an escape (hostile_panel_test.cpp).
    const std::string logged = text == "\t42" ? "\\t42" : text;
    expected.push_back("'" + logged + "' is not a valid integer value 0");
  }
  EXPECT_EQ(NewLogMessages(), expected);
}

TEST_F(PanelConversion, EveryKindOfFailureIsLoggedAndAnsweredMinus100) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string endpoint =
      "http://" + PanelHost() + std::string(tools::kEndpointTarget);
  const std::string description =
      "http://" + PanelHost() + "/webservice/soap/smsService.php?wsdl>0";
  const struct {
    std::string rule;
    bool deliver;  // the failing request is a delivery query
    std::string message;
  } cases[] = {
      {"send_sms fault SOAP-ENV:Server \"panel busy\"", false, "panel busy 0"},
      {"send_sms raw 200 text/html \"<html>busy</html>\"", false,
       "Received content of invalid Content-Type setting: text/html - SOAP "
       "expects \"text/xml\" 0"},
      {"send_sms raw 200 \"text/xml; charset=utf-8\" \"<<<\"", false,
       "Could not determine tag type at offset 1 0"},
      {"send_sms strings", false, "The SMS panel returned no result 0"},
      {"sms_deliver integers", true, "The SMS panel returned no result 0"},
      {"sms_deliver integers abc", true,
       "'abc' is not a valid integer value 0"},
      {"send_sms close", false,
       "Empty reply from server - URL:" + endpoint +
           " - SOAPAction:\"urn:sms_panel_simulator#send_sms\" 0"},
      {"wsdl raw 404 text/html gone", false,
       "Unable to load WSDL File/Location: " + description +
           ".  Error [Not Found (404) - '" + description + "'] 0"},
  };
  RelayConnection relay(service_.Namespace());
  Strings expected;
  for (const auto& c : cases) {
    Panel().SetScript("once " + c.rule + kDeliverScript);
    EXPECT_EQ(relay.Exchange(c.deliver ? DeliverStateRequest(2, 2) : AnySend()),
              kFailed)
        << c.rule;
    EXPECT_EQ(relay.Exchange(DeliverStateRequest(1, 1)), kDeliverReply)
        << c.rule;
    expected.push_back(c.message);
  }
  EXPECT_EQ(NewLogMessages(), expected);
}

TEST_F(PanelConversion, RefusedConnectionFailsAndTheNextRequestIsServed) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  RelayConnection relay(service_.Namespace());
  const uint16_t port = PanelPort();
  panel_.reset();  // nothing listens on the panel's port any more
  EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
  const std::string host = "127\\.0\\.0\\.1:" + std::to_string(port);
  const std::string location =
      "http://" + host + "/webservice/soap/smsService\\.php\\?wsdl>0";
  const Strings messages = NewLogMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      messages[0],
      std::regex("Unable to load WSDL File/Location: " + location +
                 "\\.  Error \\[Failed to connect to 127\\.0\\.0\\.1 port " +
                 std::to_string(port) +
                 " after [0-9]+ ms: Couldn't connect to server - URL:" +
                 location + " - SOAPAction:\\] 0")))
      << messages[0];
  StartPanel(port);
  Panel().SetScript(kDeliverScript);
  EXPECT_EQ(relay.Exchange(DeliverStateRequest(1, 1)), kDeliverReply);
}

TEST_F(PanelConversion, HungPanelTimesOutAfterTheSetting) {
  ASSERT_NO_FATAL_FAILURE(StartService({{"VELASMS_PANEL_TIMEOUT", "2"}}));
  Panel().SetScript(std::string("once send_sms delay 600000 strings 1") +
                    kDeliverScript);
  RelayConnection relay(service_.Namespace());
  EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
  EXPECT_EQ(relay.Exchange(DeliverStateRequest(1, 1)), kDeliverReply);
  const Strings messages = NewLogMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      messages[0],
      std::regex("Operation timed out after [0-9]+ milliseconds with 0 bytes "
                 "received - URL:http://127\\.0\\.0\\.1:[0-9]+/sms-panel/soap/"
                 "endpoint\\.php\\?sim=1 - SOAPAction:\"urn:sms_panel_"
                 "simulator#send_sms\" 0")))
      << messages[0];
}

// A failure whose entry could not be written ended the connection without
// a reply: the client is still told -100, the connection goes on, and the
// event log says why the entry is missing.
TEST_F(PanelConversion, FailureThatCannotBeLoggedIsStillAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  Panel().SetScript("send_sms fault SOAP-ENV:Server x" +
                    std::string(kDeliverScript));
  // A file where the log folder was: the next entry cannot be written.
  std::filesystem::remove_all(service_.LogFolder());
  std::ofstream(service_.LogFolder()) << "in the way\n";
  RelayConnection relay(service_.Namespace());
  EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
  EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
  EXPECT_EQ(relay.Exchange(DeliverStateRequest(1, 1)), kDeliverReply);
  const std::optional<std::string> report =
      service_.WaitForSyslog("The daily log cannot be written: ");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->starts_with("<27>")) << *report;
  EXPECT_NE(
      report->find(": Not a directory: " + service_.LogFolder() + "/VelaSMS-"),
      std::string::npos)
      << *report;
  // Once a minute at most: the second lost entry waits for the next report.
  EXPECT_TRUE(report->ends_with("; 1 entry lost since the last report"))
      << *report;
  // So that the stop can be logged again; the next entry says so.
  std::filesystem::remove(service_.LogFolder());
  EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
  const std::optional<std::string> again =
      service_.WaitForSyslog("The daily log is written again: ");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->ends_with(
      ": The daily log is written again: " + service_.LogFolder() +
      "; 1 entry lost since the last report"))
      << *again;
  EXPECT_EQ(service_.LogMessages(), Strings{"x 0"});
}

// Each failed request is a warning in the event log too, naming what the
// daily log's entry leaves out: the client, the account, the receiver.
TEST_F(PanelConversion, FailedRequestIsAWarningInTheEventLog) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  Panel().SetScript("send_sms fault SOAP-ENV:Server \"login s3cr3t refused\"");
  RelayConnection relay(service_.Namespace());
  EXPECT_EQ(
      relay.Exchange(SendSmsRequest("acct", "s3cr3t", "1000", "0912", u"hi")),
      kFailed);
  const std::optional<std::string> warning =
      service_.WaitForSyslog("SendSMS failed for ");
  ASSERT_TRUE(warning);
  EXPECT_TRUE(std::regex_match(
      *warning,
      std::regex("<28>[A-Z][a-z]{2} [ 1-3][0-9] [0-9:]{8} HeronSMSService"
                 "\\[[0-9]+\\]: SendSMS failed for 127\\.0\\.0\\.1:[0-9]+, "
                 "account acct, receiver 0912: login \\*\\*\\*\\* "
                 "refused 0")))
      << *warning;
  EXPECT_EQ(NewLogMessages(), Strings{"login **** refused 0"});
  EXPECT_TRUE(service_.SyslogEntries("<27>").empty());
}

}  // namespace
}  // namespace vela::testing
