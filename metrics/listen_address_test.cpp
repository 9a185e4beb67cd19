/*
 * Runs ParseListenAddress over a table of accepted and refused texts, comparing just whether a
 * value came back, then checks the returned text itself for one bracketed IPv6 address.
 */
#include "metrics/listen_address.h"

#include <gtest/gtest.h>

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
  // An empty optional never equals a string, so a refusal fails here too; the brackets must
  // survive in the result.
  EXPECT_EQ(ParseListenAddress("[::1]:9818"), "[::1]:9818");
}

}  // namespace
}  // namespace vela::metrics
