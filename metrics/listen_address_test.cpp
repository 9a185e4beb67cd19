#include "metrics/listen_address.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace vela::metrics {
namespace {

TEST(ListenAddress, TakesNumericAddressesWithAPort) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"127.0.0.1:9818", true},
      {"0.0.0.0:1", true},
      {"[::1]:9818", true},
      {"[::]:65535", true},
      {"[fe80::1%lo]:9818", false},  // no zone ids
      {"::1:9818", false},           // IPv6 without brackets
      {"localhost:9818", false},     // no names
      {"127.0.0.1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:09818", false},
      {"127.0.0.1:98x", false},
      {"127.0.0.1:+98", false},
      {"[]:9818", false},
      {":9818", false},
      {"9818", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseListenAddress(c.text).has_value(), c.valid) << c.text;
  }
  EXPECT_EQ(ParseListenAddress("[::1]:9818"), "[::1]:9818");
}

TEST(ListenAddress, UnsetOrEmptyIsNoEndpointAndABadValueWarns) {
  std::map<std::string, std::string> env;
  const auto getenv = [&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  std::ostringstream warnings;
  EXPECT_FALSE(LoadMetricsListen(getenv, warnings));
  env["VELASMS_METRICS_LISTEN"] = "";
  EXPECT_FALSE(LoadMetricsListen(getenv, warnings));
  EXPECT_EQ(warnings.str(), "");

  env["VELASMS_METRICS_LISTEN"] = "localhost:9818";
  EXPECT_FALSE(LoadMetricsListen(getenv, warnings));
  EXPECT_EQ(warnings.str(),
            "VELASMS_METRICS_LISTEN 'localhost:9818' is not ADDRESS:PORT (an "
            "IPv4 address, or an IPv6 one in brackets); serving no metrics\n");

  env["VELASMS_METRICS_LISTEN"] = "127.0.0.1:9818";
  EXPECT_EQ(LoadMetricsListen(getenv, warnings), "127.0.0.1:9818");
}

}  // namespace
}  // namespace vela::metrics
