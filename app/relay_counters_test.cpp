#include "app/relay_counters.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace vela {
namespace {

// Answers every request with RESULT, or throws when it has none; a call
// must come with a context of its own making.
class ScriptedHandlers final : public relay::RequestHandler {
 public:
  struct Context final : relay::ConnectionContext {};

  std::optional<int32_t> result;

  std::unique_ptr<relay::ConnectionContext> NewConnectionContext() override {
    return std::make_unique<Context>();
  }
  uint16_t SendSMS(relay::ConnectionContext& context, std::string_view,
                   std::string_view, std::string_view, std::string_view,
                   std::string_view) override {
    return static_cast<uint16_t>(Answer(context));
  }
  int32_t GetDeliverState(relay::ConnectionContext& context, uint16_t,
                          int32_t) override {
    return Answer(context);
  }

 private:
  int32_t Answer(relay::ConnectionContext& context) const {
    EXPECT_NE(dynamic_cast<Context*>(&context), nullptr);
    if (!result) throw std::runtime_error("panel down");
    return *result;
  }
};

TEST(RelayCounters, CountsRepliesAsTheClientSeesThem) {
  const struct {
    bool send;
    std::optional<int32_t> result;
    uint64_t served, failed;
  } cases[] = {
      {true, 4464, 1, 0},  {true, std::nullopt, 0, 1},
      {true, 0, 1, 0},     {false, 1, 1, 0},
      {false, -100, 0, 1}, {false, std::nullopt, 0, 1},
      {false, -1, 1, 0},
  };
  for (const auto& c : cases) {
    ScriptedHandlers inner;
    inner.result = c.result;
    CountingHandlers counting(inner);
    const auto context = counting.NewConnectionContext();
    const auto call = [&] {
      return c.send ? counting.SendSMS(*context, "3000", "u", "p", "0912", "Hi")
                    : counting.GetDeliverState(*context, 7, 1);
    };
    if (c.result) {
      EXPECT_EQ(call(), c.send ? static_cast<uint16_t>(*c.result) : *c.result);
    } else {
      EXPECT_THROW(call(), std::runtime_error) << "the failure passes on";
    }
    EXPECT_EQ(counting.Served(), c.served)
        << c.send << " " << c.result.value_or(0);
    EXPECT_EQ(counting.Failed(), c.failed)
        << c.send << " " << c.result.value_or(0);
  }
}

TEST(RelayCounters, TextReadsAsTheStatusLineShowsIt) {
  EXPECT_EQ(RelayCountersText(120, 3, 4),
            "120 served, 3 failed, 4 connections open");
  EXPECT_EQ(RelayCountersText(0, 0, 0),
            "0 served, 0 failed, 0 connections open");
}

}  // namespace
}  // namespace vela
