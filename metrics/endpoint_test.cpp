/*
 * Runs real MetricsEndpoint servers on loopback ports that the system picks and talks to them over
 * sockets, so request checks, collection and the written metrics are tested together. The fixture
 * shares one set-up for the request tests, with a fixed snapshot as the source of the numbers. The
 * IPv6 and port-in-use tests build their own endpoints, as they need other addresses.
 */
#include "metrics/endpoint.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "base/exception.h"
#include "metrics/service_metrics.h"
#include "testing/http_stream.h"
#include "testing/sockets.h"

namespace vela::metrics {
namespace {

class EndpointTest : public ::testing::Test {
 protected:
  // Opens a new connection for each request, since the endpoint runs with keep-alive off.
  testing::HttpClient::Response Request(const std::string& request) {
    testing::HttpClient client(endpoint_.Port());
    client.Send(request);
    return client.Read();
  }

  const DurationHistograms durations_;
  // The endpoint takes only a weak_ptr, so this member keeps the metrics alive. endpoint_ is
  // declared last and so destroyed first: its threads end before the data they collect goes.
  std::shared_ptr<ServiceMetrics> metrics_ = std::make_shared<ServiceMetrics>(
      [] {
        RelaySnapshot s;
        s.connections_open = 3;
        return s;
      },
      durations_);
  MetricsEndpoint endpoint_{"127.0.0.1:0", metrics_};
};

TEST_F(EndpointTest, OnlyGetOfMetricsExactlyAnswers) {
  // The raw path is compared, so "/metrics/../metrics" is 404 although it resolves to /metrics; a
  // query is not part of the path.
  const struct {
    const char* request_line;
    int status;
  } cases[] = {
      {"GET /metrics HTTP/1.1", 200},
      {"GET /metrics?name=x HTTP/1.1", 200},
      {"GET /metrics/ HTTP/1.1", 404},
      {"GET /metrics/anything HTTP/1.1", 404},
      {"GET /metrics/../metrics HTTP/1.1", 404},
      {"GET /metricsx HTTP/1.1", 404},
      {"GET / HTTP/1.1", 404},
      {"POST /metrics HTTP/1.1", 405},
      {"PUT /metrics HTTP/1.1", 405},
      {"DELETE /metrics HTTP/1.1", 405},
      {"HEAD /metrics HTTP/1.1", 405},
  };
  for (const auto& c : cases) {
    const auto response = Request(std::string(c.request_line) +
                                  "\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(response.status, c.status) << c.request_line;
    if (c.status == 200) {
      // The line breaks on both sides pin a whole sample line: 30 or a longer metric name would
      // not match.
      EXPECT_NE(response.body.find("\nvelasms_connections_open 3\n"),
                std::string::npos)
          << response.body;
    }
  }
}

TEST_F(EndpointTest, AMethodRefusalNamesGet) {
  const auto response =
      Request("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  EXPECT_NE(response.head.find("\r\nAllow: GET\r\n"), std::string::npos)
      << response.head;
}

TEST(Endpoint, ListensOnIpv6) {
  const DurationHistograms durations;
  const auto metrics = std::make_shared<ServiceMetrics>(
      [] { return RelaySnapshot{}; }, durations);
  const MetricsEndpoint endpoint("[::1]:0", metrics);
  const UniqueFd fd = testing::ConnectToLoopback(AF_INET6, endpoint.Port());
  ASSERT_TRUE(fd.Valid());
  ASSERT_TRUE(testing::SendAll(fd.Get(), "GET /metrics HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(testing::ReadToEnd(fd.Get()).starts_with("HTTP/1.1 200 OK"));
}

TEST(Endpoint, APortInUseFailsWithTheAddress) {
  const DurationHistograms durations;
  const auto metrics = std::make_shared<ServiceMetrics>(
      [] { return RelaySnapshot{}; }, durations);
  const MetricsEndpoint first("127.0.0.1:0", metrics);
  // The first endpoint still holds this port while the second tries to bind it.
  const std::string address = "127.0.0.1:" + std::to_string(first.Port());
  try {
    const MetricsEndpoint second(address, metrics);
    ADD_FAILURE() << "bound twice";
  } catch (const Exception& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "Could not serve metrics on " + address + ": "))
        << e.what();
  }
}

}  // namespace
}  // namespace vela::metrics
