// The simulator's hostile answers as they appear on the wire: what the
// service's fault tests rely on.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "testing/sockets.h"
#include "tools/panel_contract.h"
#include "tools/panel_simulator.h"

namespace vela::tools {
namespace {

using namespace std::chrono_literals;
using vela::testing::ConnectToLoopback;
using vela::testing::ReadToEnd;
using vela::testing::ReadUpTo;

// A send_sms request in the description's terms, its password PASSWORD.
std::string SendSms(std::string_view password, bool close = true) {
  // Carries only the user name and the password, not the other declared parameters. The password
  // goes in unescaped, so it must hold no XML markup characters.
  const std::string body =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://"
      "schemas.xmlsoap.org/soap/envelope/\" xmlns:xsi=\"http://www.w3.org/"
      "2001/XMLSchema-instance\"><SOAP-ENV:Body><NS1:send_sms xmlns:NS1=\"" +
      std::string(kOperationNamespace) + "\"><username>u</username><password>" +
      std::string(password) +
      "</password></NS1:send_sms></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The body is built first because Content-Length needs its size in bytes. Without the close
  // header an HTTP/1.1 connection stays open by default, so a caller that passes false must not
  // wait for the end of an ordinary answer.
  return "POST " + std::string(kEndpointTarget) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"" +
         SoapActionOf("send_sms") + "\"\r\n" +
         (close ? "Connection: close\r\n" : "") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The target is sent as given, so the ">" of "wsdl>0" reaches the simulator unencoded. Connection:
// close lets Exchange read until the end.
std::string Get(std::string_view target) {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Gunzips DATA; empty when it is not gzip.
std::string Gunzip(std::string_view data) {
  z_stream stream{};
  // 15 asks for the largest window, and adding 16 makes zlib accept only the gzip wrapper, so
  // plain or zlib-wrapped data fails.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  // One fixed buffer of 1 MiB takes the whole output; data that inflates to more does not reach
  // Z_STREAM_END and gives an empty string.
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  // Cuts off the zero filling behind the bytes actually inflated.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

// GoogleTest builds a new fixture object for each test, so each has its own simulator and rules
// left over from one script cannot reach another test. Exchange uses one connection per request,
// and its request must lead to a closed connection, or the read would not end.
class PanelFaults : public ::testing::Test {
 protected:
  // Sends REQUEST on a new connection and reads everything until it ends.
  std::string Exchange(const std::string& request) {
    const UniqueFd socket = ConnectToLoopback(AF_INET, simulator_.Port());
    EXPECT_TRUE(vela::testing::SendAll(socket.Get(), request));
    return ReadToEnd(socket.Get());
  }
  // Keeps the blank line, hence the 4 for its "\r\n\r\n"; Body starts right after it. Both expect
  // an answer that contains the blank line.
  static std::string Head(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n\r\n") + 4);
  }
  static std::string Body(const std::string& answer) {
    return answer.substr(answer.find("\r\n\r\n") + 4);
  }

  PanelSimulator simulator_;
};

// Each "once" rule is used up by one request, so the four exchanges must run in the order of the
// script lines.
TEST_F(PanelFaults, ShapesTheAnswerAsTheModifiersSay) {
  simulator_.SetScript(
      "once send_sms header Location http://x/ header X-B \"c d\" raw 302 "
      "text/xml moved\n"
      "once send_sms chunked raw 200 text/xml <r/>\n"
      "once send_sms gzip strings 42\n"
      "once send_sms repeat 3 <x/>\n");
  const std::string redirect = Exchange(SendSms("pw"));
  // Compares the whole head, which also pins the header order. The quoted "c d" arrives as one
  // value, and Content-Length 5 is the size of "moved".
  EXPECT_EQ(Head(redirect),
            "HTTP/1.1 302 Status\r\nContent-Type: text/xml\r\nLocation: "
            "http://x/\r\nX-B: c d\r\nContent-Length: 5\r\nConnection: "
            "close\r\n\r\n");
  const std::string chunked = Exchange(SendSms("pw"));
  EXPECT_NE(Head(chunked).find("Transfer-Encoding: chunked\r\n"),
            std::string::npos);
  EXPECT_EQ(Head(chunked).find("Content-Length"), std::string::npos);
  // "<r/>" is 4 bytes, so the body is one chunk of size 4 followed by the closing chunk of size 0.
  EXPECT_EQ(Body(chunked), "4\r\n<r/>\r\n0\r\n\r\n");
  const std::string gzip = Exchange(SendSms("pw"));
  EXPECT_NE(Head(gzip).find("Content-Encoding: gzip\r\n"), std::string::npos);
  EXPECT_NE(Gunzip(Body(gzip)).find("<item xsi:type=\"xsd:string\">42</item>"),
            std::string::npos);
  EXPECT_EQ(Body(Exchange(SendSms("pw"))), "<x/><x/><x/>");
}

TEST_F(PanelFaults, ResetsDripsAndNeverEnds) {
  simulator_.SetScript(
      "once send_sms reset 40 strings 1\n"
      "once send_sms drip 20 raw 200 text/xml <r/>\n"
      "once send_sms endless <x/>\n");
  {
    const UniqueFd socket = ConnectToLoopback(AF_INET, simulator_.Port());
    ASSERT_TRUE(vela::testing::SendAll(socket.Get(), SendSms("pw")));
    // Not ReadUpTo: the reset must be seen, not taken for an end. Bounded
    // all the same.
    const timeval bound{10, 0};
    // If no reset came, recv would give up after ten seconds with a different errno and fail the
    // test, not hang it.
    setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    size_t received = 0;
    char chunk[256];
    ssize_t got = 0;
    while ((got = ::recv(socket.Get(), chunk, sizeof chunk, 0)) > 0) {
      received += static_cast<size_t>(got);
    }
    // "reset 40" must deliver exactly 40 bytes before the connection breaks. An orderly close
    // would make recv return 0, not -1.
    EXPECT_EQ(received, 40u);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(errno, ECONNRESET);
  }
  // Taken before the request is sent, so the measured time covers every pause. Four pieces have
  // three gaps of 20 ms between them, hence the bound of 60 ms.
  const auto started = std::chrono::steady_clock::now();
  const std::string dripped = Exchange(SendSms("pw"));
  EXPECT_EQ(Body(dripped), "<r/>");
  // At least four pieces of 16 bytes, 20 ms apart.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
  {
    const UniqueFd socket = ConnectToLoopback(AF_INET, simulator_.Port());
    ASSERT_TRUE(vela::testing::SendAll(socket.Get(), SendSms("pw", false)));
    // An endless answer has to be capped: 4 << 20 is 4 MiB. The search below looks for two
    // neighbouring chunks, each holding the 4 bytes of "<x/>".
    const std::string part = ReadUpTo(socket.Get(), 4 << 20);
    EXPECT_EQ(part.size(), size_t{4} << 20);
    EXPECT_NE(part.find("4\r\n<x/>\r\n4\r\n<x/>\r\n"), std::string::npos);
  }
  // The endless answer ends with its client: the next one is served.
  simulator_.SetScript("send_sms strings 7");
  EXPECT_NE(Exchange(SendSms("pw")).find(">7</item>"), std::string::npos);
}

TEST_F(PanelFaults, EchoesTheRequestAndServesManyImports) {
  simulator_.SetScript(
      "once send_sms echo fault\n"
      "once send_sms echo result\n"
      "wsdl imports 3\n");
  // The fault quotes the raw request as escaped text, from its XML declaration on.
  const std::string fault = Exchange(SendSms("s3cret"));
  EXPECT_NE(fault.find("<faultstring>Cannot process the request: "
                       "&lt;?xml version=&quot;1.0&quot;?&gt;"),
            std::string::npos);
  EXPECT_NE(fault.find("&lt;password&gt;s3cret&lt;/password&gt;"),
            std::string::npos);
  // The result, in contrast, repeats the operation's child elements as live XML inside the
  // response element.
  const std::string result = Exchange(SendSms("s3cret"));
  EXPECT_NE(result.find("Response xmlns:ns1=\"urn:sms_panel_simulator\">"
                        "<username>u</username><password>s3cret</password>"
                        "</ns1:send_smsResponse>"),
            std::string::npos);
  const std::string description =
      Exchange(Get("/webservice/soap/smsService.php?wsdl>0"));
  // The locations are relative: "imports/1.wsdl" resolves against /webservice/soap/smsService.php
  // to the path requested here. The check after the loop shows that a count of 3 offers no fourth
  // import.
  for (const char* k : {"1", "2", "3"}) {
    EXPECT_NE(
        description.find("location=\"imports/" + std::string(k) + ".wsdl\"/>"),
        std::string::npos);
    EXPECT_NE(
        Exchange(Get("/webservice/soap/imports/" + std::string(k) + ".wsdl"))
            .find("<definitions "),
        std::string::npos);
  }
  EXPECT_EQ(description.find("imports/4.wsdl"), std::string::npos);
}

// The modifiers shape a description as they shape an operation's answer;
// only a description that cannot name its endpoint (no Host) is refused
// plainly, without them.
TEST_F(PanelFaults, ShapesTheDescriptionButRefusesItWithoutAHost) {
  // Without "once" the rule stays in force, so the refused request below meets it as well.
  simulator_.SetScript("wsdl header X-B c gzip describe\n");
  const std::string description =
      Exchange(Get("/webservice/soap/smsService.php?wsdl>0"));
  EXPECT_NE(Head(description).find("\r\nX-B: c\r\n"), std::string::npos);
  EXPECT_NE(Head(description).find("Content-Encoding: gzip\r\n"),
            std::string::npos);
  EXPECT_NE(Gunzip(Body(description)).find("<definitions "), std::string::npos);
  // Written by hand because Get adds a Host header.
  const std::string refused = Exchange(
      "GET /webservice/soap/smsService.php?wsdl>0 HTTP/1.1\r\n"
      "Connection: close\r\n\r\n");
  // The 13 characters are the version, the status 400 and the blank after each.
  EXPECT_EQ(refused.substr(0, 13), "HTTP/1.1 400 ");
  EXPECT_EQ(Head(refused).find("X-B"), std::string::npos);
  EXPECT_EQ(Head(refused).find("Content-Encoding"), std::string::npos);
  EXPECT_EQ(Body(refused), "no Host header\n");
}

}  // namespace
}  // namespace vela::tools
