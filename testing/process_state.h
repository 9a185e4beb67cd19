#pragma once

// What a test can see of this process and its system through /proc and the
// socket layer: the sockets and threads a component under test may leave
// behind, and whether IPv6 loopback exists. Any thread.

#include <cstddef>
#include <map>
#include <string>

namespace vela::testing {

// The process's sockets and event fds, by number, with what /proc names
// them: the descriptors a listener or a connection may leak.
std::map<int, std::string> OpenSockets();

// The threads of this process now.
size_t ThreadCount();

// Thread sanitizer starts a helper thread with the first thread created;
// starting one first keeps it out of a ThreadCount comparison. Call before
// counting the threads to compare with.
void StartSanitizerHelpers();

// Whether a socket can be bound to ::1 here.
bool HasIpv6Loopback();

}  // namespace vela::testing
