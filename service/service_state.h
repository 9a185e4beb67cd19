#pragma once

#include <string_view>

namespace vela::service {

// The service's state as the service manager sees it.
enum class ServiceState {
  kStopped,
  kStartPending,
  kStopPending,
  kRunning,
  kContinuePending,
  kPausePending,
  kPaused,
};

// The state in words, as status reports carry it: "start pending", "running".
std::string_view StateText(ServiceState state);

// Control requests handed to the service thread.
inline constexpr int kControlStop = 1;
inline constexpr int kControlPause = 2;
inline constexpr int kControlContinue = 3;
inline constexpr int kControlInterrogate = 4;
inline constexpr int kControlShutdown = 5;
// Custom controls are kFirstCustomControl + n.
inline constexpr int kFirstCustomControl = 128;

}  // namespace vela::service
