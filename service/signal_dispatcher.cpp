#include "service/signal_dispatcher.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "service/service_state.h"

namespace vela::service {
namespace {

// Signals the kernel raises for a fault of the thread itself; blocking them
// would only turn a crash report into a silent kill.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                 SIGTRAP, SIGSYS, SIGABRT};

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number :
       {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP, SIGPWR}) {
    sigaddset(&set, signal_number);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
       ++signal_number) {
    if (ControlForSignal(signal_number)) sigaddset(&set, signal_number);
  }
  return set;
}

}  // namespace

void BlockSignals() {
  // An ignored signal is discarded even while blocked, and a shell starts
  // background jobs with SIGINT ignored: give the controls their default
  // action back so that sigwait sees them.
  const sigset_t controls = ControlSignals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&controls, signal_number) == 1) {
      signal(signal_number, SIG_DFL);
    }
  }
  sigset_t set;
  sigfillset(&set);
  for (int signal_number : kFaultSignals) sigdelset(&set, signal_number);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<int> ControlForSignal(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
    case SIGINT:
      return kControlStop;
    case SIGUSR1:
      return kControlPause;
    case SIGUSR2:
      return kControlContinue;
    case SIGHUP:
      return kControlInterrogate;
    case SIGPWR:
      return kControlShutdown;
    default:
      break;
  }
  const int n = signal_number - SIGRTMIN;
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX && n < 128) {
    return kFirstCustomControl + n;
  }
  return std::nullopt;
}

SignalDispatcher::SignalDispatcher(std::function<void(int)> post)
    : post_(std::move(post)), thread_([this] { Dispatch(); }) {}

SignalDispatcher::~SignalDispatcher() {
  stopping_ = true;
  // A signal sent to the thread itself ends its wait; a stop flag set
  // between its check and its wait is still seen, as the signal stays
  // pending for that thread.
  // SIGTERM is blocked there and taken by its sigwaitinfo: it ends no thread.
  // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void SignalDispatcher::Dispatch() {
  const sigset_t set = ControlSignals();
  while (!stopping_) {
    siginfo_t info;
    const int signal_number = sigwaitinfo(&set, &info);
    if (signal_number < 0 || stopping_) continue;
    if (const std::optional<int> code = ControlForSignal(signal_number)) {
      post_(*code);
    }
  }
}

}  // namespace vela::service
