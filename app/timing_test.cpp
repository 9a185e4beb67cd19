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
