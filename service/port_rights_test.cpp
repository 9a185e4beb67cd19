/*
 * Checks the port decision on made-up /proc texts, so the result does not depend on the rights of
 * the test run. Port 818 is tried with the limit at 818, where it is free, and at 819, where it
 * needs the capability.
 */
#include "service/port_rights.h"

#include <gtest/gtest.h>

namespace vela::service {
namespace {

TEST(PortRights, LowPortsNeedTheBindCapability) {
  const std::string root = "Name:\tx\nCapInh:\t0\nCapEff:\t000001ffffffffff\n";
  const std::string plain =
      "Name:\tx\nCapEff:\t0000000000000000\nCapBnd:\t1ff\n";
  // Hexadecimal 400 sets bit 10 alone, which has to be enough.
  const std::string only_bind = "CapEff:\t0000000000000400\n";
  const struct {
    const std::string& status;
    const char* start;
    bool may;
  } cases[] = {
      {root, "1024\n", true},
      {plain, "1024\n", false},
      {only_bind, "1024\n", true},
      {plain, "818\n", true},
      {plain, "819\n", false},
      {plain, "", false},
      {root, "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayBindPort(818, c.status, c.start), c.may)
        << c.status << "/" << c.start;
  }
  EXPECT_TRUE(MayBindPort(2000, plain, "1024"));
}

}  // namespace
}  // namespace vela::service
