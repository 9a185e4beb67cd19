#include "app/timing.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/fake_transport.h"

namespace vela::app {
namespace {

TEST(TimedTransport, TimesEachExchangeByKindFailedOnesToo) {
  metrics::DurationHistograms durations;
  vela::testing::FakeTransport* fake = nullptr;
  const soap_client::TransportFactory timed = TimedTransports(
      [&fake](const soap_client::Timeouts&) {
        auto made = std::make_unique<vela::testing::FakeTransport>();
        fake = made.get();
        return made;
      },
      durations);
  const auto transport = timed({});
  ASSERT_NE(fake, nullptr);
  fake->AddGetReply(vela::testing::XmlReply("<d/>"));
  fake->AddPostFailure("Couldn't connect to server");
  transport->StartDeadline();
  EXPECT_EQ(transport->Get("http://panel/wsdl").body, "<d/>");
  EXPECT_THROW(transport->Post("http://panel/soap", {"a", "<q/>"}),
               soap_client::ESOAPHTTPException);
  EXPECT_THROW(transport->Post("http://panel/soap", {"a", "<q/>"}),
               soap_client::ESOAPHTTPException);
  EXPECT_EQ(fake->DeadlinesStarted(), 1);

  const std::string text = metrics::TextFormat(durations.Collect());
  for (const char* line :
       {"velasms_panel_exchange_duration_seconds_count{kind=\"description\"} 1",
        "velasms_panel_exchange_duration_seconds_count{kind=\"call\"} 2"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// The timed transport is what the pool holds and lends: putting it to rest
// must reach the transport that holds the descriptors, a call's budget the
// transport that keeps it, and the limit the load that shares it.
TEST(TimedTransport, PassesEveryPartOfTheSeamOnToTheTransportItTimes) {
  metrics::DurationHistograms durations;
  vela::testing::FakeTransport* fake = nullptr;
  const auto transport = TimedTransports(
      [&fake](const soap_client::Timeouts&) {
        auto made = std::make_unique<vela::testing::FakeTransport>();
        fake = made.get();
        return made;
      },
      durations)({});
  ASSERT_NE(fake, nullptr);
  transport->Rest();
  EXPECT_EQ(fake->Rests(), 1);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(3);
  transport->StartDeadlineAt(deadline);
  EXPECT_EQ(fake->DeadlineAt(), deadline);

  fake->SetMaxBodyBytes(4096);
  EXPECT_EQ(transport->MaxBodyBytes(), 4096U);
}

class ScriptedHandlers final : public relay::RequestHandler {
 public:
  bool fail = false;
  uint16_t SendSMS(relay::ConnectionContext&, std::string_view,
                   std::string_view, std::string_view, std::string_view,
                   std::string_view) override {
    if (fail) throw std::runtime_error("panel down");
    return 1;
  }
  int32_t GetDeliverState(relay::ConnectionContext&, uint16_t,
                          int32_t) override {
    return 2;
  }
};

TEST(TimedHandlers, TimesEveryCallByCommandFailedOnesToo) {
  metrics::DurationHistograms durations;
  ScriptedHandlers inner;
  TimedHandlers timed(inner, durations);
  const auto context = timed.NewConnectionContext();
  EXPECT_EQ(timed.SendSMS(*context, "1", "u", "p", "2", "n"), 1);
  inner.fail = true;
  EXPECT_THROW(timed.SendSMS(*context, "1", "u", "p", "2", "n"),
               std::runtime_error);
  EXPECT_EQ(timed.GetDeliverState(*context, 1, 1), 2);
  const std::string text = metrics::TextFormat(durations.Collect());
  for (const char* line :
       {"velasms_request_duration_seconds_count{command=\"send\"} 2",
        "velasms_request_duration_seconds_count{command=\"deliver\"} 1"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
}  // namespace vela::app
