/*
 * Runs the handlers through the client with canned panel answers and checks the reply or the
 * exception's text. HandlersFor loads a FakeTransport with a description and an answer, builds
 * handlers whose transports forward to it, and opens one connection context; Outcome then turns a
 * call into a comparable string. The recorded exchanges show what was sent and how often the
 * description was fetched. The last test leaves the fake aside and uses a loopback server, since
 * reuse of connections shows only there.
 */
#include "app/panel_handlers.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/untMain.h"
#include "base/exception.h"
#include "soap/envelope.h"
#include "testing/fake_transport.h"
#include "testing/loopback_server.h"
#include "tools/panel_contract.h"

// The handlers' conversion rules through the whole client, over a fake
// transport: the panel's answer in, the relay reply or the failure message
// that the request guard logs out.
namespace vela::app {
namespace {

using soap_client::HttpReply;
using vela::testing::FakeTransport;
using vela::testing::XmlReply;

// Written into the default description, so the calls must be posted here and the failure texts
// must quote it.
constexpr std::string_view kEndpoint = "http://panel.test/soap/endpoint.php";
// Where the client fetches the description under default settings; the tests compare it with the
// recorded GET and with the load failures' texts.
constexpr std::string_view kDescription =
    "http://localhost/webservice/soap/smsService.php?wsdl>0";

// A transport that passes every exchange on to a fake that outlives it, so
// that the test still sees what a released proxy sent.
class ForwardingTransport final : public soap_client::HttpTransport {
 public:
  explicit ForwardingTransport(FakeTransport& fake) : fake_(fake) {}
  void StartDeadline() override { fake_.StartDeadline(); }
  HttpReply Get(std::string_view url) override { return fake_.Get(url); }
  HttpReply Post(std::string_view url,
                 const soap_client::HttpRequest& request) override {
    return fake_.Post(url, request);
  }

 private:
  FakeTransport& fake_;
};

// ITEMS goes in as raw markup, so a case can give several items, or none for an empty result.
// OPERATION names the response element and must match the call made.
std::string Answer(std::string_view operation, std::string_view items) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body><ns1:" +
         std::string(operation) +
         "Response xmlns:ns1=\"urn:sms_panel_simulator\"><return>" +
         std::string(items) + "</return></ns1:" + std::string(operation) +
         "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Status 500 with an XML body: the client must report the fault's own text, not the HTTP status.
// TEXT is not escaped, so it must hold no markup.
HttpReply Fault(std::string_view text) {
  return {500, "Internal Server Error", "text/xml",
          "<SOAP-ENV:Envelope "
          "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
          "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</"
          "faultcode><faultstring>" +
              std::string(text) +
              "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
              "</SOAP-ENV:Envelope>"};
}

HttpReply Delivered(std::string_view item) {
  return XmlReply(
      Answer("sms_deliver", "<item>" + std::string(item) + "</item>"));
}

// What the panel does with one request: answers ANSWER, or fails the
// exchange with FAILURE; DESCRIPTION answers the description fetch.
struct Panel {
  // The defaults let a case name only what it changes: {Delivered("5")} sets the answer and leaves
  // a working description.
  HttpReply answer = {};
  // Empty means that the exchange succeeds; HandlersFor tests this to choose between answer and
  // failure.
  std::string failure = {};
  HttpReply description = XmlReply(tools::PanelDescription(kEndpoint));
};

class PanelHandlersTest : public ::testing::Test {
 protected:
  // Handlers whose every connection reaches PANEL through fake_, and the
  // context of one connection in context_.
  PanelHandlers HandlersFor(const Panel& panel,
                            soap_client::PanelSettings settings = {}) {
    // Assigned in place, so the address that forwarding transports refer to stays the same while
    // replies and exchanges of an earlier case are dropped. transports_made_ is not reset: it
    // counts over the whole test.
    fake_ = FakeTransport();
    // Queued once even where a test fetches more often or calls twice; such tests count on the
    // fake serving its last reply again.
    fake_.AddGetReply(panel.description);
    if (panel.failure.empty()) {
      fake_.AddPostReply(panel.answer);
    } else {
      fake_.AddPostFailure(panel.failure);
    }
    // The factory keeps this lambda, which captures the fixture, so the handlers must not outlive
    // the test. Counting here shows whether the pool reuses a transport or asks for a new one.
    PanelHandlers handlers(soap_client::PanelProxyFactory(
        std::move(settings), [this](const soap_client::Timeouts&) {
          ++transports_made_;
          return std::make_unique<ForwardingTransport>(fake_);
        }));
    // The context keeps no reference to the handlers that made it, so returning them by value
    // afterwards does not upset it.
    context_ = handlers.NewConnectionContext();
    return handlers;
  }

  FakeTransport fake_;
  int transports_made_ = 0;
  // Declared after fake_ and therefore destroyed before it: a proxy still held here must not
  // outlive the fake that its transport refers to.
  std::unique_ptr<relay::ConnectionContext> context_;
};

// The reply of CALL, or "failed: <message>".
std::string Outcome(const std::function<int64_t()>& call) {
  // int64_t holds both the unsigned 16-bit and the signed 32-bit reply without change. An
  // exception outside the Exception family is not caught and fails the test.
  try {
    return std::to_string(call());
  } catch (const Exception& e) {
    EXPECT_EQ(e.HelpContext(), 0);
    return std::string("failed: ") + e.what();
  }
}

// The range check comes before the cut to 16 bits: 4294967295 passes and gives 65535, while
// 4294967296 fails instead of giving 0. $1FFFF is 131071 and keeps 65535; 0x10002 is 65538 and
// keeps 2. Leading blanks are accepted, a trailing one is not. The junk second item does no harm,
// because these items arrive as strings and only the first is parsed.
TEST_F(PanelHandlersTest, SendSmsRepliesTheLow16BitsOfTheFirstItem) {
  const struct {
    std::string items;
    std::string outcome;
  } cases[] = {
      {"<item>4464</item>", "4464"},
      {"<item>70001</item>", "4465"},  // 70001 - 65536
      {"<item>4294967295</item>", "65535"},
      {"<item>65536</item>", "0"},
      {"<item>  42</item><item>junk</item>", "42"},  // first item, blanks
      {"<item>$1FFFF</item>", "65535"},
      {"<item>0x10002</item>", "2"},
      {"<item>+7</item>", "7"},
      {"<item>4294967296</item>",
       "failed: '4294967296' is not a valid integer value"},
      {"<item>-1</item>", "failed: '-1' is not a valid integer value"},
      {"<item>42 </item>", "failed: '42 ' is not a valid integer value"},
      {"<item>abc</item>", "failed: 'abc' is not a valid integer value"},
      {"<item></item>", "failed: '' is not a valid integer value"},
      {"", "failed: The SMS panel returned no result"},
  };
  for (const auto& c : cases) {
    // New handlers and a refilled fake for each case, so no description or answer carries over.
    PanelHandlers handlers =
        HandlersFor({XmlReply(Answer("send_sms", c.items))});
    EXPECT_EQ(Outcome([&] {
                return handlers.SendSMS(*context_, "10001", "user", "pass",
                                        "0912", "hi");
              }),
              c.outcome)
        << c.items;
  }
}

// Items are decoded as signed 64-bit numbers and then cut to 32 bits. 2147483648 is 2^31, which
// sets the sign bit and gives -2147483648; -4294967297 is -2^32 - 1, whose low 32 bits are all
// ones, so -1. 9223372036854775808 is one above the 64-bit maximum and fails. Unlike in SendSMS,
// blanks after the number are accepted.
TEST_F(PanelHandlersTest, DeliverStateRepliesTheLow32BitsOfTheFirstItem) {
  const struct {
    std::string items;
    std::string outcome;
  } cases[] = {
      {"<item>5</item>", "5"},
      {"<item>4294967303</item>", "7"},  // 2^32 + 7
      {"<item>-1</item>", "-1"},
      {"<item>2147483648</item>", "-2147483648"},
      {"<item>4294967295</item>", "-1"},
      {"<item>-4294967297</item>", "-1"},
      {"<item>9223372036854775807</item>", "-1"},
      {"<item>\n 12 \t</item>", "12"},
      {"<item>7</item><item>8</item>", "7"},
      // Every item is decoded, not only the one that is replied.
      {"<item>7</item><item>x</item>",
       "failed: 'x' is not a valid integer value"},
      {"<item>$FFFFFFFE</item>", "-2"},
      {"<item>9223372036854775808</item>",
       "failed: '9223372036854775808' is not a valid integer value"},
      {"<item>x</item>", "failed: 'x' is not a valid integer value"},
      {"", "failed: The SMS panel returned no result"},
  };
  for (const auto& c : cases) {
    PanelHandlers handlers =
        HandlersFor({XmlReply(Answer("sms_deliver", c.items))});
    EXPECT_EQ(
        Outcome([&] { return handlers.GetDeliverState(*context_, 3, 1); }),
        c.outcome)
        << c.items;
  }
}

// Failures of the panel or the way to it reach the guard as they were
// raised, for both requests alike.
TEST_F(PanelHandlersTest, PanelFailuresKeepTheirMessages) {
  // Copied to strings because a string_view cannot be joined to a literal with "+".
  const std::string endpoint(kEndpoint);
  const std::string description(kDescription);
  // The cases follow the call's path: a fault, an HTTP error, a wrong content type, a failed
  // connection, unreadable or unexpected XML, and last a description that cannot be loaded. Offset
  // 8 in "<a><b></a>" counts from zero and is the "a" of the end tag, where "b" was due.
  const struct {
    Panel panel;
    std::string failure;  // "%" stands for the operation's name
  } cases[] = {
      {{Fault("panel busy")}, "panel busy"},
      {{{404, "Not Found", "text/html", "gone"}},
       "Not Found (404) - '" + endpoint + "'"},
      {{XmlReply("<html/>", "text/html")},
       "Received content of invalid Content-Type setting: text/html - SOAP "
       "expects \"text/xml\""},
      {{{}, "Couldn't connect to server"},
       "Couldn't connect to server - URL:" + endpoint +
           " - SOAPAction:\"urn:sms_panel_simulator#%\""},
      {{XmlReply("not xml")}, "Invalid SOAP Response"},
      {{XmlReply("<a><b></a>")}, "Start-end tags mismatch at offset 8"},
      {{XmlReply("<a/>")},
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope "
       "expected, :a found"},
      {{{}, {}, {503, "Service Unavailable", "text/html", ""}},
       "Unable to load WSDL File/Location: " + description +
           ".  Error [Service Unavailable (503) - '" + description + "']"},
  };
  // Replaces the first "%" only; a text without one is the same for both operations. With
  // send_sms, "#%" becomes "#send_sms".
  const auto expected = [](std::string failure, std::string_view operation) {
    if (const size_t at = failure.find('%'); at != std::string::npos) {
      failure.replace(at, 1, operation);
    }
    return "failed: " + failure;
  };
  for (const auto& c : cases) {
    // Both calls below use this one panel, so each must meet the same failure afresh; nothing of
    // the first may change the second.
    PanelHandlers handlers = HandlersFor(c.panel);
    EXPECT_EQ(Outcome([&] {
                return handlers.SendSMS(*context_, "10001", "user", "pass",
                                        "0912", "hi");
              }),
              expected(c.failure, "send_sms"));
    EXPECT_EQ(
        Outcome([&] { return handlers.GetDeliverState(*context_, 3, 1); }),
        expected(c.failure, "sms_deliver"));
  }
}

// Each request has a proxy of its own, so each fetches the description, and
// carries exactly the relay request's fields; the connection's transport
// serves them all.
TEST_F(PanelHandlersTest, EachRequestSendsItsOwnCall) {
  PanelHandlers handlers =
      HandlersFor({XmlReply(Answer("send_sms", "<item>1</item>"))});
  // Queued behind the send_sms answer, so the posts are answered in the order of the two calls
  // below.
  fake_.AddPostReply(XmlReply(Answer("sms_deliver", "<item>1</item>")));
  // The "&" needs escaping in XML and the note starts with a two-byte UTF-8 character; the body
  // check below shows that both get through.
  handlers.SendSMS(*context_, "10001", "user", "p&ss", "09120000000",
                   "\xD8\xB3 note");
  // Releases the first call's proxy, whose transport returns to the pool for the second call to
  // borrow.
  context_->ReplyWritten();
  // 65535 is the largest smsid the type holds, and -7 shows that the sign of dargah is kept.
  handlers.GetDeliverState(*context_, 65535, -7);
  EXPECT_EQ(transports_made_, 1);
  const auto& exchanges = fake_.Exchanges();
  // Two calls of a GET and a POST each. It must stop the test here, since the loop below indexes
  // all four.
  ASSERT_EQ(exchanges.size(), 4u);
  const soap::ArrayOfString senders{"10001"}, receivers{"09120000000"},
      notes{"\xD8\xB3 note"}, none, smsids{"65535"};
  // In the order of the operation's parameters. The arrays are passed by address, so they must
  // stay alive until the envelopes are built below.
  const std::array<soap::Argument, 9> send_args{std::string_view("user"),
                                                std::string_view("p&ss"),
                                                &senders,
                                                &receivers,
                                                &notes,
                                                &none,
                                                &none,
                                                &none,
                                                std::string_view("")};
  const std::array<soap::Argument, 2> deliver_args{&smsids, int32_t{-7}};
  const struct {
    soap::Op op;
    std::span<const soap::Argument> args;
  } calls[] = {{soap::Op::send_sms, send_args},
               {soap::Op::sms_deliver, deliver_args}};
  // Call i made exchanges 2i and 2i + 1: the second call's GET is number 2 and its POST number 3.
  for (size_t i = 0; i < 2; ++i) {
    const auto& get = exchanges[2 * i];
    const auto& post = exchanges[2 * i + 1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.url, kDescription);
    const soap::OperationInfo& op = soap::Operation(calls[i].op);
    EXPECT_EQ(post.url, kEndpoint);
    EXPECT_EQ(post.soap_action, tools::SoapActionOf(op.name));
    // Compares the whole body, so a missing, extra or swapped argument shows.
    EXPECT_EQ(post.body, soap::BuildRequestEnvelope(
                             op, tools::kOperationNamespace, calls[i].args));
  }
}

// With the description cache on, requests on any connection share one
// fetch until an exchange fails; the panel's own SOAP fault keeps it.
TEST_F(PanelHandlersTest, CachedDescriptionServesConnectionsUntilAFailure) {
  soap_client::PanelSettings settings;
  // Far longer than the test runs, so the description goes because of a failure and not because of
  // its age.
  settings.wsdl_cache_seconds = std::chrono::seconds(3600);
  const std::string action_field =
      " - SOAPAction:\"urn:sms_panel_simulator#sms_deliver\"";
  const struct {
    const char* name;
    Panel panel;  // its answer, the description fetch aside
    std::string outcome;
    // Fetches since the start of the test, not of this step. A failed exchange drops the
    // description after use, so the new fetch shows one step later: the transport failure still
    // has 1, the next request 2.
    int gets_after;
  } steps[] = {
      {"first request fetches", {Delivered("5")}, "5", 1},
      {"other connection shares it", {Delivered("5")}, "5", 1},
      {"SOAP fault keeps it", {Fault("busy")}, "failed: busy", 1},
      {"transport failure drops it",
       {{}, "Couldn't connect to server"},
       "failed: Couldn't connect to server - URL:" + std::string(kEndpoint) +
           action_field,
       1},
      {"next request fetches again", {Delivered("6")}, "6", 2},
      {"HTTP error drops it",
       {{404, "Not Found", "text/html", ""}},
       "failed: Not Found (404) - '" + std::string(kEndpoint) + "'",
       2},
      {"unreadable answer fetches, then drops it",
       {XmlReply("<a><b></a>")},
       "failed: Start-end tags mismatch at offset 8",
       3},
      {"and the next request fetches", {Delivered("7")}, "7", 4},
  };
  PanelHandlers handlers = HandlersFor(steps[0].panel, settings);
  const std::unique_ptr<relay::ConnectionContext> second =
      handlers.NewConnectionContext();
  // HandlersFor has queued step 0 already. Replies and failures are queued in step order, because
  // each step takes the next one.
  for (size_t i = 1; i < std::size(steps); ++i) {
    if (steps[i].panel.failure.empty()) {
      fake_.AddPostReply(steps[i].panel.answer);
    } else {
      fake_.AddPostFailure(steps[i].panel.failure);
    }
  }
  const auto gets = [this] {
    int count = 0;
    for (const auto& exchange : fake_.Exchanges()) {
      count += exchange.method == "GET";
    }
    return count;
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].name);
    // Even steps use the first connection and odd steps the second, so every fetch or reuse is
    // seen across connections.
    relay::ConnectionContext& context = i % 2 == 0 ? *context_ : *second;
    EXPECT_EQ(Outcome([&] { return handlers.GetDeliverState(context, 3, 1); }),
              steps[i].outcome);
    // Gives the transport back before the other connection calls. Without it the idle proxy would
    // keep its transport, and the pool would have to make a second one.
    context.ReplyWritten();
    EXPECT_EQ(gets(), steps[i].gets_after);
  }
  // One pooled transport, lent to each call in turn, serves both.
  EXPECT_EQ(transports_made_, 1);
}

// A description that cannot bind the call is not kept: the panel's
// maintenance page must not fail every request for the whole keep time.
TEST_F(PanelHandlersTest, CacheKeepsOnlyADescriptionThatBound) {
  soap_client::PanelSettings settings;
  settings.wsdl_cache_seconds = std::chrono::seconds(3600);
  const std::string no_endpoint =
      "failed: Unable to retrieve the URL endpoint for Service/Port "
      "'SmsPanelWebservice'/'SmsPanelWebservicePort' from WSDL '" +
      std::string(kDescription) + "'";
  std::string unbound = tools::PanelDescription(kEndpoint);
  // If the text is not found, replace throws std::out_of_range, so a changed description cannot
  // silently leave this case with a good binding.
  const std::string_view port_binding = "\"tns:SmsPanelWebserviceBinding\">";
  unbound.replace(unbound.find(port_binding), port_binding.size(),
                  "\"tns:Missing\">");
  // The "@" marks the place for the line feed. It is written as a character reference because XML
  // turns a raw line feed in an attribute into a blank.
  std::string line_feed = tools::PanelDescription("http://panel.test/@");
  line_feed.replace(line_feed.find("/@\""), 3, "/&#10;x\"");
  const struct {
    const char* name;
    HttpReply description;
    std::string first_outcome;
  } cases[] = {
      {"maintenance page",
       XmlReply("<html><body><p>Back soon</p></body></html>", "text/html"),
       no_endpoint},
      {"empty definitions",
       XmlReply("<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\"/>"),
       no_endpoint},
      {"endpoint not http",
       XmlReply(tools::PanelDescription("ftp://panel.test/")),
       "failed: Invalid url 'ftp://panel.test/' - only supports 'http' and "
       "'https' schemes"},
      {"endpoint with a line feed", XmlReply(line_feed),
       "failed: Invalid url 'http://panel.test/\nx' - control characters "
       "cannot go into a request line"},
      // The call itself goes on with the fallbacks, as without a cache.
      {"binding missing", XmlReply(unbound), "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelHandlers handlers =
        HandlersFor({Delivered("5"), {}, c.description}, settings);
    // Served to the second fetch; the first one gets the case's own description.
    fake_.AddGetReply(XmlReply(tools::PanelDescription(kEndpoint)));
    EXPECT_EQ(
        Outcome([&] { return handlers.GetDeliverState(*context_, 3, 1); }),
        c.first_outcome);
    context_->ReplyWritten();
    EXPECT_EQ(
        Outcome([&] { return handlers.GetDeliverState(*context_, 3, 1); }),
        "5");
    context_->ReplyWritten();
    EXPECT_EQ(
        Outcome([&] { return handlers.GetDeliverState(*context_, 3, 1); }),
        "5");
    int gets = 0;
    for (const auto& exchange : fake_.Exchanges()) {
      gets += exchange.method == "GET";
    }
    // One fetch would mean that the bad description was kept, three that the good one was not. For
    // the missing binding only this count tells, as all its calls reply 5.
    EXPECT_EQ(gets, 2);  // the bad one, then the good one, kept
  }
}

// The transports that main hands the handlers, over real connections: the
// pooled transport that serves call after call shows the panel a new
// connection for each exchange while every call loads its own description,
// and keeps one connection for all while the description is cached.
TEST(PanelTransports, ConnectionUseFollowsTheDescriptionCache) {
  const struct {
    std::chrono::seconds cache;
    // Also decides which response the server queues at each place: the description for a GET, the
    // answer for a POST.
    std::vector<std::string> methods;  // of the requests, in order
    // Numbered from 1. Two uncached calls make four requests on connections 1 to 4; cached, the
    // three requests all stay on connection 1.
    std::vector<int> connections;      // the connection of each
  } cases[] = {
      {std::chrono::seconds(0), {"GET", "POST", "GET", "POST"}, {1, 2, 3, 4}},
      {std::chrono::seconds(60), {"GET", "POST", "POST"}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cache.count());
    vela::testing::LoopbackServer server;
    // Built for each server, since the endpoint must carry the port that this one listens on.
    const std::string description =
        tools::PanelDescription(server.Url("/soap/endpoint.php"));
    const std::string answer = Answer("sms_deliver", "<item>7</item>");
    for (const std::string& method : c.methods) {
      server.AddResponse(vela::testing::LoopbackServer::Response(
          200, "OK", "text/xml", method == "GET" ? description : answer));
    }
    soap_client::PanelSettings settings;
    settings.host = "127.0.0.1:" + std::to_string(server.Port());
    settings.wsdl_cache_seconds = c.cache;
    soap_client::InitHttpLibrary();
    const soap_client::PanelProxyFactory proxies(settings,
                                                 PanelTransports(settings));
    for (int call = 0; call < 2; ++call) {
      // The proxy is a temporary that ends with this statement, so its transport is back in the
      // pool before the second call.
      EXPECT_EQ(proxies.NewProxy()->sms_deliver({"1"}, 0),
                soap::ArrayOfInteger{7});
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.methods.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      // The blank after the method makes it match as a whole word.
      EXPECT_TRUE(requests[i].head.starts_with(c.methods[i] + " ")) << i;
      EXPECT_EQ(requests[i].connection, c.connections[i]) << i;
    }
  }
}

}  // namespace
}  // namespace vela::app
