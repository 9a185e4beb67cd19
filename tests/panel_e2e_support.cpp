/*
 * Puts a panel simulator and the service under test into one network namespace and gives tests the
 * client side of both. StartPanel creates the simulator, StartService starts the service with that
 * panel's address in its environment, and TearDown stops the service and checks how it ended. The
 * envelope builders write complete SOAP requests as plain text, and RelayConnection talks to the
 * relay's own port.
 */
#include "tests/panel_e2e_support.h"

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "base/exception.h"
#include "tools/panel_contract.h"

namespace vela::testing {
namespace {

// Leaves Envelope and Body open for kEnvelopeTail to close. NS1 is declared on Body, so the
// operation element put between the two can use that prefix.
constexpr std::string_view kEnvelopeHead =
    R"(<?xml version="1.0"?>)"
    R"(<SOAP-ENV:Envelope)"
    R"( xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
    R"( xmlns:xsd="http://www.w3.org/2001/XMLSchema")"
    R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
    R"( xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">)"
    R"(<SOAP-ENV:Body)"
    R"( SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/")"
    R"( xmlns:NS1="urn:sms_panel_simulator">)";
constexpr std::string_view kEnvelopeTail =
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The text goes in verbatim, so markup characters must arrive already escaped. The declared size
// is fixed at 1 to match the single item: "note" with "hi" gives an array [1] holding
// <item>hi</item>.
std::string StringArray(std::string_view name, std::string_view item) {
  const std::string element(name);
  return "<" + element +
         R"( xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[1]">)"
         "<item>" +
         std::string(item) + "</item></" + element + ">";
}

std::string EmptyArray(std::string_view name) {
  return "<" + std::string(name) +
         R"( xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[0]"/>)";
}

std::string String(std::string_view name, std::string_view text) {
  const std::string element(name);
  return "<" + element + R"( xsi:type="xsd:string">)" + std::string(text) +
         "</" + element + ">";
}

}  // namespace

// A failed connect is recorded without ending the test, because a constructor cannot use the
// ASSERT macros, which return from the function.
RelayConnection::RelayConnection(const NetworkNamespace& network)
    : socket_(network.Socket(AF_INET, SOCK_STREAM)) {
  if (!ConnectToLoopback(socket_, 818)) {
    ADD_FAILURE() << "connect to port 818: " << std::strerror(errno);
  }
}

std::optional<int32_t> RelayConnection::Exchange(std::string_view request) {
  return ExchangeRequest(socket_.Get(), request);
}

bool RelayConnection::WaitForClose() { return WaitForPeerClose(socket_.Get()); }

std::string SendSmsEnvelope(std::string_view username,
                            std::string_view password,
                            std::string_view sender_number,
                            std::string_view receiver_number,
                            std::string_view note) {
  return std::string(kEnvelopeHead) + "<NS1:send_sms>" +
         String("username", username) + String("password", password) +
         StringArray("sender_number", sender_number) +
         StringArray("receiver_number", receiver_number) +
         StringArray("note", note) + EmptyArray("date") +
         EmptyArray("request_uniqueid") + EmptyArray("flash") +
         R"(<onlysend xsi:type="xsd:string"/>)" + "</NS1:send_sms>" +
         std::string(kEnvelopeTail);
}

std::string SmsDeliverEnvelope(std::string_view smsid, int32_t dargah) {
  return std::string(kEnvelopeHead) + "<NS1:sms_deliver>" +
         StringArray("smsid_arr", smsid) + R"(<dargah xsi:type="xsd:int">)" +
         std::to_string(dargah) + "</dargah></NS1:sms_deliver>" +
         std::string(kEnvelopeTail);
}

void PanelE2ETest::StartPanel(uint16_t port) {
  // The old simulator goes first, so that its port is free when the new one asks for the same
  // number. If creation then fails, panel_ stays null.
  panel_.reset();
  // On a thread of its own, so only that thread enters the namespace; the
  // listening socket and the panel's threads stay in it.
  std::exception_ptr failure;
  // An exception leaving a thread's function would terminate the whole test program, so it is
  // carried out through failure and rethrown in the caller after the join.
  std::thread maker([&] {
    try {
      if (setns(service_.Namespace().Descriptor(), CLONE_NEWNET) != 0) {
        throw Exception(std::string("setns: ") + std::strerror(errno));
      }
      tools::PanelSimulatorOptions options;
      options.port = port;
      panel_ = std::make_unique<tools::PanelSimulator>(options);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  maker.join();
  if (failure) std::rethrow_exception(failure);
}

void PanelE2ETest::StartService(
    const std::vector<std::pair<std::string, std::string>>& environment,
    rlim_t open_files) {
  // The panel must exist before PanelHost() is called below, since its port becomes part of the
  // service's environment. A panel the test started itself is kept.
  if (!panel_) StartPanel();
  Launch launch;
  launch.environment = environment;
  launch.open_files = open_files;
  launch.environment.emplace_back("VELASMS_PANEL_HOST", PanelHost());
  // A proxy set for the machine must not take the panel's loopback traffic.
  launch.environment.emplace_back("no_proxy", "127.0.0.1");
  service_.Start(launch);
  // A failed ASSERT returns from this function only, so callers need ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  ASSERT_TRUE(service_.WaitForStatus("running")) << service_.Stderr();
  // "Service Execute" follows the running report; count from after it.
  ASSERT_TRUE(service_.WaitForLog("Service Execute")) << service_.Stderr();
  start_messages_ = service_.LogMessages().size();
}

void PanelE2ETest::TearDown() {
  if (service_.Pid() <= 0) return;
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.WaitForExit(), 0) << service_.Stderr();
  // Read after the exit, so reports printed while the process shuts down, such as leaks, are
  // included.
  const std::string err = service_.Stderr();
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

std::string PanelE2ETest::PanelHost() const {
  return "127.0.0.1:" + std::to_string(PanelPort());
}

std::vector<std::string> PanelE2ETest::NewLogMessages() const {
  std::vector<std::string> messages = service_.LogMessages();
  // Relies on the log not having shrunk since StartService. With 3 messages counted then and 5
  // now, the last 2 are returned.
  messages.erase(messages.begin(),
                 messages.begin() + static_cast<long>(start_messages_));
  return messages;
}

}  // namespace vela::testing
