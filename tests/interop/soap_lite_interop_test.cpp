// Our SOAP client against an independent SOAP implementation: the SMS panel
// of soap_lite_panel.pl, a SOAP::Lite server. It checks every parameter of
// our requests the way a strict panel reads them and answers in SOAP::Lite's
// own encoding (autotyped array items, a default namespace on the response
// element, its own prefixes), which our client must decode.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/exception.h"
#include "soap_client/panel_settings.h"
#include "soap_client/proxy.h"

namespace vela {
namespace {

using soap::ArrayOfInteger;
using soap::ArrayOfString;

// Runs the Perl panel as a child process for the lifetime of the object.
class SoapLitePanel {
 public:
  SoapLitePanel() {
    int out[2];
    if (pipe(out) != 0) throw Exception("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execlp("perl", "perl", VELA_SOAP_LITE_PANEL, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line = ReadLine(out[0]);
    close(out[0]);
    const std::string prefix = "listening on ";
    if (!line.starts_with(prefix)) {
      throw Exception("The SOAP::Lite panel did not start: " + line);
    }
    address_ = line.substr(prefix.size());
  }

  ~SoapLitePanel() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  std::string DescriptionLocation() const {
    return "http://" + address_ + "/interop/panel.wsdl";
  }

 private:
  // The first line the child writes, waiting at most a generous minute.
  static std::string ReadLine(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) continue;
      if (read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  std::string address_;
};

class SoapLiteInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy set for the machine must not take the loopback traffic.
    setenv("no_proxy", "127.0.0.1", 1);
    soap_client::InitHttpLibrary();
  }

  SoapLitePanel panel_;
};

TEST_F(SoapLiteInterop, PanelReadsOurRequestsAndWeDecodeItsAnswers) {
  auto proxy =
      soap_client::CreateSmsPanelProxy(true, panel_.DescriptionLocation(),
                                       nullptr, soap_client::PanelSettings{});
  const std::string note =
      "Hello <&> \"quoted\" 'single' \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 "
      "\xF0\x9F\x98\x80";
  ArrayOfString sent = proxy->send_sms("interop-user", "p&ss<word>", {"10001"},
                                       {"09120000000"}, {note}, {}, {}, {}, "");
  EXPECT_EQ(sent, (ArrayOfString{"4464", "interop-user", "p&ss<word>", "10001",
                                 "09120000000", note, ""}));
  // The same proxy, its description already loaded, on its kept connection.
  ArrayOfInteger states = proxy->sms_deliver({"1234"}, -7);
  EXPECT_EQ(states, (ArrayOfInteger{5, 4294967303LL, -1, 1234, -7}));
}

TEST_F(SoapLiteInterop, DecodesASoapLiteFault) {
  auto proxy =
      soap_client::CreateSmsPanelProxy(true, panel_.DescriptionLocation(),
                                       nullptr, soap_client::PanelSettings{});
  try {
    proxy->send_sms("reject-me", "x", {"1"}, {"2"}, {"n"}, {}, {}, {}, "");
    ADD_FAILURE() << "no fault";
  } catch (const soap::ERemotableException& fault) {
    EXPECT_STREQ(fault.what(), "send_sms rejected for reject-me");
    EXPECT_EQ(fault.FaultCode(), "soap:Client");
    EXPECT_EQ(fault.HelpContext(), 0);
  }
}

}  // namespace
}  // namespace vela
