/*
 * Drives the proxies from typed panel calls down to the requests they send. Most tests queue a
 * description and an answer in a FakeTransport and then read back the recorded exchanges; two run
 * over a LoopbackServer, where connections and raw request heads can be seen. PanelWsdl and Answer
 * write the documents, and Failure turns an expected exception into its message. Replies are
 * queued before the call that needs them, since creating a proxy sends nothing.
 */
#include "soap_client/proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/exception.h"
#include "soap/envelope.h"
#include "soap_client/panel_settings.h"
#include "testing/fake_transport.h"
#include "testing/loopback_server.h"
#include "testing/wsdl_documents.h"

namespace vela::soap_client {
namespace {

using soap::Argument;
using soap::ArrayOfInteger;
using soap::ArrayOfString;
using soap::BuildRequestEnvelope;
using soap::MakeSmsPanelClient;
using soap::Op;
using vela::testing::Binding;
using vela::testing::Definitions;
using vela::testing::FakeTransport;
using vela::testing::LoopbackServer;
using vela::testing::Operation;
using vela::testing::Service;
using vela::testing::XmlReply;

const PanelSettings kDefaults;
// The host differs from the "localhost" of kDefaults, so a GET to this address shows that the
// given location was used and not the settings' one.
constexpr std::string_view kLocation =
    "http://panel/webservice/soap/smsService.php?wsdl>0";

// The panel's description: its endpoint, actions and namespace differ from
// the client's own fallbacks.
std::string PanelWsdl(std::string_view endpoint) {
  // Each operation leaves out more than the one before: send_sms has an action and a namespace,
  // sms_deliver only a namespace, sms_deliver_online neither. One document thus covers the
  // binding's texts and both fallbacks.
  return Definitions(
      "urn:panel",
      Binding("B",
              Operation("send_sms", "urn:panel#send", "urn:ops") +
                  Operation("sms_deliver", std::nullopt, "urn:ops") +
                  Operation("sms_deliver_online", std::nullopt, std::nullopt)) +
          Service("tns:B", endpoint));
}

std::string Answer(std::string_view items) {
  // ITEMS goes in as markup, so callers pass whole elements such as "<item>17</item>". The same
  // r:Response element answers each operation; its name does not follow the call.
  return "<?xml version=\"1.0\"?><E:Envelope "
         "xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\"><E:Body>"
         "<r:Response xmlns:r=\"urn:ops\"><return>" +
         std::string(items) + "</return></r:Response></E:Body></E:Envelope>";
}

// A proxy object over a fake transport that the test keeps looking at.
struct FakeProxy {
  // Declared before rio, which borrows it, so that it is destroyed after rio.
  FakeTransport fake;
  FakeTransport* const transport = &fake;
  THTTPRIO rio{fake};
};

// Returns the message of the Exception that CALL throws. A call that returns normally fails the
// test and yields an empty text, which then fails the caller's comparison with a non-empty message
// too.
std::string Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    EXPECT_EQ(e.HelpContext(), 0);
    return e.what();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

TEST(Proxy, BindsThroughTheDescription) {
  FakeProxy proxy;
  proxy.transport->AddGetReply(XmlReply(PanelWsdl("http://ep:81/soap.php")));
  // Queued once, yet it answers all three calls below.
  proxy.transport->AddPostReply(XmlReply(Answer("<item>17</item>")));
  auto panel = CreateSmsPanelProxy(true, kLocation, &proxy.rio, kDefaults);
  EXPECT_TRUE(proxy.transport->Exchanges().empty());  // sends nothing yet
  const ArrayOfString one{"09120000000"}, none;
  EXPECT_EQ(panel->send_sms("u", "p", one, one, one, none, none, none, ""),
            ArrayOfString{"17"});
  panel->sms_deliver(one, -1);
  panel->sms_deliver_online(one, 3);
  const auto& exchanges = proxy.transport->Exchanges();
  ASSERT_EQ(exchanges.size(), 4u);  // the description once, three calls
  EXPECT_EQ(exchanges[0].method, "GET");
  EXPECT_EQ(exchanges[0].url, kLocation);
  // Rows in the order of the calls. send_sms takes both texts from the binding, sms_deliver only
  // the namespace, and sms_deliver_online neither; its action is empty because it has no
  // registered one to fall back on.
  const struct {
    std::string action;
    std::string_view operation_namespace;
  } expected[] = {{"urn:panel#send", "urn:ops"},
                  {"sms_webservice_wsdl#sms_deliver", "urn:ops"},
                  {"", "sms_webservice_wsdl"}};
  // In the order of send_sms's parameters. Arrays are passed by pointer, so ONE and NONE have to
  // live until the envelopes below are built.
  const std::vector<Argument> send_args{std::string_view("u"),
                                        std::string_view("p"),
                                        &one,
                                        &one,
                                        &one,
                                        &none,
                                        &none,
                                        &none,
                                        std::string_view("")};
  const std::vector<Argument> deliver_args{&one, int32_t{-1}};
  const std::vector<Argument> online_args{&one, int32_t{3}};
  // The expected bodies come from BuildRequestEnvelope itself, so this checks which operation,
  // namespace and arguments the proxy hands over, not the form of the XML. Operation with an Op
  // gives the registered operation here, while in PanelWsdl it writes description text.
  const std::string bodies[] = {
      BuildRequestEnvelope(Operation(Op::send_sms), "urn:ops", send_args),
      BuildRequestEnvelope(Operation(Op::sms_deliver), "urn:ops", deliver_args),
      BuildRequestEnvelope(Operation(Op::sms_deliver_online),
                           "sms_webservice_wsdl", online_args)};
  // Index 0 is the description's GET, so call i is found at i + 1.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(exchanges[i + 1].method, "POST");
    EXPECT_EQ(exchanges[i + 1].url, "http://ep:81/soap.php");
    EXPECT_EQ(exchanges[i + 1].soap_action, expected[i].action);
    EXPECT_EQ(exchanges[i + 1].body, bodies[i]);
  }
  // The first call's GET and POST share one start, so four exchanges count three.
  EXPECT_EQ(proxy.transport->DeadlinesStarted(), 3);  // one budget per call
}

TEST(Proxy, FallsBackWhenTheBindingIsMissing) {
  FakeProxy proxy;
  // The port refers to a binding that the document does not contain. Its address is still used,
  // while action and namespace come from the client.
  proxy.transport->AddGetReply(XmlReply(
      Definitions("urn:panel", Service("tns:Elsewhere", "https://ep/s"))));
  proxy.transport->AddPostReply(XmlReply(Answer("<item>5</item>")));
  auto panel = CreateSmsPanelProxy(true, kLocation, &proxy.rio, kDefaults);
  EXPECT_EQ(panel->sms_deliver({"7"}, 2), ArrayOfInteger{5});
  const auto& post = proxy.transport->Exchanges().back();
  EXPECT_EQ(post.url, "https://ep/s");
  EXPECT_EQ(post.soap_action, "sms_webservice_wsdl#sms_deliver");
  EXPECT_NE(post.body.find("xmlns:NS1=\"sms_webservice_wsdl\""),
            std::string::npos);
}

TEST(Proxy, RefusesEndpointsItCannotUse) {
  // The empty address is refused while binding, with the service, port and location in the
  // message. The other two get through binding and fail the scheme check; "/soap.php" shows that a
  // relative address is not resolved against the description's location.
  const struct {
    std::string endpoint;
    std::string message;
  } cases[] = {
      {"",
       "Unable to retrieve the URL endpoint for Service/Port "
       "'SmsPanelWebservice'/'SmsPanelWebservicePort' from WSDL '" +
           std::string(kLocation) + "'"},
      {"ftp://ep/soap",
       "Invalid url 'ftp://ep/soap' - only supports 'http' and 'https' "
       "schemes"},
      {"/soap.php",
       "Invalid url '/soap.php' - only supports 'http' and 'https' schemes"},
  };
  for (const auto& c : cases) {
    FakeProxy proxy;
    proxy.transport->AddGetReply(XmlReply(PanelWsdl(c.endpoint)));
    auto panel = CreateSmsPanelProxy(true, kLocation, &proxy.rio, kDefaults);
    // PanelWsdl has no sms_credit operation, which is no failure in itself: the fallbacks apply,
    // and the endpoint decides the outcome.
    EXPECT_EQ(Failure([&] { panel->sms_credit("u", "p"); }), c.message);
    EXPECT_EQ(proxy.transport->Exchanges().size(), 1u);  // nothing posted
  }
}

TEST(Proxy, LoadFailureNamesTheLocation) {
  FakeProxy proxy;
  // The reason and the status come back in the failure text as "Not Found (404)".
  proxy.transport->AddGetReply({404, "Not Found", "text/html", ""});
  // An empty address means the settings' location, which both the failure text and the recorded
  // GET have to show.
  auto panel = CreateSmsPanelProxy(true, "", &proxy.rio, kDefaults);
  const std::string location = kDefaults.DescriptionLocation();
  EXPECT_EQ(location, "http://localhost/webservice/soap/smsService.php?wsdl>0");
  EXPECT_EQ(Failure([&] { panel->sms_credit("u", "p"); }),
            "Unable to load WSDL File/Location: " + location +
                ".  Error [Not Found (404) - '" + location + "']");
  EXPECT_EQ(proxy.transport->Exchanges().at(0).url, location);
}

TEST(Proxy, FixedAddressNeedsNoDescription) {
  FakeProxy proxy;
  // No GET reply is queued, because a proxy bound to a fixed address asks for no description.
  proxy.transport->AddPostReply(XmlReply(Answer("<item>1</item>")));
  auto panel = CreateSmsPanelProxy(false, "", &proxy.rio, kDefaults);
  panel->sms_deliver_online({"1"}, 0);
  panel->sms_deliver({"1"}, 0);
  const auto& exchanges = proxy.transport->Exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].url,
            "http://localhost/webservice/soap/smsService.php");
  // sms_deliver_online has no registered action and sends an empty one; sms_deliver sends its
  // registered one.
  EXPECT_EQ(exchanges[0].soap_action, "");
  EXPECT_EQ(exchanges[1].soap_action, "sms_webservice_wsdl#sms_deliver");
  EXPECT_NE(exchanges[1].body.find("xmlns:NS1=\"sms_webservice_wsdl\""),
            std::string::npos);

  FakeProxy odd;
  // Creating the proxy accepts the odd address; the refusal comes only with the call.
  auto odd_panel =
      CreateSmsPanelProxy(false, "mailto:x@y", &odd.rio, kDefaults);
  EXPECT_EQ(Failure([&] { odd_panel->sms_credit("u", "p"); }),
            "Invalid url 'mailto:x@y' - only supports 'http' and 'https' "
            "schemes");
}

// Without a proxy object, every proxy gets a transport of its own from the
// factory, made with the settings' time-outs, and the settings' locations;
// the proxy factory's proxies borrow one from its pool, in turn.
TEST(Proxy, DefaultPathTakesTheSettings) {
  PanelSettings settings;
  // The host and both time-outs differ from the defaults, so a value that was not passed on would
  // show.
  settings.host = "p:1";
  settings.connect_timeout = std::chrono::seconds(4);
  settings.timeout = std::chrono::seconds(9);
  std::vector<FakeTransport*> transports;
  std::vector<Timeouts> timeouts;
  const TransportFactory make_transport = [&](const Timeouts& given) {
    auto transport = std::make_unique<FakeTransport>();
    transport->AddGetReply(XmlReply(PanelWsdl("http://ep/")));
    transport->AddPostReply(XmlReply(Answer("<item>1</item>")));
    // Ownership goes to the caller, so this pointer is good only while the pool or the proxy keeps
    // the transport. PROXIES, second and fixed all live to the end of the test.
    transports.push_back(transport.get());
    timeouts.push_back(given);
    return transport;
  };
  const PanelProxyFactory proxies(settings, make_transport);
  auto first = proxies.NewProxy();
  first->sms_deliver({"1"}, 0);
  first.reset();  // its transport goes back to the pool
  auto second = proxies.NewProxy();
  second->sms_deliver({"1"}, 0);
  auto fixed =
      CreateSmsPanelProxy(false, "", nullptr, settings, make_transport);
  fixed->sms_deliver({"1"}, 0);
  // Two transports for three proxies: second took over the one that first gave back, and fixed had
  // its own made. Without the reset above, first would still hold its transport and second would
  // need another.
  ASSERT_EQ(transports.size(), 2u);
  const auto& exchanges = transports[0]->Exchanges();
  ASSERT_EQ(exchanges.size(), 4u);
  // The cache is off by default, so each proxy fetches its own description and the pooled
  // transport records GET, POST, GET, POST; a step of two lands on the GETs.
  for (size_t i = 0; i < 4; i += 2) {
    EXPECT_EQ(exchanges[i].url,
              "http://p:1/webservice/soap/smsService.php?wsdl>0");
    EXPECT_EQ(exchanges[i + 1].url, "http://ep/");
  }
  // The first exchange is already the POST, since a fixed address skips the description.
  EXPECT_EQ(transports[1]->Exchanges().at(0).url,
            "http://p:1/webservice/soap/smsService.php");
  // The settings' seconds arrive as milliseconds: 4 s to connect becomes 4000, and 9 s in total
  // becomes 9000.
  for (const Timeouts& given : timeouts) {
    EXPECT_EQ(given.connect.count(), 4000);
    EXPECT_EQ(given.total.count(), 9000);
  }
}

// A proxy object made for the result goes with it, and the transport it
// borrows goes after it; one of the caller's outlives every result over it
// and keeps what it loaded.
TEST(Proxy, ResultOwnsOnlyTheProxyObjectItMade) {
  // Counts its living objects in the test's own variable. Copying is ruled out, so that each
  // increment is matched by exactly one decrement.
  struct CountedTransport : FakeTransport {
    explicit CountedTransport(int& alive) : alive_(alive) { ++alive_; }
    ~CountedTransport() override { --alive_; }
    CountedTransport(const CountedTransport&) = delete;
    CountedTransport& operator=(const CountedTransport&) = delete;
    int& alive_;
  };
  int alive = 0;
  auto panel = CreateSmsPanelProxy(
      false, "http://ep/", nullptr, kDefaults, [&](const Timeouts&) {
        auto transport = std::make_unique<CountedTransport>(alive);
        transport->AddPostReply(XmlReply(Answer("<item>3</item>")));
        return transport;
      });
  EXPECT_EQ(panel->sms_deliver({"1"}, 0), ArrayOfInteger{3});
  // The call is over, but the result still holds its proxy object and so the transport.
  EXPECT_EQ(alive, 1);
  // Dropping the result releases the last owner of the proxy object, and the transport goes with
  // it.
  panel.reset();
  EXPECT_EQ(alive, 0);

  FakeProxy proxy;
  proxy.transport->AddGetReply(XmlReply(PanelWsdl("http://ep/")));
  proxy.transport->AddPostReply(XmlReply(Answer("<item>1</item>")));
  // Each result is a temporary that is gone at the end of its statement, while proxy.rio stays.
  // The second round sets the same location again, which keeps the loaded description, so it posts
  // at once.
  for (int result = 0; result < 2; ++result) {
    CreateSmsPanelProxy(true, kLocation, &proxy.rio, kDefaults)
        ->sms_deliver({"1"}, 0);
  }
  const auto& exchanges = proxy.transport->Exchanges();
  ASSERT_EQ(exchanges.size(), 3u);  // the description once, two calls
  EXPECT_EQ(exchanges[0].method, "GET");
  EXPECT_EQ(exchanges[2].method, "POST");
}

TEST(Proxy, PropertiesFollowTheComponentRules) {
  FakeProxy proxy;
  THTTPRIO& rio = proxy.rio;
  rio.SetService("S");  // not stored without a location
  EXPECT_EQ(rio.Service(), "");
  // Set first, so that the location after it has a URL to clear.
  rio.SetURL("http://fixed/");
  rio.SetWSDLLocation("http://a/?wsdl");
  EXPECT_EQ(rio.URL(), "");
  rio.SetService("S");
  rio.SetPort("P");
  EXPECT_EQ(rio.Service(), "S");
  // Moving from one location to another clears Service and Port as well, not only moving from a
  // URL to a location.
  rio.SetWSDLLocation("http://b/?wsdl");
  EXPECT_EQ(rio.Service(), "");
  EXPECT_EQ(rio.Port(), "");
  rio.SetURL("http://fixed/");
  EXPECT_EQ(rio.WSDLLocation(), "");

  // This proxy has neither property set. Making and wrapping it works; only the call fails, before
  // anything is sent.
  FakeTransport transport;
  auto panel = MakeSmsPanelClient(std::make_unique<THTTPRIO>(transport));
  EXPECT_EQ(Failure([&] { panel->sms_credit("u", "p"); }),
            "No WSDL or URL property was set in the THTTPRIO component. You "
            "must set the WSDL or URL property before invoking the Web "
            "Service");
}

TEST(Proxy, NewLocationDiscardsTheLoadedDescription) {
  FakeProxy proxy;
  proxy.transport->AddGetReply(XmlReply(PanelWsdl("http://ep/")));
  proxy.transport->AddPostReply(XmlReply(Answer("<item>1</item>")));
  auto panel = CreateSmsPanelProxy(true, kLocation, &proxy.rio, kDefaults);
  panel->sms_deliver({"1"}, 0);
  // Served by the description of the call before, so the list of GETs below grows with locations
  // and not with calls.
  panel->sms_deliver({"1"}, 0);
  // Changed underneath the live client, which calls through the same proxy object. Service and
  // Port have to be set again because the new location cleared them.
  proxy.rio.SetWSDLLocation("http://other/?wsdl");
  proxy.rio.SetService(kServiceName);
  proxy.rio.SetPort(kPortName);
  panel->sms_deliver({"1"}, 0);
  // Three calls, but only two GETs: one for each location, in the order they were set.
  std::vector<std::string> gets;
  for (const auto& exchange : proxy.transport->Exchanges()) {
    if (exchange.method == "GET") gets.push_back(exchange.url);
  }
  EXPECT_EQ(gets, (std::vector<std::string>{std::string(kLocation),
                                            "http://other/?wsdl"}));
}

// The whole road over libcurl: one description GET on a connection of its
// own, then the calls on one kept-alive connection.
TEST(Proxy, TwoCallsOverHttpFetchTheDescriptionOnce) {
  LoopbackServer server;
  // The description comes first because it is the first thing asked for. It names an endpoint on
  // this same server, so the POSTs arrive here too, and the second response answers both of them.
  server.AddResponse(LoopbackServer::Response(
      200, "OK", "text/xml", PanelWsdl(server.Url("/soap/endpoint.php"))));
  server.AddResponse(LoopbackServer::Response(
      200, "OK", "text/xml; charset=utf-8", Answer("<item>123</item>")));
  const std::string location =
      server.Url("/webservice/soap/smsService.php?wsdl>0");
  // Without a proxy object or a transport factory, the default MakeCurlTransport supplies the
  // transport, with the time-outs of kDefaults.
  auto panel = CreateSmsPanelProxy(true, location, nullptr, kDefaults);
  const ArrayOfString one{"x"}, none;
  EXPECT_EQ(panel->send_sms("u", "p", one, one, one, none, none, none, ""),
            ArrayOfString{"123"});
  EXPECT_EQ(panel->send_sms("u", "p", one, one, one, none, none, none, ""),
            ArrayOfString{"123"});
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].head.starts_with(
      "GET /webservice/soap/smsService.php?wsdl>0 HTTP/1.1\r\n"));
  EXPECT_EQ(requests[0].connection, 1);
  // The description's connection has to be closed, not merely left unused by the calls.
  EXPECT_TRUE(server.WaitForClosed(1));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(
        requests[i].head.starts_with("POST /soap/endpoint.php HTTP/1.1\r\n"));
    // The action goes out in quotes, directly followed by the content type.
    EXPECT_NE(requests[i].head.find("\r\nSOAPAction: \"urn:panel#send\"\r\n"
                                    "Content-Type: text/xml; charset=utf-8"),
              std::string::npos);
    EXPECT_EQ(requests[i].connection, 2);
  }
}

// Whatever the description names, nothing it says may end the request line
// or a header early: the POST is never sent, and the failure quotes the item
// as panel text, so the log escapes it.
TEST(Proxy, ControlCharactersInTheRequestAreNeverSent) {
  // The line breaks are written as character references such as &#13;&#10;, so they become real CR
  // and LF only when the description is parsed. An empty failure marks the endpoint cases, whose
  // text is worked out below because the server's address is known only at run time.
  const struct {
    const char* name;
    std::string action;    // as the description writes it
    std::string endpoint;  // the path after the server, or a whole address
    std::string failure;   // after "Invalid "
  } cases[] = {
      {"action smuggling headers",
       "urn:a&#13;&#10;X-Injected: x&#13;&#10;Content-Length: 5", "/ep",
       "SOAPAction 'urn:a\r\nX-Injected: x\r\nContent-Length: 5' - control "
       "characters cannot go into a request header"},
      {"action with a tab", "urn:a&#9;b", "/ep",
       "SOAPAction 'urn:a\tb' - control characters cannot go into a request "
       "header"},
      {"endpoint path", "urn:a", "/ep&#13;&#10;X-Injected: x", ""},
      {"endpoint host", "urn:a", "http://127.0.0.1&#10;X-Injected: x/ep", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    // A path gets this server's address in front. The host case is a whole address, since its line
    // break has to sit inside the host.
    const std::string endpoint =
        c.endpoint.starts_with("/") ? server.Url(c.endpoint) : c.endpoint;
    server.AddResponse(LoopbackServer::Response(
        200, "OK", "text/xml",
        Definitions("urn:panel",
                    Binding("B", Operation("send_sms", c.action, "urn:ops")) +
                        Service("tns:B", endpoint))));
    // Queued although no POST is expected: if one did go out, it would be answered, and the call
    // would reach the ADD_FAILURE below.
    server.AddResponse(LoopbackServer::Response(200, "OK", "text/xml",
                                                Answer("<item>1</item>")));
    auto panel =
        CreateSmsPanelProxy(true, server.Url("/d?wsdl"), nullptr, kDefaults);
    const ArrayOfString one{"x"}, none;
    std::string expected = c.failure;
    if (expected.empty()) {
      std::string url = endpoint;
      // Replaces each five-character reference with the one character it stands for, as the parsed
      // endpoint has it. The search can start over each time, because the replacement never
      // contains the pattern.
      for (size_t at; (at = url.find("&#13;")) != std::string::npos;) {
        url.replace(at, 5, "\r");
      }
      for (size_t at; (at = url.find("&#10;")) != std::string::npos;) {
        url.replace(at, 5, "\n");
      }
      expected = "url '" + url +
                 "' - control characters cannot go into a request line";
    }
    try {
      panel->send_sms("u", "p", one, one, one, none, none, none, "");
      ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), "Invalid " + expected);
      // Only the refused text is marked as the panel's; the words around it are the client's own.
      ASSERT_EQ(e.PanelSpans().size(), 1u);
      // EXPECTED lacks the eight characters of "Invalid ", and the span begins one past the
      // opening quote, hence 9. In "url '..." the quote is at 4, so the span starts at 13 of the
      // full message; in "SOAPAction '..." it is at 11, which gives 20.
      EXPECT_EQ(e.PanelSpans()[0].begin, expected.find('\'') + 9);
    }
    // The raw bytes: the description's GET and nothing else.
    const auto requests = server.Requests();
    // The description was fetched and the call then failed before its POST, so neither the
    // endpoint nor the action reached the server.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].head.starts_with("GET /d?wsdl HTTP/1.1\r\n"));
    EXPECT_EQ(requests[0].head.find("X-Injected"), std::string::npos);
  }
}

}  // namespace
}  // namespace vela::soap_client
