/*
 * Captures one real exchange with a panel simulator running in this process and replays it from
 * memory. The proxy call goes through a transport that forwards to curl and copies the replies
 * into the fixture; a second transport later serves those copies without touching the network.
 * Both transports hold the fixture by reference, so it has to outlive them.
 */
#include "bench/panel_fixture.h"

#include <utility>

#include "soap_client/panel_settings.h"
#include "soap_client/proxy.h"
#include "tools/panel_simulator.h"

namespace vela::bench {
namespace {

// Passes every exchange on to the real transport and keeps its answers.
class RecordingTransport final : public soap_client::HttpTransport {
 public:
  explicit RecordingTransport(PanelFixture& fixture)
      : inner_(soap_client::MakeCurlTransport({})), fixture_(fixture) {}
  void StartDeadline() override { inner_->StartDeadline(); }
  soap_client::HttpReply Get(std::string_view url) override {
    fixture_.description_location = url;
    fixture_.description = inner_->Get(url);
    return fixture_.description;
  }
  soap_client::HttpReply Post(
      std::string_view url, const soap_client::HttpRequest& request) override {
    // A later POST replaces the stored answer, so what remains is the reply to the last one.
    fixture_.answer = inner_->Post(url, request);
    return fixture_.answer;
  }

 private:
  std::unique_ptr<soap_client::HttpTransport> inner_;
  PanelFixture& fixture_;
};

class CannedTransport final : public soap_client::HttpTransport {
 public:
  explicit CannedTransport(const PanelFixture& fixture) : fixture_(fixture) {}
  // Replies come from memory at once, so there is no wait to limit.
  void StartDeadline() override {}
  soap_client::HttpReply Get(std::string_view) override {
    return fixture_.description;
  }
  soap_client::HttpReply Post(std::string_view,
                              const soap_client::HttpRequest&) override {
    return fixture_.answer;
  }

 private:
  const PanelFixture& fixture_;
};

}  // namespace

PanelFixture RecordPanelFixture() {
  tools::PanelSimulatorOptions options;
  options.record = false;
  options.script = "send_sms strings 4464\n";
  tools::PanelSimulator simulator(options);
  // Declared before the transport that refers to it, so it is destroyed after it.
  PanelFixture fixture;
  RecordingTransport transport(fixture);
  soap_client::THTTPRIO rio(transport);
  const std::string location =
      "http://127.0.0.1:" + std::to_string(simulator.Port()) +
      "/webservice/soap/smsService.php?wsdl>0";
  const soap::ArrayOfString one{"1"};
  const soap::ArrayOfString none;
  // The proxy is a temporary that lives to the end of this statement. The result of send_sms is
  // dropped because the transport has already copied the raw reply.
  soap_client::CreateSmsPanelProxy(true, location, &rio,
                                   soap_client::PanelSettings())
      ->send_sms("user", "password", one, one, one, none, none, none, "");
  return fixture;
}

std::unique_ptr<soap_client::HttpTransport> MakeCannedTransport(
    const PanelFixture& fixture) {
  return std::make_unique<CannedTransport>(fixture);
}

}  // namespace vela::bench
