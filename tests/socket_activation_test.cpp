// The service under socket activation, seen from outside: the test plays
// the service manager that holds port 818 (one dual-stack socket, as a
// socket unit with BindIPv6Only=both opens it) and passes it in.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/service_harness.h"

namespace vela::testing {
namespace {

// A listening socket on [::]:818 in the namespace that takes IPv4 too.
UniqueFd DualStackPort818(const ServiceHarness& service) {
  UniqueFd s = service.Namespace().Socket(AF_INET6, SOCK_STREAM);
  const int off = 0;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(818);
  address.sin6_addr = in6addr_any;
  if (setsockopt(s.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      bind(s.Get(), reinterpret_cast<const sockaddr*>(&address),
           sizeof address) != 0 ||
      listen(s.Get(), 16) != 0) {
    ADD_FAILURE() << "listening on [::]:818: " << std::strerror(errno);
  }
  return s;
}

// The port is taken by the "manager", so a service that bound its own
// could not start; the one that takes the passed socket needs no right to
// bind at all.
TEST(SocketActivation, ServesThePassedSocketAndLeavesItListening) {
  for (const bool without_bind_capability : {false, true}) {
    SCOPED_TRACE(without_bind_capability ? "without CAP_NET_BIND_SERVICE"
                                         : "as root");
    ServiceHarness service;
    const UniqueFd port = DualStackPort818(service);
    service.Start({.without_bind_capability = without_bind_capability,
                   .passed_socket = port.Get()});
    ASSERT_TRUE(service.WaitForStatus("running")) << service.Stderr();
    ASSERT_TRUE(service.WaitForLog("Service Execute"));
    // An IPv4 client on the one IPv6 socket; no panel: the failure reply.
    EXPECT_EQ(service.RelayRequest(DeliverStateRequest(7, 5)), -100);

    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitForExit(), 0) << service.Stderr();
    EXPECT_EQ(service.LogMessages().back(), "Service Stop");
    // Still listening: a connection made now waits in the queue for the
    // next instance instead of being refused.
    EXPECT_TRUE(service.RelayListening());
  }
}

// An activation that found the passed socket once finds it again; a stop
// in between closed only the service's own copy.
TEST(SocketActivation, ASecondRunOnTheSameSocketServesTheQueuedClient) {
  ServiceHarness service;
  const UniqueFd port = DualStackPort818(service);
  service.Start({.passed_socket = port.Get()});
  ASSERT_TRUE(service.WaitForStatus("running")) << service.Stderr();
  service.Signal(SIGTERM);
  ASSERT_EQ(service.WaitForExit(), 0);

  // Connected while no instance runs; its request is sent before the next
  // one starts and answered by it.
  const UniqueFd early = service.ConnectToRelay();
  ASSERT_TRUE(early.Valid());
  ASSERT_TRUE(SendAll(early.Get(), DeliverStateRequest(7, 5)));
  service.Start({.passed_socket = port.Get()});
  ASSERT_TRUE(service.WaitForStatus("running")) << service.Stderr();
  EXPECT_EQ(ReadUpTo(early.Get(), 4), ReplyBytes(-100));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(), 0);
}

}  // namespace
}  // namespace vela::testing
