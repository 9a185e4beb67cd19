/*
 * Runs the client against an invoker that builds and records the real request envelope but answers
 * from a function supplied by the test. A call therefore passes through marshalling,
 * BuildRequestEnvelope, SoapResponse::Parse and decoding without a network. Some tests compare
 * parts of one exchange in detail; the last one calls the operations in the order of Operations()
 * and checks each recorded request against its declared parameters.
 */
#include "soap/sms_panel_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "xml/tree.h"

namespace vela::soap {
namespace {

// Builds each request as the proxy would, records it, and answers with the
// text that ANSWER gives for the operation.
class FakeInvoker : public SoapInvoker {
 public:
  struct Call {
    std::string operation;
    std::string envelope;
  };
  using AnswerFor = std::function<std::string(const OperationInfo&)>;

  FakeInvoker(std::vector<Call>& calls, AnswerFor answer)
      : calls_(calls), answer_(std::move(answer)) {}

  SoapResponse Invoke(const OperationInfo& op,
                      std::span<const Argument> args) override {
    // Records the request before the answer is parsed, so a call that ends in an exception is
    // still counted. The envelope is built at once, while the pointers in args are valid.
    calls_.push_back({std::string(op.name),
                      BuildRequestEnvelope(op, kInterfaceNamespace, args)});
    return SoapResponse::Parse(answer_(op));
  }

 private:
  // Refers to a vector owned by the test, which must outlive this invoker.
  std::vector<Call>& calls_;
  AnswerFor answer_;
};

std::string Answer(std::string_view operation, std::string_view result) {
  // Binds xsi and xsd as well, because results passed in may carry xsi:type attributes, and an
  // undeclared prefix would make Parse fail.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:ns1=\"urn:sms_webservice_wsdl\"><SOAP-ENV:Body><ns1:" +
         std::string(operation) + "Response>" + std::string(result) +
         "</ns1:" + std::string(operation) +
         "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

struct Client {
  // Must stay declared before port: the invoker that port holds refers to this vector, so it has
  // to be built first and destroyed last. For the same reason a Client has to stay where it was
  // built, as a move would leave the invoker pointing at the old object's vector.
  std::vector<FakeInvoker::Call> calls;
  std::unique_ptr<SmsPanelWebservicePortType> port;
  explicit Client(FakeInvoker::AnswerFor answer)
      : port(MakeSmsPanelClient(
            std::make_unique<FakeInvoker>(calls, std::move(answer)))) {}
};

TEST(SmsPanelClient, SendSmsRoundTrip) {
  Client client([](const OperationInfo& op) {
    return Answer(op.name,
                  "<return xsi:type=\"SOAP-ENC:Array\"><item "
                  "xsi:type=\"xsd:string\">17</item><item>abc</item></return>");
  });
  const ArrayOfString result = client.port->send_sms(
      "user", "pass", {"3000"}, {"0912"}, {"Hi & bye"}, {}, {}, {}, "");
  EXPECT_EQ(result, (ArrayOfString{"17", "abc"}));
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_EQ(client.calls[0].operation, "send_sms");
  // The searched text runs from note into date, which proves three things at once: the ampersand
  // is escaped, the two are neighbours, and an empty array is sent as an element with size 0.
  EXPECT_NE(client.calls[0].envelope.find(
                "<note xsi:type=\"SOAP-ENC:Array\" "
                "SOAP-ENC:arrayType=\"xsd:string[1]\"><item>Hi &amp; "
                "bye</item></note><date xsi:type=\"SOAP-ENC:Array\" "
                "SOAP-ENC:arrayType=\"xsd:string[0]\"/>"),
            std::string::npos)
      << client.calls[0].envelope;
}

TEST(SmsPanelClient, SmsDeliverRoundTrip) {
  // As an independent SOAP server writes it.
  Client client([](const OperationInfo&) -> std::string {
    // Uses other prefixes than Answer and a response namespace without the urn: part, so decoding
    // must not depend on either.
    return R"(<?xml version="1.0" encoding="UTF-8"?><soap:Envelope )"
           R"(soap:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" )"
           R"(xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" )"
           R"(xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" )"
           R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
           R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
           R"(<soap:Body><namesp1:sms_deliverResponse )"
           R"(xmlns:namesp1="sms_webservice_wsdl"><return )"
           R"(soapenc:arrayType="xsd:long[2]" xsi:type="soapenc:Array">)"
           R"(<item xsi:type="xsd:long">4294967303</item>)"
           R"(<item xsi:type="xsd:long">-1</item></return>)"
           R"(</namesp1:sms_deliverResponse></soap:Body></soap:Envelope>)";
  });
  // The first value needs more than 32 bits: it is 2 to the power 32 plus 7.
  EXPECT_EQ(client.port->sms_deliver({"7"}, -1),
            (ArrayOfInteger{4294967303, -1}));
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_NE(client.calls[0].envelope.find(
                "<NS1:sms_deliver><smsid_arr xsi:type=\"SOAP-ENC:Array\" "
                "SOAP-ENC:arrayType=\"xsd:string[1]\"><item>7</item>"
                "</smsid_arr><dargah xsi:type=\"xsd:int\">-1</dargah>"
                "</NS1:sms_deliver>"),
            std::string::npos)
      << client.calls[0].envelope;
}

TEST(SmsPanelClient, PassesFailuresOfTheAnswerThrough) {
  Client client([](const OperationInfo&) -> std::string {
    return "<SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/'>"
           "<SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>x</faultstring>"
           "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  });
  EXPECT_THROW(client.port->sms_deliver({"7"}, 0), ERemotableException);
  // One recorded call shows that a fault is not followed by a second attempt.
  ASSERT_EQ(client.calls.size(), 1u);
}

// A fitting answer for any operation, by its declared result type.
std::string AnswerByType(const OperationInfo& op) {
  // An object has its properties directly under return, while an object array wraps each object in
  // an item.
  switch (op.result) {
    case XmlType::kString:
      return Answer(op.name, "<return>s</return>");
    case XmlType::kInt:
      return Answer(op.name, "<return>3</return>");
    case XmlType::kArrayOfString:
    case XmlType::kArrayOfInteger:
      return Answer(op.name, "<return><item>1</item></return>");
    case XmlType::kObject:
      return Answer(op.name, "<return><id>1</id></return>");
    case XmlType::kObjectArray:
      return Answer(op.name, "<return><item><id>1</id></item></return>");
  }
  // Reached only if result holds none of the listed values. The empty answer then makes Parse
  // throw.
  return {};
}

// Each operation sends its own element with its parameters' XML names in
// declared order, and decodes a fitting answer.
TEST(SmsPanelClient, EveryOperationMarshalsItsParameters) {
  Client client(AnswerByType);
  SmsPanelWebservicePortType& p = *client.port;
  const ArrayOfString s{"a"};
  const ArrayOfInteger n{1};
  // From here the calls must follow the order of Operations(), because the loop below pairs
  // request i with record i. A new operation needs its call at the matching place.
  EXPECT_EQ(p.sms_get_number_in_cat("u", "p", 1, 2, 3, "o").at(0).id, "1");
  EXPECT_EQ(p.sms_get_cat_list("u", "p").at(0).id, "1");
  EXPECT_EQ(p.send_sms("u", "p", s, s, s, s, s, s, "").at(0), "1");
  EXPECT_EQ(p.get_number("u", "p").size(), 1u);
  EXPECT_EQ(p.sms_deliver(s, 1).at(0), 1);
  EXPECT_EQ(p.sms_deliver_online(s, 1).at(0), 1);
  EXPECT_EQ(p.is_number_in_blacklist(s).size(), 1u);
  EXPECT_EQ(p.add_user("a", "b", "u", "p", "e", "f", "m", 1, 2, 3), "s");
  EXPECT_EQ(p.sms_user_info("u", "p").value().id, "1");
  EXPECT_EQ(p.sms_credit("u", "p"), 3);
  EXPECT_EQ(p.sms_add_number("u", "p", "f", "n", 1, "g", "fe", "ge"), "s");
  EXPECT_EQ(p.sms_sent("u", "p", "d", 1, 2, 3, 4, "o").at(0).id, "1");
  EXPECT_EQ(p.sms_receive("u", "p", "n", 1, 2, 3, 4, "o").at(0).id, "1");
  EXPECT_EQ(p.sms_receive_change_read("u", "p", n, 1), "s");
  EXPECT_EQ(p.sms_count_bulk_gender("b", 1, "k", 2, 3, 4, 5), "s");
  EXPECT_EQ(p.sms_send_bulk_gender("u", "p", "s", "b", "n", 1, 2, 3, 4, "k", 5,
                                   6, 7, "t", "r", 8),
            "s");
  EXPECT_EQ(p.sms_count_bank_gender(1, 2).at(0).id, 1);
  EXPECT_EQ(p.user_add_cat("u", "p", s).at(0), 1);
  EXPECT_EQ(p.convert_unixtime_to_jalali(1), "s");
  EXPECT_EQ(p.number_query("n"), "s");
  EXPECT_EQ(p.convert_jalali_to_unixtimestamp(1, 2, 3, 4, 5), "s");
  EXPECT_EQ(p.admin_allow_number_new("u", "p", s, s, s).size(), 1u);
  EXPECT_EQ(p.admin_get_user_packageid().at(0).id, 1);

  const std::span<const OperationInfo> operations = Operations();
  // Stops the test on a mismatch, so that indexing calls in the loop stays in range.
  ASSERT_EQ(client.calls.size(), operations.size());
  for (size_t i = 0; i < operations.size(); ++i) {
    const OperationInfo& op = operations[i];
    EXPECT_EQ(client.calls[i].operation, op.name);
    const xml::Document doc = xml::Document::Parse(client.calls[i].envelope);
    // Steps from the envelope to its first child, the body, and from there to the operation's
    // element.
    const xml::Node* element =
        doc.Root()->FirstChildElement()->FirstChildElement();
    ASSERT_NE(element, nullptr) << op.name;
    EXPECT_EQ(element->LocalName(), op.name);
    EXPECT_EQ(element->namespace_uri, kInterfaceNamespace);
    const xml::Node* child = element->FirstChildElement();
    // Walks the sent elements and the declared parameters side by side. A missing element stops at
    // the null check, a misplaced one shows as a wrong name, and a surplus one leaves child not
    // null after the loop.
    for (const ParamInfo& param : op.params) {
      ASSERT_NE(child, nullptr) << op.name;
      EXPECT_EQ(child->name, param.xml_name) << op.name;
      child = child->NextSiblingElement();
    }
    EXPECT_EQ(child, nullptr) << op.name << " sends more than its parameters";
  }
}

}  // namespace
}  // namespace vela::soap
