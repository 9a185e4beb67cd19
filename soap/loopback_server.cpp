/*
 * Runs a small HTTP server on the loopback interface that records the requests it reads and
 * replies with raw responses queued beforehand. One thread accepts connections and starts a worker
 * for each, which reads, records and answers until the peer closes or the server stops. The mutex
 * guards the lists, counters and stop flag they share, and the condition variable wakes waiters on
 * a new request, a closed connection or a stop. Queue responses before the client sends: a worker
 * that finds none keeps its connection silent until Stop.
 */
#include "soap/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "base/ascii.h"
#include "base/error_text.h"

namespace vela::soap::testing {
namespace {

// Upper limit for the Wait methods, so that a test waiting for an event that does not come gets
// false and does not hang.
constexpr auto kWaitBound = std::chrono::seconds(20);

size_t ContentLength(const std::string& head) {
  const std::string lower = AsciiToLower(head);
  // The leading line break ties the match to the start of a header line, so a name such as
  // X-Content-Length is not taken for it. The search text is 17 characters long, hence the offset
  // below; std::stoul skips blanks and stops at the CR.
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

LoopbackServer::LoopbackServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port is still 0 from the initialisation, so bind picks a free one and getsockname reads it
  // back. The chain stops at the first failure, leaving errno as that call set it.
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    throw std::runtime_error(std::string("listen: ") + ErrorText(errno));
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() { Stop(); }

// Setting the flag under the lock keeps AcceptLoop from adding workers afterwards. The shutdowns
// end blocked recv and accept calls, and the notification wakes workers that withhold a reply. The
// joins run without the lock because workers need it to finish, and the acceptor goes first since
// it alone adds to workers_. A repeated call, such as the destructor's, returns early.
void LoopbackServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : client_fds_) shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  close(listen_fd_);
}

void LoopbackServer::AddResponse(std::string raw) {
  std::lock_guard lock(mutex_);
  responses_.push_back(std::move(raw));
}

std::string LoopbackServer::Response(int status, std::string_view reason,
                                     std::string_view content_type,
                                     std::string_view body) {
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " ";
  raw += reason;
  raw += "\r\n";
  if (!content_type.empty()) {
    raw += "Content-Type: ";
    raw += content_type;
    raw += "\r\n";
  }
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  raw += body;
  return raw;
}

std::string LoopbackServer::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // shut down by Stop()
    std::lock_guard lock(mutex_);
    // A connection accepted while Stop was running is closed here, since Stop has already gone
    // through client_fds_ and would not reach it.
    if (stopping_) {
      close(fd);
      return;
    }
    client_fds_.push_back(fd);
    const int number = ++connections_;
    workers_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

bool LoopbackServer::ReadRequest(int fd, std::string& buffer,
                                 RecordedRequest& request) {
  char chunk[65536];
  size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  // Keeps the CRLF of the last header line and drops the blank line. With head_end 100 and a body
  // of 5 bytes, the body starts at 104 and 109 bytes are erased; what follows stays in the buffer
  // for the next call.
  request.head = buffer.substr(0, head_end + 2);
  const size_t body_length = ContentLength(request.head);
  while (buffer.size() < head_end + 4 + body_length) {
    const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  request.body = buffer.substr(head_end + 4, body_length);
  buffer.erase(0, head_end + 4 + body_length);
  return true;
}

void LoopbackServer::Serve(int fd, int number) {
  std::string buffer;
  RecordedRequest request;
  request.connection = number;
  while (ReadRequest(fd, buffer, request)) {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    std::string response;
    if (!responses_.empty()) {
      // The last response is repeated: with two queued, three requests get the first, the second
      // and the second again.
      response = responses_[next_response_];
      if (next_response_ + 1 < responses_.size()) ++next_response_;
    }
    changed_.notify_all();
    // An empty response means silence, whether nothing was queued or an empty text was. The wait
    // releases the lock, so other connections go on.
    if (response.empty()) {
      changed_.wait(lock, [this] { return stopping_; });
      break;
    }
    // Sending without the lock keeps a slow client from blocking the others. MSG_NOSIGNAL turns a
    // closed peer into an error return where SIGPIPE would end the process.
    lock.unlock();
    if (send(fd, response.data(), response.size(), MSG_NOSIGNAL) < 0) break;
  }
  std::lock_guard lock(mutex_);
  closed_.push_back(number);
  // Removed and closed under one lock, so Stop cannot shut down a descriptor number that has since
  // been reused.
  client_fds_.erase(std::find(client_fds_.begin(), client_fds_.end(), fd));
  close(fd);
  changed_.notify_all();
}

bool LoopbackServer::WaitForRequests(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitBound,
                           [&] { return requests_.size() >= count; });
}

bool LoopbackServer::WaitForClosed(int number) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitBound, [&] {
    return std::find(closed_.begin(), closed_.end(), number) != closed_.end();
  });
}

std::vector<RecordedRequest> LoopbackServer::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LoopbackServer::Connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

}  // namespace vela::soap::testing
