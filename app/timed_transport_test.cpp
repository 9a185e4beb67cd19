#include "app/timed_transport.h"

#include <gtest/gtest.h>

#include "soap_client/fake_transport.h"

namespace vela {
namespace {

TEST(TimedTransport, TimesEachExchangeByKindFailedOnesToo) {
  metrics::DurationHistograms durations;
  soap::FakeTransport* fake = nullptr;
  const soap::TransportFactory timed = TimedTransports(
      [&fake](const soap::Timeouts&) {
        auto made = std::make_unique<soap::FakeTransport>();
        fake = made.get();
        return made;
      },
      durations);
  const auto transport = timed({});
  ASSERT_NE(fake, nullptr);
  fake->AddGetReply(soap::XmlReply("<d/>"));
  fake->AddPostFailure("Couldn't connect to server");
  transport->StartDeadline();
  EXPECT_EQ(transport->Get("http://panel/wsdl").body, "<d/>");
  EXPECT_THROW(transport->Post("http://panel/soap", {"a", "<q/>"}),
               soap::ESOAPHTTPException);
  EXPECT_THROW(transport->Post("http://panel/soap", {"a", "<q/>"}),
               soap::ESOAPHTTPException);
  EXPECT_EQ(fake->DeadlinesStarted(), 1);

  const std::string text = metrics::TextFormat(durations.Collect());
  for (const char* line :
       {"velasms_panel_exchange_duration_seconds_count{kind=\"description\"} 1",
        "velasms_panel_exchange_duration_seconds_count{kind=\"call\"} 2"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
}  // namespace vela
