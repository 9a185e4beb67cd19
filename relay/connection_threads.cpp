#include "relay/connection_threads.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace vela::relay {
namespace {

// Enough for the request cycle and a SOAP exchange; 10,000 connections then
// reserve 2.5 GiB of address space, of which only touched pages cost memory.
constexpr size_t kConnectionStackSize = size_t{256} * 1024;
// What StartThread returns when the pool had no stack; thread errors are
// positive.
constexpr int kNoStack = -1;

// Bounds every send on FD: a client that does not read its replies makes
// the send fail after TIMEOUT instead of blocking for ever.
void SetSendTimeout(int fd, std::chrono::milliseconds timeout) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timeval value{
      static_cast<time_t>(seconds.count()),
      static_cast<suseconds_t>(
          std::chrono::microseconds(timeout - seconds).count())};
  // Cannot fail on a socket just accepted; a failure would leave the send
  // unbounded, as it was before the setting.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

}  // namespace

ConnectionThreads::ConnectionThreads(ExecuteHandler on_execute)
    : on_execute_(std::move(on_execute)), stacks_(kConnectionStackSize) {}

ConnectionThreads::~ConnectionThreads() { StopAll(); }

void ConnectionThreads::SetReplyTimeout(std::chrono::milliseconds timeout) {
  reply_timeout_ = timeout;
}

void ConnectionThreads::SetDroppedHandler(DroppedHandler on_dropped) {
  on_dropped_ = std::move(on_dropped);
}

size_t ConnectionThreads::Count() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void ConnectionThreads::Dropped(const char* what, int error) const {
  if (on_dropped_) {
    on_dropped_(std::string(what) + ": " +
                std::system_category().message(error));
  }
}

void ConnectionThreads::Start(UniqueFd connection) {
  if (reply_timeout_.count() > 0) {
    SetSendTimeout(connection.Get(), reply_timeout_);
  }
  // Each way out below that starts no thread closes the connection at once
  // and says why.
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0) {
    connection.Reset();
    Dropped("No thread attributes for a connection", error);
    return;
  }
  const int error = StartThread(std::move(connection), attributes);
  ::pthread_attr_destroy(&attributes);
  // Outside the lock: the handler may take its time.
  if (error == kNoStack) {
    Dropped("No stack for a connection's thread", ENOMEM);
  } else if (error != 0) {
    Dropped("No thread for a connection", error);
  }
}

// Returns 0, kNoStack or the error of pthread_create; on failure FD is
// closed before it returns, so the client sees its connection closed first.
int ConnectionThreads::StartThread(UniqueFd fd, pthread_attr_t& attributes) {
  // Held until the thread id is stored, which the thread reads at its end.
  std::lock_guard lock(mutex_);
  void* stack = stacks_.Take();
  if (stack == nullptr) {
    fd.Reset();
    return kNoStack;
  }
  ::pthread_attr_setstack(&attributes, stack, stacks_.StackSize());
  Slot& slot = connections_.emplace_back();
  slot.fd = std::move(fd);
  slot.self = std::prev(connections_.end());
  slot.owner = this;
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attributes, &ThreadMain, &slot);
  if (error == 0) {
    slot.thread = {thread, stack};
    started_.fetch_add(1, std::memory_order_relaxed);
  } else {
    connections_.erase(slot.self);
    stacks_.Give(stack, false);
  }
  return error;
}

void* ConnectionThreads::ThreadMain(void* slot) {
  auto& self = *static_cast<Slot*>(slot);
  self.owner->Serve(self);
  self.owner->Finish(self);
  return nullptr;
}

void ConnectionThreads::Serve(Slot& slot) noexcept {
  try {
    Connection connection(slot.fd.Get(), &slot.gate);
    while (on_execute_(connection)) {
    }
  } catch (...) {
    // Whatever leaves a request cycle ends just this connection, silently.
  }
}

void ConnectionThreads::Finish(Slot& slot) {
  std::optional<Ended> previous;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::shutdown(slot.fd.Get(), SHUT_RDWR);
      finished_.push_back(slot.thread);
      thread_finished_.notify_one();
      return;
    }
    previous = std::exchange(last_finished_, slot.thread);
    connections_.erase(slot.self);  // closes the socket
  }
  if (!previous) return;
  // While serving, each ending thread joins the one that ended before it,
  // so at most one ended thread waits to be joined.
  ::pthread_join(previous->thread, nullptr);
  std::lock_guard lock(mutex_);
  stacks_.Give(previous->stack, true);
}

void ConnectionThreads::StopAll() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // No thread erases its slot now, and no Start adds one, so connections_ is
  // this thread's until CloseStopped, and the sockets stay open (and their
  // numbers unused by anything else) until they are closed there.
  // Every gate closes before any socket is shut down: once a client can
  // see the stop, no connection starts another handler call. One inside a
  // call writes its reply first and then shuts itself down.
  std::vector<int> idle;
  idle.reserve(connections_.size());
  for (Slot& slot : connections_) {
    if (slot.gate.Close()) idle.push_back(slot.fd.Get());
  }
  for (const int fd : idle) ::shutdown(fd, SHUT_RDWR);
  JoinStopped(connections_.size());
  CloseStopped();
}

// Joins ended threads in batches as they come; a chain in which each thread
// joins the one before it would end them one after another.
void ConnectionThreads::JoinStopped(size_t count) {
  std::unique_lock lock(mutex_);
  while (count > 0) {
    thread_finished_.wait(lock, [this] { return !finished_.empty(); });
    const std::vector<Ended> batch = std::exchange(finished_, {});
    lock.unlock();
    for (const Ended& ended : batch) ::pthread_join(ended.thread, nullptr);
    count -= batch.size();
    lock.lock();
    // All are unmapped together at the end.
    for (const Ended& ended : batch) stacks_.Give(ended.stack, false);
  }
}

// Once every thread of connections_ has been joined.
void ConnectionThreads::CloseStopped() {
  std::unique_lock lock(mutex_);
  std::list<Slot> stopped = std::exchange(connections_, {});
  const std::optional<Ended> last = std::exchange(last_finished_, {});
  lock.unlock();
  // Outside the lock, which Count takes meanwhile.
  stopped.clear();
  // The thread that ended last before the stop, joined by no one yet; it
  // may still be joining the one before it.
  if (last) ::pthread_join(last->thread, nullptr);
  lock.lock();
  if (last) stacks_.Give(last->stack, false);
  stacks_.ReleaseAll();
  stopping_ = false;
}

}  // namespace vela::relay
