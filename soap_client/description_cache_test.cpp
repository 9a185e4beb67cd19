/*
 * Checks how long DescriptionCache keeps a description, what Discard and a failed load do to it,
 * and how callers share one load. Scripted transports stand in for the panel, and the endpoint
 * inside each reply shows which load a description came from. Expiry runs on a clock moved by
 * hand, while the wait for another caller's load is measured in real time. That last test holds a
 * load open with promises, so its steps must keep their order.
 */
#include "soap_client/description_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/exception.h"
#include "testing/fake_transport.h"
#include "testing/wsdl_documents.h"

namespace vela::soap_client {
namespace {

using namespace std::chrono_literals;
using vela::testing::FakeTransport;
using vela::testing::XmlReply;
using Clock = DescriptionCache::Clock;

constexpr char kLocation[] = "http://panel/d?wsdl>0";

std::string Description(std::string_view endpoint) {
  return testing::Definitions(
      "urn:t", testing::Service("tns:b", endpoint) +
                   "<w:binding name=\"b\" type=\"tns:p\"></w:binding>");
}

// The endpoint that the description lent by CACHE names.
std::string EndpointOf(const std::shared_ptr<SharedDescription>& description) {
  return description->With([](ServiceDescription& loaded) {
    return loaded.Port("SmsPanelWebservice", "SmsPanelWebservicePort").endpoint;
  });
}

// A clock that tests move by hand; read from any thread.
struct FakeClock {
  std::atomic<Clock::rep> ticks{0};
  // The returned function points back at this object, so the clock must outlive the cache that
  // reads it.
  std::function<Clock::time_point()> Reader() {
    return [this] { return Clock::time_point(Clock::duration(ticks.load())); };
  }
  void Advance(Clock::duration by) { ticks += by.count(); }
};

// A transport whose GET waits until Open() and answers DESCRIPTION; its
// budget is what SetTimeLeft says.
class GateTransport final : public HttpTransport {
 public:
  explicit GateTransport(std::string description)
      : description_(std::move(description)) {}
  void StartDeadline() override {}
  HttpReply Get(std::string_view) override {
    // A promise can be set only once, so a second Get on the same transport throws
    // std::future_error instead of answering.
    entered_.set_value();
    opened_.wait();
    return XmlReply(description_);
  }
  HttpReply Post(std::string_view, const HttpRequest&) override {
    throw std::logic_error("no POST here");
  }
  std::optional<std::chrono::milliseconds> TimeLeft() const override {
    // Stays constant instead of counting down; the cache turns it into a deadline when it starts
    // to wait.
    return time_left_;
  }

  void WaitUntilEntered() { entered_.get_future().wait(); }
  void Open() { open_.set_value(); }
  void SetTimeLeft(std::chrono::milliseconds left) { time_left_ = left; }

 private:
  std::string description_;
  std::promise<void> entered_;
  std::promise<void> open_;
  // Initialised from open_, so it must stay declared after it.
  std::shared_future<void> opened_ = open_.get_future().share();
  std::chrono::milliseconds time_left_{60s};
};

TEST(DescriptionCache, KeepsADescriptionForItsKeepTimeOnly) {
  FakeClock clock;
  DescriptionCache cache(10s, clock.Reader());
  FakeTransport panel;
  panel.AddGetReply(XmlReply(Description("http://first/")));
  panel.AddGetReply(XmlReply(Description("http://second/")));
  // The advances add up to 0, 9, 10 and 19 s, and fetches is a running total. The first load
  // expires at 10 s: 9 s is still a hit, but 10 s fails the cache's strict "now < expires" and
  // loads again. That second load lasts until 20 s, so 19 s is a hit.
  const struct {
    Clock::duration advance;
    const char* endpoint;
    size_t fetches;
  } steps[] = {
      {0s, "http://first/", 1},
      {9s, "http://first/", 1},   // 9 s after the load
      {1s, "http://second/", 2},  // 10 s: expired
      {9s, "http://second/", 2},
  };
  for (const auto& step : steps) {
    clock.Advance(step.advance);
    EXPECT_EQ(EndpointOf(cache.Get(kLocation, panel)), step.endpoint);
    EXPECT_EQ(panel.Exchanges().size(), step.fetches);
  }
}

TEST(DescriptionCache, DiscardDropsOnlyTheDescriptionNamed) {
  DescriptionCache cache(3600s);
  FakeTransport panel;
  panel.AddGetReply(XmlReply(Description("http://first/")));
  panel.AddGetReply(XmlReply(Description("http://second/")));
  panel.AddGetReply(XmlReply(Description("http://third/")));
  // Holding first keeps its object alive, so the second description cannot reuse its address and
  // the late Discard compares two distinct pointers.
  const auto first = cache.Get(kLocation, panel);
  cache.Discard(kLocation, first.get());
  const auto second = cache.Get(kLocation, panel);
  EXPECT_EQ(EndpointOf(second), "http://second/");
  // A late discard of the old one leaves the new one alone.
  cache.Discard(kLocation, first.get());
  cache.Discard("http://elsewhere/", second.get());
  // The same pointer means a hit; had either Discard dropped it, this call would have fetched the
  // third reply.
  EXPECT_EQ(cache.Get(kLocation, panel), second);
  EXPECT_EQ(EndpointOf(first), "http://first/");  // still held, still whole
  EXPECT_EQ(panel.Exchanges().size(), 2u);
}

TEST(DescriptionCache, FailedLoadLeavesNothingCached) {
  DescriptionCache cache(3600s);
  FakeTransport panel;
  panel.AddGetFailure("Couldn't connect to server");
  panel.AddGetReply(XmlReply(Description("http://up/")));
  try {
    cache.Get(kLocation, panel);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("Unable to load WSDL File/Location: ") + kLocation +
                  ".  Error [Couldn't connect to server - URL:" + kLocation +
                  " - SOAPAction:]");
  }
  // Works because the failed load cleared the slot's loading flag before rethrowing; otherwise
  // this call would wait instead of fetching the second reply.
  EXPECT_EQ(EndpointOf(cache.Get(kLocation, panel)), "http://up/");
}

// While one caller loads, another waits for its load within its own budget,
// and fails as its own fetch would have timed out once the budget is spent.
TEST(DescriptionCache, WaitForAnotherLoadIsBoundedByTheCallersBudget) {
  DescriptionCache cache(3600s);
  GateTransport loader(Description("http://loaded/"));
  std::future<std::string> loaded = std::async(std::launch::async, [&] {
    return EndpointOf(cache.Get(kLocation, loader));
  });
  // Before the loader is inside its fetch, the slot may not be marked as loading yet. An impatient
  // caller could then become the loader itself and block on its own gate, which nothing opens.
  loader.WaitUntilEntered();

  const struct {
    std::chrono::milliseconds budget;
  } impatient[] = {{0ms}, {50ms}};
  for (const auto& c : impatient) {
    GateTransport waiter("");
    waiter.SetTimeLeft(c.budget);
    const auto started = std::chrono::steady_clock::now();
    try {
      cache.Get(kLocation, waiter);
      ADD_FAILURE() << "no time-out";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Unable to load WSDL File/Location: ") + kLocation +
                    ".  Error [Timeout was reached - URL:" + kLocation +
                    " - SOAPAction:]");
    }
    // The start is read before the cache computes its deadline, so the elapsed time cannot fall
    // below the budget; with 0 ms the wait gives up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, c.budget);
  }

  GateTransport patient("");
  std::future<std::string> waited = std::async(std::launch::async, [&] {
    return EndpointOf(cache.Get(kLocation, patient));
  });
  // The patient caller may arrive before or after this: it either waits for the load or finds the
  // kept description. A fetch of its own would hang, as its gate is never opened.
  loader.Open();
  EXPECT_EQ(loaded.get(), "http://loaded/");
  // The patient caller got the loader's description: it never fetched.
  EXPECT_EQ(waited.get(), "http://loaded/");
}

}  // namespace
}  // namespace vela::soap_client
