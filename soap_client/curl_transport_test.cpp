/*
 * Exercises the libcurl transport over real loopback sockets: the exact request heads, which
 * connection carries which exchange, how replies are read, the body and time limits, and the text,
 * status and kind of failures. A typical test scripts a LoopbackServer with AddResponse, runs Get
 * or Post on a fresh transport, then inspects the reply and what the server recorded. RefusingPort
 * and SilentPort replace the server where no connection may succeed, and HttpFailure turns an
 * expected exception into a message and status to compare. Two tests count the process's open
 * descriptors around exchanges instead.
 */
#include "soap_client/curl_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "soap_client/panel_exchanges.h"
#include "testing/loopback_server.h"

namespace vela::soap_client {
namespace {

using vela::testing::LoopbackServer;
using namespace std::chrono_literals;

// Status() of the exception holds the HTTP status for a refused answer but libcurl's code for a
// transport failure, so these are compared in the same place as a 404 would be.
constexpr int kCouldntConnect = 7;  // CURLE_COULDNT_CONNECT
constexpr int kTimedOut = 28;       // CURLE_OPERATION_TIMEDOUT

// libcurl adds the port to Host because it is not the default one for http.
std::string HostLine(const LoopbackServer& server) {
  return "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
}

// Mirrors the order in which the transport's header list is sent: the fixed lines, the SOAPAction
// slot, then the tail, with libcurl's own Content-Length last. Expect and Accept-Encoding are
// absent because the list names them without a value, which removes them. An empty ACTION still
// gives a line, with just the two quotes. The blank line that ends the head is not included.
std::string ExpectedPostHead(const LoopbackServer& server,
                             std::string_view target, std::string_view action,
                             size_t length) {
  return "POST " + std::string(target) + " HTTP/1.1\r\n" + HostLine(server) +
         "User-Agent: VelaSMSService-SOAP/1.0\r\n"
         "Accept: */*\r\n"
         "SOAPAction: \"" +
         std::string(action) +
         "\"\r\n"
         "Content-Type: text/xml; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n";
}

// The message of the ESOAPHTTPException that F throws; its status in STATUS.
template <class F>
std::string HttpFailure(F f, int* status = nullptr) {
  // Exceptions of other types pass through to the caller. When F throws nothing, STATUS keeps its
  // old value and the test is marked failed but goes on.
  try {
    f();
  } catch (const ESOAPHTTPException& e) {
    EXPECT_EQ(e.HelpContext(), 0);
    if (status != nullptr) *status = e.Status();
    return e.what();
  }
  ADD_FAILURE() << "no ESOAPHTTPException";
  return {};
}

// A local address that refuses connections: bound, never listening, so no
// other test can take the port meanwhile.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind takes a free one and getsockname reads back
    // which. The socket stays open for the object's life, which is what keeps the port reserved.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/x";
  }

 protected:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A listener whose accept queue is full, so a further connection attempt
// gets no answer at all and can only time out.
class SilentPort : public RefusingPort {
 public:
  // The base constructor has already bound the socket. On Linux a backlog of 0 still admits one
  // connection, so three attempts are more than enough to fill the queue. They are non-blocking
  // because those that find it full would otherwise hang the constructor.
  SilentPort() {
    listen(fd_, 0);
    for (int& client : fillers_) {
      client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
  }
  ~SilentPort() {
    for (int client : fillers_) close(client);
  }

 private:
  int fillers_[3] = {-1, -1, -1};
};

TEST(CurlTransport, GetSendsTargetUnchangedOnAConnectionOfItsOwn) {
  LoopbackServer server;
  server.AddResponse(LoopbackServer::Response(200, "OK", "text/xml", "<d/>"));
  auto transport = MakeCurlTransport({});
  // The raw > in the query must reach the server as it stands, not percent-encoded.
  const HttpReply reply =
      transport->Get(server.Url("/webservice/soap/smsService.php?wsdl>0"));
  EXPECT_EQ(reply.body, "<d/>");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].head,
            "GET /webservice/soap/smsService.php?wsdl>0 HTTP/1.1\r\n" +
                HostLine(server) +
                "User-Agent: VelaSMSService-SOAP/1.0\r\n"
                "Accept: */*\r\n");
  // The transport is still alive here, so the close comes from the exchange itself and not from
  // the destructor.
  EXPECT_TRUE(server.WaitForClosed(1));
}

TEST(CurlTransport, PostsKeepOneConnectionWithHeadersInOrder) {
  LoopbackServer server;
  server.AddResponse(LoopbackServer::Response(200, "OK", "text/xml", "<r/>"));
  auto transport = MakeCurlTransport({});
  transport->Post(server.Url("/soap?x=1"),
                  {"sms_webservice_wsdl#send_sms", "<a>1</a>"});
  // The empty action checks that the slot is rewritten for each exchange: nothing of the first
  // action may remain, and the length drops from 8 to 4.
  transport->Post(server.Url("/soap?x=1"), {"", "<b/>"});
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[0].head,
      ExpectedPostHead(server, "/soap?x=1", "sms_webservice_wsdl#send_sms", 8));
  EXPECT_EQ(requests[0].body, "<a>1</a>");
  EXPECT_EQ(requests[1].head, ExpectedPostHead(server, "/soap?x=1", "", 4));
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_EQ(server.Connections(), 1);
}

// Two rounds of a description GET and a POST on one transport: which
// connection carries each exchange, and that the headers survive the
// handles' reset between exchanges.
TEST(CurlTransport, ConnectionUseDecidesWhichExchangesShareAConnection) {
  const struct {
    const char* name;
    ConnectionUse use;
    // Connections are numbered from 1 in the order they open. For {1, 2, 3, 2}, the first GET
    // opens and closes 1, the POST opens 2 and leaves it cached, the second GET insists on a new
    // one, 3, and the second POST finds 2 again.
    std::vector<int> connections;  // of GET, POST, GET, POST
  } cases[] = {
      {"per transport", ConnectionUse::kPerTransport, {1, 2, 3, 2}},
      {"fresh each", ConnectionUse::kFreshEach, {1, 2, 3, 4}},
      {"reused", ConnectionUse::kReused, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.AddResponse(LoopbackServer::Response(200, "OK", "text/xml", "<r/>"));
    auto transport = MakeCurlTransportUsing({}, c.use);
    for (int round = 0; round < 2; ++round) {
      // Gives each round a time budget of its own, as a new call would have.
      transport->StartDeadline();
      transport->Get(server.Url("/d?wsdl>0"));
      transport->Post(server.Url("/soap"), {"a#b", "<q/>"});
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    std::vector<int> connections;
    for (const auto& request : requests) {
      connections.push_back(request.connection);
    }
    EXPECT_EQ(connections, c.connections);
    // Checks the second round's heads, since those come from handles that have already run an
    // exchange.
    EXPECT_EQ(requests[3].head, ExpectedPostHead(server, "/soap", "a#b", 4));
    EXPECT_EQ(requests[2].head, "GET /d?wsdl>0 HTTP/1.1\r\n" +
                                    HostLine(server) +
                                    "User-Agent: VelaSMSService-SOAP/1.0\r\n"
                                    "Accept: */*\r\n");
    if (c.use == ConnectionUse::kFreshEach) {
      for (int number = 1; number <= 4; ++number) {
        EXPECT_TRUE(server.WaitForClosed(number)) << number;
      }
    }
  }
}

TEST(CurlTransport, LargeBodyIsSentWithoutExpect) {
  LoopbackServer server;
  server.AddResponse(LoopbackServer::Response(200, "OK", "text/xml", "<r/>"));
  auto transport = MakeCurlTransport({});
  // At 1.5 MiB the body is over the size, 1 MiB in current libcurl, from which a POST would by
  // default announce itself with Expect: 100-continue and wait.
  std::string body(1536 * 1024, 'x');
  body.front() = '<';
  body.back() = '>';
  transport->Post(server.Url("/soap"), {"a", body});
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head,
            ExpectedPostHead(server, "/soap", "a", body.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies, megabytes each.
  EXPECT_TRUE(requests[0].body == body);
}

TEST(CurlTransport, ReadsStatusReasonContentTypeAndBody) {
  LoopbackServer server;
  // The interim answer has a status line of its own, so the reason must come from the second one.
  // The blanks around the content type must be trimmed. A 500 is returned as a reply and not
  // thrown, which lets the caller read the fault in its body.
  server.AddResponse("HTTP/1.1 100 Continue\r\n\r\n" +
                     LoopbackServer::Response(500, "Internal Server Error",
                                              " text/xml; charset=utf-8 ",
                                              "<fault/>"));
  auto transport = MakeCurlTransport({});
  const HttpReply reply = transport->Post(server.Url("/soap"), {"a", "<q/>"});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.status_text, "Internal Server Error");
  EXPECT_EQ(reply.content_type, "text/xml; charset=utf-8");
  EXPECT_EQ(reply.body, "<fault/>");
}

// The table pins the edges of the two checks. Statuses from 300 up are refused except 500, and 299
// still passes. The status is checked before the content type, so the 300 with an empty type
// reports its status. Bare text/html is refused on a POST, while the same type with a charset
// parameter is accepted.
TEST(CurlTransport, RefusesStatusesAndContentTypes) {
  const struct {
    bool post;
    int status;
    const char* reason;
    const char* content_type;
    const char* message;  // empty: accepted; %s stands for the URL
  } cases[] = {
      {true, 404, "Not Found", "text/xml", "Not Found (404) - '%s'"},
      {true, 302, "Found", "text/xml", "Found (302) - '%s'"},
      {true, 300, "Multiple Choices", "", "Multiple Choices (300) - '%s'"},
      {false, 503, "Service Unavailable", "text/xml",
       "Service Unavailable (503) - '%s'"},
      {true, 200, "OK", "text/html",
       "Received content of invalid Content-Type setting: text/html - SOAP "
       "expects \"text/xml\""},
      {true, 200, "OK", "TEXT/Plain",
       "Received content of invalid Content-Type setting: TEXT/Plain - SOAP "
       "expects \"text/xml\""},
      {true, 200, "OK", "text/html; charset=utf-8", ""},
      {true, 299, "Odd", "application/soap+xml", ""},
      {false, 200, "OK", "text/html", ""},  // a description is not checked
      {false, 500, "Internal Server Error", "text/xml", ""},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.AddResponse(
        LoopbackServer::Response(c.status, c.reason, c.content_type, "<x/>"));
    auto transport = MakeCurlTransport({});
    const std::string url = server.Url("/p");
    auto exchange = [&] {
      if (c.post) {
        transport->Post(url, {"a", "<q/>"});
      } else {
        transport->Get(url);
      }
    };
    std::string expected = c.message;
    if (const size_t at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, url);
    }
    if (expected.empty()) {
      EXPECT_NO_THROW(exchange()) << c.status << " " << c.content_type;
    } else {
      int status = -1;
      EXPECT_EQ(HttpFailure(exchange, &status), expected);
      // The refused content types arrive with status 200; for those only the message is compared.
      if (c.status >= 300) {
        EXPECT_EQ(status, c.status);
      }
    }
  }
}

// A chunked answer of COUNT chunks of CHUNK, ended when ENDED.
std::string Chunked(std::string_view chunk, int count, bool ended) {
  // A chunk's size line is in hexadecimal: 300 bytes give "12c". The 16 bytes of the buffer leave
  // room for 13 digits, the line break and the terminating zero.
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  std::string raw =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    raw += size;
    raw += chunk;
    raw += "\r\n";
  }
  // Without the zero-size chunk the client cannot know that the body is over and goes on waiting.
  if (ended) raw += "0\r\n\r\n";
  return raw;
}

// The limit itself is allowed: ten chunks of 100 reach exactly 1000 and pass. Of four chunks of
// 300, three make 900, and the fourth no longer fits in the 100 bytes left. The long announced
// length is given up at its fourth digit, when 9999 passes 1000, so parsing it cannot overflow.
TEST(CurlTransport, BodyPastTheLimitFailsAtOnce) {
  constexpr size_t kLimit = 1000;
  const std::string at_limit(kLimit, 'x');
  const struct {
    const char* name;
    std::string response;
    bool fails;
  } cases[] = {
      {"length at the limit",
       LoopbackServer::Response(200, "OK", "text/xml", at_limit), false},
      {"chunks up to the limit", Chunked(std::string(100, 'x'), 10, true),
       false},
      {"length past the limit",
       LoopbackServer::Response(200, "OK", "text/xml", at_limit + "x"), true},
      // Announced but never sent: refused before any body arrives.
      {"announced length only",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", true},
      // Never ended: without the limit only the time-out would stop it.
      {"chunks past the limit", Chunked(std::string(300, 'x'), 4, false), true},
      {"error status past the limit",
       LoopbackServer::Response(500, "Error", "text/xml", at_limit + "x"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool post : {true, false}) {
      LoopbackServer server;
      server.AddResponse(c.response);
      Timeouts bounds;
      // Well above the 10 seconds allowed below, so a quick failure can only come from the body
      // limit and not from the time-out.
      bounds.total = 30s;
      bounds.max_body_bytes = kLimit;
      auto transport = MakeCurlTransport(bounds);
      const std::string url = server.Url("/p");
      auto exchange = [&] {
        return post ? transport->Post(url, {"a", "<q/>"}) : transport->Get(url);
      };
      if (!c.fails) {
        EXPECT_EQ(exchange().body.size(), kLimit);
        continue;
      }
      const auto started = std::chrono::steady_clock::now();
      int status = 0;
      // The limit is reported ahead of any status check, so the 500 answer gives this same
      // message. The action field is quoted for a POST and empty for a GET.
      EXPECT_EQ(HttpFailure(exchange, &status),
                "The SMS panel's answer exceeds 1000 bytes - URL:" + url +
                    " - SOAPAction:" + (post ? "\"a\"" : ""));
      EXPECT_EQ(status, 63);  // CURLE_FILESIZE_EXCEEDED
      EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
  }
}

// Bodies of a few megabytes, with and without an announced length, arrive
// whole and in order.
TEST(CurlTransport, LongBodiesArriveWhole) {
  std::string body;
  // Numbered elements make each stretch of the body different, so a lost, repeated or swapped
  // piece shows up in the comparison.
  for (int i = 0; body.size() < 3 * 1024 * 1024 + 17; ++i) {
    body += "<n>" + std::to_string(i) + "</n>";
  }
  std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  // Chunks of 40000 bytes ("9c40") do not line up with power-of-two read buffers, so pieces of the
  // body end at odd places; the last chunk is shorter.
  for (size_t at = 0; at < body.size(); at += 40000) {
    const std::string_view chunk = std::string_view(body).substr(at, 40000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    chunked += size;
    chunked += chunk;
    chunked += "\r\n";
  }
  chunked += "0\r\n\r\n";
  for (const std::string& response :
       {LoopbackServer::Response(200, "OK", "text/xml", body), chunked}) {
    LoopbackServer server;
    server.AddResponse(response);
    auto transport = MakeCurlTransport({});
    EXPECT_TRUE(transport->Get(server.Url("/d")).body == body);
  }
}

TEST(CurlTransport, FailedExchangeClosesTheConnection) {
  LoopbackServer server;
  server.AddResponse(LoopbackServer::Response(404, "Not Found", "", ""));
  server.AddResponse(LoopbackServer::Response(200, "OK", "text/xml", "<r/>"));
  auto transport = MakeCurlTransport({});
  EXPECT_THROW(transport->Post(server.Url("/soap"), {"a", "<q/>"}),
               ESOAPHTTPException);
  // Waiting before the second POST shows that the failure itself closed the connection: Post drops
  // the multi handle, and the cached connection with it, before it rethrows.
  EXPECT_TRUE(server.WaitForClosed(1));
  transport->Post(server.Url("/soap"), {"a", "<q/>"});
  EXPECT_EQ(server.Requests().back().connection, 2);
}

TEST(CurlTransport, RefusedConnectionIsATransportFailure) {
  RefusingPort port;
  auto transport = MakeCurlTransport({});
  int status = 0;
  const std::string message = HttpFailure(
      [&] {
        transport->Post(port.Url(), {"sms_webservice_wsdl#x", "<q/>"});
      },
      &status);
  EXPECT_EQ(status, kCouldntConnect);
  const std::string tail =
      " - URL:" + port.Url() + " - SOAPAction:\"sms_webservice_wsdl#x\"";
  // Guards the subtraction below, which would wrap around on a shorter message, and requires some
  // text from libcurl ahead of the tail.
  ASSERT_GT(message.size(), tail.size());
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
  // A description fetch has no action to name.
  const std::string get_message =
      HttpFailure([&] { transport->Get(port.Url()); });
  EXPECT_TRUE(get_message.ends_with(" - URL:" + port.Url() + " - SOAPAction:"))
      << get_message;
}

int OpenDescriptors() {
  int count = 0;
  // Listing the folder opens a descriptor that is counted too. It is there in each count, so only
  // differences between two counts mean anything.
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A relay connection keeps its transport while it waits for its client; an
// idle one must not hold descriptors (libcurl's easy interface leaves a
// socket pair in each handle it has run).
TEST(CurlTransport, FreshEachTransportHoldsNoDescriptorBetweenExchanges) {
  RefusingPort port;
  auto transport = MakeCurlTransportUsing({}, ConnectionUse::kFreshEach);
  // Taken after the transport is made: with kFreshEach the constructor opens no multi handle, so
  // this is the count with nothing held.
  const int before = OpenDescriptors();
  for (int round = 0; round < 2; ++round) {
    EXPECT_THROW(transport->Get(port.Url()), ESOAPHTTPException);
    EXPECT_THROW(transport->Post(port.Url(), {"a", "<q/>"}),
                 ESOAPHTTPException);
    // Counted only after the POST. The failed GET leaves the multi handle in place; the failed
    // POST drops it, and with kFreshEach it is not made again until the next exchange.
    EXPECT_EQ(OpenDescriptors(), before) << "round " << round;
  }
}

// A call may end after its GET (a description it cannot use): at rest,
// the transport holds no connection, only what it keeps for every call
// (libcurl's multi handle, less than a call's share of descriptors), and
// no more after many calls than after the first.
TEST(CurlTransport, FreshEachTransportAtRestHoldsNoConnection) {
  LoopbackServer server;
  server.AddResponse(LoopbackServer::Response(200, "OK", "text/xml", "<d/>"));
  auto transport = MakeCurlTransportUsing({}, ConnectionUse::kFreshEach);
  const int before = OpenDescriptors();
  int kept = -1;
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(transport->Get(server.Url("/d?wsdl>0")).body, "<d/>");
    // The descriptors are counted only once the connection is gone, or the result would depend on
    // timing.
    ASSERT_TRUE(server.WaitForClosed(round));
    transport->Rest();
    const int held = OpenDescriptors() - before;
    EXPECT_LT(held, static_cast<int>(kDescriptorsPerCall)) << "round " << round;
    // The first round sets the mark, because the multi handle is made by the first exchange and
    // then kept. Later rounds must match it exactly, so a leak of even one descriptor per call
    // fails.
    if (round == 1) kept = held;
    EXPECT_EQ(held, kept) << "round " << round;
  }
}

TEST(CurlTransport, ConnectTimeoutFailsTheExchange) {
  SilentPort port;
  // Both time-outs give the same code, so the total is set far above the connect limit to leave
  // only the latter as the cause.
  auto transport = MakeCurlTransport({.connect = 200ms, .total = 60s});
  int status = 0;
  const std::string message = HttpFailure(
      [&] {
        transport->Post(port.Url(), {"a", "<q/>"});
      },
      &status);
  EXPECT_EQ(status, kTimedOut) << message;
  EXPECT_TRUE(
      message.ends_with(" - URL:" + port.Url() + " - SOAPAction:\"a\""));
}

TEST(CurlTransport, HungPanelTimesOutWithinTheCallBudget) {
  LoopbackServer server;
  server.AddResponse(LoopbackServer::kHang);
  // The reverse of the connect test: connecting succeeds, and the 300 ms total is what ends the
  // wait for an answer.
  auto transport = MakeCurlTransport({.connect = 30s, .total = 300ms});
  transport->StartDeadline();
  int status = 0;
  const std::string message = HttpFailure(
      [&] {
        transport->Post(server.Url("/soap"), {"a", "<q/>"});
      },
      &status);
  EXPECT_EQ(status, kTimedOut) << message;
}

TEST(CurlTransport, DescriptionAndCallShareOneBudget) {
  LoopbackServer server;
  server.AddResponse(LoopbackServer::Response(200, "OK", "text/xml", "<r/>"));
  auto transport = MakeCurlTransport({.connect = 30s, .total = 200ms});
  transport->StartDeadline();
  transport->Get(server.Url("/wsdl"));
  std::this_thread::sleep_for(300ms);  // lets the budget run out
  // With the deadline passed, Perform finds no time left and throws before it touches the network.
  // That is why the server has still recorded only the GET.
  EXPECT_EQ(HttpFailure([&] {
              transport->Post(server.Url("/soap"), {"a", "<q/>"});
            }),
            "Timeout was reached - URL:" + server.Url("/soap") +
                " - SOAPAction:\"a\"");
  EXPECT_EQ(server.Requests().size(), 1u);
  transport->StartDeadline();  // a new call has a new budget
  EXPECT_NO_THROW(transport->Post(server.Url("/soap"), {"a", "<q/>"}));
}

// Failures are counted by kind, so each must carry its own whatever its
// text says.
TEST(CurlTransport, FailuresCarryTheirKind) {
  const struct {
    const char* name;
    std::string response;  // empty: the port refuses connections
    HttpFailureKind kind;
  } cases[] = {
      {"refused", "", HttpFailureKind::kConnect},
      {"status", LoopbackServer::Response(404, "Not Found", "text/xml", "x"),
       HttpFailureKind::kHttpStatus},
      {"content type", LoopbackServer::Response(200, "OK", "text/html", "x"),
       HttpFailureKind::kContentType},
      {"too large",
       LoopbackServer::Response(200, "OK", "text/xml", std::string(2000, 'x')),
       HttpFailureKind::kTooLarge},
      {"encoding",
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
       "Content-Encoding: gzip\r\nContent-Length: 4\r\n\r\nxxxx",
       HttpFailureKind::kEncoding},
      {"time-out", LoopbackServer::kHang, HttpFailureKind::kTimeout},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    RefusingPort refusing;
    // The refused case uses the other port and needs no scripted answer. The time-out case is
    // named separately so that its response is added whatever that constant holds.
    if (!c.response.empty() || c.kind == HttpFailureKind::kTimeout) {
      server.AddResponse(c.response);
    }
    const std::string url =
        c.kind == HttpFailureKind::kConnect ? refusing.Url() : server.Url("/p");
    // One set of bounds serves all cases: the 2000-byte body passes the 1000-byte limit, and the
    // hung server runs into the 300 ms total. In the encoding case the body "xxxx" is no gzip
    // data, so decoding fails.
    auto transport = MakeCurlTransport(
        {.connect = 30s, .total = 300ms, .max_body_bytes = 1000});
    transport->StartDeadline();
    try {
      transport->Post(url, {"a", "<q/>"});
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const ESOAPHTTPException& e) {
      EXPECT_EQ(e.Kind(), c.kind) << c.name << ": " << e.what();
    }
  }
  // An exception built from a text alone has no kind to report and falls back to kOther.
  EXPECT_EQ(ESOAPHTTPException("x").Kind(), HttpFailureKind::kOther);
}

TEST(TransportFailure, DropsTrailingLineBreaksOnly) {
  EXPECT_EQ(HttpFailure([] {
              // The action field is passed already quoted and goes into the message as it is. The
              // line break inside the text stays; the run of them at its end goes, so that the URL
              // follows on the same line.
              ThrowTransportFailure("Bad\r\nthing\r\n\n", 6, "http://h/p",
                                    "\"\"");
            }),
            "Bad\r\nthing - URL:http://h/p - SOAPAction:\"\"");
}

}  // namespace
}  // namespace vela::soap_client
