// Relay requests end to end: the real service carries each one to the
// simulated SMS panel as one description GET and one SOAP POST, and answers
// with the panel's result.

#include <algorithm>
#include <set>

#include "tests/panel_e2e_support.h"
#include "tools/panel_contract.h"

namespace vela::testing {
namespace {

using tools::HttpRequest;
using Strings = std::vector<std::string>;

Strings HeaderNames(const HttpRequest& request) {
  Strings names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  return names;
}

size_t IndexOf(const Strings& names, std::string_view name) {
  return static_cast<size_t>(std::find(names.begin(), names.end(), name) -
                             names.begin());
}

class PanelRoundTrip : public PanelE2ETest {
 protected:
  // The description request every relay request starts with.
  void ExpectDescriptionGet(const HttpRequest& get) {
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.target, "/webservice/soap/smsService.php?wsdl>0");
    EXPECT_EQ(get.version, "HTTP/1.1");
    ASSERT_NE(get.Header("Host"), nullptr);
    EXPECT_EQ(*get.Header("Host"), PanelHost());
    ASSERT_NE(get.Header("Accept"), nullptr);
    EXPECT_EQ(*get.Header("Accept"), "*/*");
    EXPECT_NE(get.Header("User-Agent"), nullptr);
    EXPECT_EQ(get.Header("SOAPAction"), nullptr);
    EXPECT_TRUE(get.body.empty());
  }

  // The SOAP call: at the description's endpoint, with the description's
  // action, SOAPAction first and Content-Type right after it.
  void ExpectCall(const HttpRequest& post, std::string_view operation,
                  const std::string& envelope) {
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, tools::kEndpointTarget);
    EXPECT_EQ(post.version, "HTTP/1.1");
    const Strings names = HeaderNames(post);
    const size_t action = IndexOf(names, "SOAPAction");
    ASSERT_LT(action + 1, names.size()) << post.raw;
    EXPECT_EQ(post.headers[action].second,
              "\"" + tools::SoapActionOf(operation) + "\"");
    EXPECT_EQ(post.headers[action + 1],
              (std::pair<std::string, std::string>("Content-Type",
                                                   "text/xml; charset=utf-8")));
    EXPECT_EQ(
        std::set<std::string>(names.begin(), names.end()),
        (std::set<std::string>{"Host", "User-Agent", "Accept", "SOAPAction",
                               "Content-Type", "Content-Length"}))
        << post.raw;
    EXPECT_EQ(*post.Header("Host"), PanelHost());
    EXPECT_EQ(*post.Header("Content-Length"), std::to_string(envelope.size()));
    EXPECT_EQ(post.body, envelope);
  }
};

TEST_F(PanelRoundTrip, SendAndDeliveryQueryCrossThePanelAsItsContractSays) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  Panel().SetScript("send_sms strings 4464\nsms_deliver integers 1\n");
  RelayConnection relay(service_.Namespace());
  const std::string note = "Hi \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";  // Hi سلام
  EXPECT_EQ(relay.Exchange(SendSmsRequest("user1", "secret", "3000123",
                                          "09120000000", note)),
            4464);
  EXPECT_EQ(relay.Exchange(DeliverStateRequest(4464, 3)), 1);

  const std::vector<HttpRequest> seen = Panel().Requests();
  ASSERT_EQ(seen.size(), 4u);
  ExpectDescriptionGet(seen[0]);
  ExpectCall(
      seen[1], "send_sms",
      SendSmsEnvelope("user1", "secret", "3000123", "09120000000", note));
  ExpectDescriptionGet(seen[2]);
  ExpectCall(seen[3], "sms_deliver", SmsDeliverEnvelope("4464", 3));
  // A proxy of its own per request, and the description on a connection of
  // its own: four exchanges, four connections.
  std::set<uint64_t> connections;
  for (const HttpRequest& request : seen)
    connections.insert(request.connection);
  EXPECT_EQ(connections.size(), 4u);
  EXPECT_TRUE(NewLogMessages().empty());
}

TEST_F(PanelRoundTrip, DeliveryStateIsTheFirstResultCutToItsLow32Bits) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const struct {
    uint16_t smsid;
    int32_t dargah;
    const char* items;
    int32_t reply;
  } cases[] = {
      {5, 1, "5", 5},
      {0, 0, "4294967303", 7},  // 2^32 + 7
      {65535, -1, "-1", -1},
      {1234, 2147483647, "-100", -100},
      {42, -2147483647 - 1, "9 10", 9},  // only the first element counts
      {7, 5, "\" 12 \"", 12},
  };
  RelayConnection relay(service_.Namespace());
  for (const auto& c : cases) {
    Panel().ClearRequests();
    Panel().SetScript(std::string("sms_deliver integers ") + c.items);
    EXPECT_EQ(relay.Exchange(DeliverStateRequest(c.smsid, c.dargah)), c.reply)
        << c.items;
    const std::vector<HttpRequest> seen = Panel().Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body,
              SmsDeliverEnvelope(std::to_string(c.smsid), c.dargah));
  }
  EXPECT_TRUE(NewLogMessages().empty());
}

}  // namespace
}  // namespace vela::testing
