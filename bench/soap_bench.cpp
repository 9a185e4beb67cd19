// The SOAP client's pieces over an in-memory panel: loading and binding the
// description, building the send envelope, decoding the answer, and a whole
// send_sms call. A plain read of the same description by the XML reader is
// the yardstick for the load.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/panel_fixture.h"
#include "soap/envelope.h"
#include "soap/response.h"
#include "soap_client/panel_settings.h"
#include "soap_client/proxy.h"
#include "xml/reader.h"

namespace vela::bench {
namespace {

const PanelFixture& Fixture() {
  static const PanelFixture fixture = RecordPanelFixture();
  return fixture;
}

const soap::OperationInfo& SendSms() {
  return soap::Operation(soap::Op::send_sms);
}

void BM_ReadDescription(benchmark::State& state) {
  const std::string& text = Fixture().description.body;
  for (auto _ : state) {
    xml::Reader reader(text);
    size_t events = 0;
    while (reader.Next() != xml::Event::kEnd) ++events;
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ReadDescription);

void BM_DescriptionLoad(benchmark::State& state) {
  const auto transport = MakeCannedTransport(Fixture());
  for (auto _ : state) {
    benchmark::DoNotOptimize(soap_client::ServiceDescription::Load(
        Fixture().description_location, *transport));
  }
}
BENCHMARK(BM_DescriptionLoad);

// Load, then the items of the one operation that a send request uses.
void BM_DescriptionLoadAndBind(benchmark::State& state) {
  const auto transport = MakeCannedTransport(Fixture());
  for (auto _ : state) {
    auto description = soap_client::ServiceDescription::Load(
        Fixture().description_location, *transport);
    const soap_client::PortBinding& port =
        description->Port(soap_client::kServiceName, soap_client::kPortName);
    benchmark::DoNotOptimize(port.Operation("send_sms"));
  }
}
BENCHMARK(BM_DescriptionLoadAndBind);

void BM_EnvelopeBuild(benchmark::State& state) {
  const soap::ArrayOfString senders{"3000123"};
  const soap::ArrayOfString receivers{"09120000000"};
  const soap::ArrayOfString notes{"Hello from the benchmark"};
  const soap::ArrayOfString none;
  const soap::Argument args[] = {std::string_view("bench-user"),
                                 std::string_view("bench-password"),
                                 &senders,
                                 &receivers,
                                 &notes,
                                 &none,
                                 &none,
                                 &none,
                                 std::string_view()};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        soap::BuildRequestEnvelope(SendSms(), "urn:sms_panel_simulator", args));
  }
}
BENCHMARK(BM_EnvelopeBuild);

void BM_AnswerDecode(benchmark::State& state) {
  const std::string& answer = Fixture().answer.body;
  for (auto _ : state) {
    const soap::SoapResponse response = soap::SoapResponse::Parse(answer);
    benchmark::DoNotOptimize(response.ReadArrayOfString(SendSms()));
  }
}
BENCHMARK(BM_AnswerDecode);

// What a send request costs the SOAP side, the network aside: a fresh
// proxy, the description, the envelope, the answer and the release.
void BM_SendSmsCall(benchmark::State& state) {
  const soap::ArrayOfString one{"09120000000"};
  const soap::ArrayOfString none;
  const soap_client::PanelSettings settings;
  for (auto _ : state) {
    const std::unique_ptr<soap_client::HttpTransport> transport =
        MakeCannedTransport(Fixture());
    soap_client::THTTPRIO rio(*transport);
    benchmark::DoNotOptimize(
        soap_client::CreateSmsPanelProxy(true, Fixture().description_location,
                                         &rio, settings)
            ->send_sms("bench-user", "bench-password", one, one, one, none,
                       none, none, ""));
  }
}
BENCHMARK(BM_SendSmsCall);

}  // namespace
}  // namespace vela::bench

BENCHMARK_MAIN();
