/*
 * Runs a real PanelSimulator on a local port and talks to it over HttpClient with handwritten
 * HTTP. The Post and Get helpers build the requests, a script decides the answers, and the tests
 * compare what comes back with what the simulator recorded. Others check the generated description
 * against the expected contract, the control endpoints, and when connections are closed.
 * ParseHttpRequest is tested directly at the end, without a server.
 */
#include "tools/panel_simulator.h"

#include <gtest/gtest.h>

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/eventually.h"
#include "testing/http_stream.h"
#include "tools/panel_contract.h"

namespace vela::tools {
namespace {

using vela::testing::HttpClient;
using Response = HttpClient::Response;

// Builds a complete POST whose operation element is empty. ACTION is put in double quotes here, so
// callers pass it bare. Action and namespace can be chosen apart from the operation, which lets a
// test get one of them wrong while the rest stays right.
std::string Post(std::string_view operation, std::string_view action,
                 std::string_view name_space = kOperationNamespace) {
  std::string body =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://"
      "schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><NS1:" +
      std::string(operation) + " xmlns:NS1=\"" + std::string(name_space) +
      "\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return "POST " + std::string(kEndpointTarget) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"" +
         std::string(action) +
         "\"\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The well-formed request for OPERATION, with the action and namespace of the contract.
std::string Post(std::string_view operation) {
  return Post(operation, SoapActionOf(operation));
}

// EXTRA holds whole header lines, each with its own CRLF, because the blank line that ends the
// head follows directly. The host differs from the address really used, so a test can tell where
// the description took its endpoint from.
std::string Get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: panel.test:8080\r\n" + std::string(extra) + "\r\n";
}

class PanelSimulatorTest : public ::testing::Test {
 protected:
  // Built anew for each test with the default options: a free port, an empty script and recording
  // switched on.
  PanelSimulator simulator_;
};

TEST_F(PanelSimulatorTest, ServesTheDescriptionAtEachSpellingOfItsQuery) {
  HttpClient client(simulator_.Port());
  // The > may arrive bare or percent-encoded with either case of the hex digit, depending on the
  // client.
  for (std::string query : {"wsdl>0", "wsdl%3E0", "wsdl%3e0"}) {
    client.Send(Get("/webservice/soap/smsService.php?" + query));
    Response response = client.Read();
    EXPECT_EQ(response.status, 200) << query;
    EXPECT_NE(response.head.find("Content-Type: text/xml; charset=utf-8\r\n"),
              std::string::npos);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(response.body.c_str()));
    // The address repeats the Host header sent by Get, not the port the simulator listens on.
    EXPECT_STREQ(doc.select_node("//service[@name='SmsPanelWebservice']/port"
                                 "[@name='SmsPanelWebservicePort']/"
                                 "soap:address/@location")
                     .attribute()
                     .value(),
                 "http://panel.test:8080/sms-panel/soap/endpoint.php?sim=1");
  }
  // Near misses: the query without its index, another index, and no query at all. None of them may
  // fall back to the description.
  for (std::string target : {"/webservice/soap/smsService.php?wsdl",
                             "/webservice/soap/smsService.php?wsdl>1",
                             "/webservice/soap/smsService.php"}) {
    client.Send(Get(target));
    EXPECT_EQ(client.Read().status, 404) << target;
  }
}

TEST_F(PanelSimulatorTest, DescriptionNamesTheContractAwayFromTheFallbacks) {
  // The order counts too, since the vector is compared with the bindings in document order.
  const std::vector<std::string> contract = {"sms_get_number_in_cat",
                                             "sms_get_cat_list",
                                             "send_sms",
                                             "get_number",
                                             "sms_deliver",
                                             "sms_deliver_online",
                                             "is_number_in_blacklist",
                                             "add_user",
                                             "sms_user_info",
                                             "sms_credit",
                                             "sms_add_number",
                                             "sms_sent",
                                             "sms_receive",
                                             "sms_receive_change_read",
                                             "sms_count_bulk_gender",
                                             "sms_send_bulk_gender",
                                             "sms_count_bank_gender",
                                             "user_add_cat",
                                             "convert_unixtime_to_jalali",
                                             "number_query",
                                             "convert_jalali_to_unixtimestamp",
                                             "admin_allow_number_new",
                                             "admin_get_user_packageid"};
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(PanelDescription("http://h/x").c_str()));
  std::vector<std::string> bound;
  for (pugi::xpath_node op : doc.select_nodes(
           "//binding[@name='SmsPanelWebserviceBinding']/operation")) {
    std::string name = op.node().attribute("name").value();
    bound.push_back(name);
    std::string action =
        op.node().child("soap:operation").attribute("soapAction").value();
    EXPECT_EQ(action, std::string(kOperationNamespace) + "#" + name);
    // A client that ignores the description and uses a built-in action prefix must be
    // distinguishable from one that reads it, so the two actions may not coincide.
    EXPECT_NE(action, "sms_webservice_wsdl#" + name);
    EXPECT_STREQ(op.node()
                     .child("input")
                     .child("soap:body")
                     .attribute("namespace")
                     .value(),
                 "urn:sms_panel_simulator");
  }
  EXPECT_EQ(bound, contract);
  // If the endpoint shared the description's path, a client that posts to the description location
  // instead of the address it names could go unnoticed.
  EXPECT_FALSE(std::string_view(kEndpointTarget).starts_with(kDescriptionPath));
  std::vector<std::string> send_parts;
  for (pugi::xpath_node part :
       doc.select_nodes("//message[@name='send_smsRequest']/part")) {
    send_parts.push_back(std::string(part.node().attribute("name").value()) +
                         " " + part.node().attribute("type").value());
  }
  // Names, types and order of the parts are all fixed here, as each entry joins name and type with
  // a blank, like "note tns:ArrayOfString".
  EXPECT_EQ(send_parts,
            (std::vector<std::string>{
                "username xsd:string", "password xsd:string",
                "sender_number tns:ArrayOfString",
                "receiver_number tns:ArrayOfString", "note tns:ArrayOfString",
                "date tns:ArrayOfString", "request_uniqueid tns:ArrayOfString",
                "flash tns:ArrayOfString", "onlysend xsd:string"}));
  EXPECT_TRUE(doc.select_node(
      "//message[@name='sms_receiveRequest']/part[@name='read']"));
}

TEST_F(PanelSimulatorTest, AnswersByScriptAndRecordsRequestsAsReceived) {
  simulator_.SetScript(
      "send_sms strings 17 \"a&b\"\nsms_deliver integers 4294967303\n");
  HttpClient client(simulator_.Port());
  // Sent in one go, so the server has to find the end of the first request by its Content-Length
  // and answer both in order.
  std::string requests = Post("send_sms") + Post("sms_deliver");
  client.Send(requests);  // both in one segment
  Response sent = client.Read();
  EXPECT_EQ(sent.status, 200);
  // The whole head is compared, so an additional header in a plain answer would fail here.
  EXPECT_EQ(sent.head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(sent.body.size()) + "\r\n");
  // The count in the array type follows from the two scripted items, and the & of the second comes
  // back escaped.
  EXPECT_NE(sent.body.find(
                "<SOAP-ENV:Body><ns1:send_smsResponse xmlns:ns1=\"urn:sms_"
                "panel_simulator\"><return xsi:type=\"SOAP-ENC:Array\" "
                "SOAP-ENC:arrayType=\"xsd:string[2]\"><item xsi:type=\"xsd:"
                "string\">17</item><item xsi:type=\"xsd:string\">a&amp;b</item>"
                "</return></ns1:send_smsResponse></SOAP-ENV:Body>"),
            std::string::npos)
      << sent.body;
  // 4294967303 is 2^32 + 7; cut to 32 bits it would turn into 7, so the test shows that the value
  // passes through whole.
  EXPECT_NE(client.Read().body.find(
                "arrayType=\"xsd:long[1]\"><item xsi:type=\"xsd:long\">"
                "4294967303</item>"),
            std::string::npos);

  std::vector<HttpRequest> recorded = simulator_.Requests();
  ASSERT_EQ(recorded.size(), 2u);
  // Joined together, the raw bytes must equal what was sent: nothing lost, added or moved across
  // the boundary between the requests.
  EXPECT_EQ(recorded[0].raw + recorded[1].raw, requests);
  EXPECT_EQ(recorded[0].connection, recorded[1].connection);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, kEndpointTarget);
  // Host, SOAPAction, Content-Type and Content-Length, in the order Post writes them; the quotes
  // around the action are kept in the recorded value.
  ASSERT_EQ(recorded[0].headers.size(), 4u);
  EXPECT_EQ(recorded[0].headers[1],
            (std::pair<std::string, std::string>(
                "SOAPAction", "\"urn:sms_panel_simulator#send_sms\"")));
  EXPECT_EQ(recorded[0].headers[2].first, "Content-Type");
}

TEST_F(PanelSimulatorTest, FaultsARequestThatDoesNotFollowTheDescription) {
  // A single answer for any operation. If one of the refused requests took it, the first
  // sms_credit request below would get a fault instead.
  simulator_.SetScript("once * strings ok");
  // Each case fails a different check. The second has the right action but the wrong namespace,
  // and the last has no SOAPAction either, yet its unclosed element is reported because the
  // envelope is checked first. Double quotes appear as &quot; since the fault text is escaped.
  const struct {
    std::string request;
    std::string faultstring;
  } cases[] = {
      {Post("send_sms", "sms_webservice_wsdl#send_sms"),
       "SOAPAction &quot;urn:sms_panel_simulator#send_sms&quot; expected, "
       "found &quot;sms_webservice_wsdl#send_sms&quot;"},
      {Post("send_sms", SoapActionOf("send_sms"), "sms_webservice_wsdl"),
       "Operation send_sms expected in namespace urn:sms_panel_simulator, "
       "found 'sms_webservice_wsdl'"},
      {Post("send_text", SoapActionOf("send_text")),
       "Unknown operation send_text"},
      {"POST /sms-panel/soap/endpoint.php?sim=1 HTTP/1.1\r\nHost: h\r\n"
       "Content-Length: 3\r\n\r\n<a>",
       "Unreadable SOAP request"},
  };
  // One connection serves all the cases, so a fault must leave it open.
  HttpClient client(simulator_.Port());
  for (const auto& c : cases) {
    client.Send(c.request);
    Response response = client.Read();
    EXPECT_EQ(response.status, 500);
    EXPECT_NE(response.body.find("<faultcode>SOAP-ENV:Client</faultcode>"
                                 "<faultstring>" +
                                 c.faultstring + "</faultstring>"),
              std::string::npos)
        << response.body;
  }
  // The script was not consulted, so its one answer is still there.
  client.Send(Post("sms_credit"));
  EXPECT_NE(client.Read().body.find(">ok</item>"), std::string::npos);
  // The once rule is now spent, so the same request gets the fault for a missing rule.
  client.Send(Post("sms_credit"));
  EXPECT_NE(client.Read().body.find("No scripted answer for sms_credit"),
            std::string::npos);
}

TEST_F(PanelSimulatorTest, ScriptsFaultsRawAnswersDelaysAndClosing) {
  // The empty content type of the 302 answer stands for no Content-Type header. The close rule is
  // used last, since the client's one connection ends with it.
  simulator_.SetScript(
      "send_sms fault SOAP-ENV:Server x\n"
      "sms_deliver delay 1 raw 200 text/html \"<html>no</html>\"\n"
      "once wsdl raw 302 \"\" \"\"\n"
      "sms_credit close\n");
  HttpClient client(simulator_.Port());
  client.Send(Post("send_sms"));
  Response fault = client.Read();
  EXPECT_EQ(fault.status, 500);
  EXPECT_NE(fault.body.find("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server"
                            "</faultcode><faultstring>x</faultstring>"),
            std::string::npos);
  client.Send(Post("sms_deliver"));
  Response html = client.Read();
  EXPECT_NE(html.head.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_EQ(html.body, "<html>no</html>");
  // The scripted rule takes precedence over the description that this target would get without
  // one.
  client.Send(Get("/webservice/soap/smsService.php?wsdl>0"));
  Response moved = client.Read();
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.head.find("Content-Type"), std::string::npos);
  client.Send(Post("sms_credit"));
  EXPECT_TRUE(client.AtEnd());
}

TEST_F(PanelSimulatorTest, StopAbandonsADelayedAnswer) {
  // 600000 ms is ten minutes, so the test can finish promptly only if Stop does not wait for the
  // delay to pass.
  simulator_.SetScript("send_sms delay 600000 strings 1");
  HttpClient client(simulator_.Port());
  client.Send(Post("send_sms"));
  // The request is recorded before its answer is prepared, so once it shows up the simulator has
  // received it and Stop meets a request still unanswered.
  ASSERT_TRUE(vela::testing::Eventually(
      [&] { return !simulator_.Requests().empty(); }));
  simulator_.Stop();
  EXPECT_TRUE(client.AtEnd());
}

TEST_F(PanelSimulatorTest, ControlEndpointsScriptAndShowWhatWasReceived) {
  HttpClient client(simulator_.Port());
  // Sends a control request over the same connection as the ordinary ones and returns its answer.
  // The Content-Length is written even for an empty body.
  auto control = [&](std::string_view method, std::string_view path,
                     std::string_view body) {
    client.Send(std::string(method) + " " + std::string(path) +
                " HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
    return client.Read();
  };
  // The parse error becomes the body of the 400 answer, with a line feed added.
  Response bad = control("POST", "/_control/script", "send_sms shout");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "script line 1: unknown action 'shout'\n");
  EXPECT_EQ(control("POST", "/_control/script", "send_sms strings 9").body,
            "ok\n");
  client.Send(Post("send_sms"));
  EXPECT_NE(client.Read().body.find(">9</item>"), std::string::npos);
  client.Send(Get("/elsewhere", "X-Trace: 1\r\n"));
  EXPECT_EQ(client.Read().status, 404);

  std::vector<HttpRequest> dumped =
      ParseRequestDump(control("GET", "/_control/requests", "").body);
  std::vector<HttpRequest> recorded = simulator_.Requests();
  // Five requests have been sent by now, but three went to control endpoints. The send_sms POST
  // and the GET that got 404 remain.
  ASSERT_EQ(dumped.size(), 2u);
  ASSERT_EQ(recorded.size(), 2u);
  // Reading the dump must restore the parsed fields as well as the raw bytes; the connection
  // number comes from the dump's heading line.
  for (size_t i = 0; i < dumped.size(); ++i) {
    EXPECT_EQ(dumped[i].raw, recorded[i].raw);
    EXPECT_EQ(dumped[i].headers, recorded[i].headers);
    EXPECT_EQ(dumped[i].body, recorded[i].body);
    EXPECT_EQ(dumped[i].connection, recorded[i].connection);
  }
  EXPECT_EQ(dumped[1].target, "/elsewhere");
  control("POST", "/_control/clear", "");
  EXPECT_TRUE(simulator_.Requests().empty());
}

TEST_F(PanelSimulatorTest, ClosesWhenTheClientAsksOrSpeaksHttp10) {
  // HTTP/1.1 keeps a connection open unless told otherwise, while HTTP/1.0 closes it by default,
  // so the second request needs no Connection header.
  for (std::string request :
       {Get("/x", "Connection: close\r\n"),
        std::string("GET /x HTTP/1.0\r\nHost: h\r\n\r\n")}) {
    HttpClient client(simulator_.Port());
    client.Send(request);
    Response response = client.Read();
    EXPECT_EQ(response.status, 404);
    EXPECT_NE(response.head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(client.AtEnd());
  }
  HttpClient garbage(simulator_.Port());
  // Without a valid request line there is no request to route; the client gets a 400 and the
  // connection ends.
  garbage.Send("NONSENSE\r\n\r\n");
  EXPECT_EQ(garbage.Read().status, 400);
  EXPECT_TRUE(garbage.AtEnd());
}

TEST(ParseHttpRequest, SplitsAHeadAndItsBodyOrRefusesTheHead) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The first case has a second blank line inside its body: the head ends at the first one and the
  // rest stays body text. Its Host value loses the blanks on both sides. The refused cases each
  // spoil one part of the head, such as the version, the target or a header line.
  const struct {
    const char* name;
    std::string raw;
    std::optional<Headers> headers;  // none: refused
    std::string body;
  } cases[] = {
      {"headers in order, values trimmed",
       "POST /soap HTTP/1.1\r\nHost:  h \r\nX-A: 1\r\n\r\nbody\r\n\r\nmore",
       Headers{{"Host", "h"}, {"X-A", "1"}}, "body\r\n\r\nmore"},
      {"no headers", "GET / HTTP/1.0\r\n\r\n", Headers{}, ""},
      {"no blank line", "GET / HTTP/1.1\r\nHost: h\r\n", std::nullopt, ""},
      {"not HTTP/1.x", "GET / HTTP/2\r\n\r\n", std::nullopt, ""},
      {"no target", "GET HTTP/1.1\r\n\r\n", std::nullopt, ""},
      {"folded header", "GET / HTTP/1.1\r\nA: 1\r\n 2\r\n\r\n", std::nullopt,
       ""},
      {"header without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    const std::optional<HttpRequest> request = ParseHttpRequest(c.raw);
    // An assertion, because the comparisons below read the request and the expected headers, which
    // must be present or absent together.
    ASSERT_EQ(request.has_value(), c.headers.has_value()) << c.name;
    if (!request) continue;
    EXPECT_EQ(request->raw, c.raw) << c.name;
    EXPECT_EQ(request->headers, *c.headers) << c.name;
    EXPECT_EQ(request->body, c.body) << c.name;
    // A request parsed from text belongs to no connection and keeps the number 0.
    EXPECT_EQ(request->connection, 0u) << c.name;
  }
  // The target stays as sent, with its query and without decoding %20, and a head without a Host
  // header is accepted.
  const std::optional<HttpRequest> post =
      ParseHttpRequest("POST /a?b=%20 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->method, "POST");
  EXPECT_EQ(post->target, "/a?b=%20");
  EXPECT_EQ(post->version, "HTTP/1.1");
}

}  // namespace
}  // namespace vela::tools
