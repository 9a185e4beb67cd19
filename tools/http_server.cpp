/*
 * Serves HTTP/1.x connections with blocking sockets and a growing set of threads, each of which
 * accepts for itself and stays with its connection until that ends. Serve loops over reading a
 * request, calling the handler and sending the answer; bytes received beyond one request wait in a
 * buffer for the next. The free functions parse heads, build answers and wrap socket calls without
 * shared state. The stop flags, open descriptors and worker counts are shared under one mutex, and
 * Stop() uses them to wake blocked threads before it joins them.
 */
#include "tools/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/ascii.h"
#include "base/error_text.h"
#include "base/exception.h"

namespace vela::tools {
namespace {

constexpr size_t kMaxHeadBytes = 1 << 20;
// 67108864 bytes. BodyLength refuses a longer announced body, which ReadRequest then answers with
// 400.
constexpr size_t kMaxBodyBytes = 64 << 20;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw Exception(what + ": " + ErrorText(errno));
}

// The request line and the header lines of HEAD (without the blank line
// that ends it), or nothing when they are not a valid HTTP/1.x head.
std::optional<HttpRequest> ParseHead(std::string_view head) {
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // Splitting at the first and last space lets the target contain spaces: "GET /a b HTTP/1.1"
  // gives "/a b". With a single space both positions are equal and the line is refused.
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  HttpRequest request;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, last - first - 1);
  request.version = line.substr(last + 1);
  if (request.method.empty() || request.target.empty() ||
      !request.version.starts_with("HTTP/1.")) {
    return std::nullopt;
  }
  // line_end is npos once the last line is done, and from the start when the head has no header
  // lines.
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end == std::string_view::npos
                                  ? std::string_view::npos
                                  : line_end - start);
    size_t colon = line.find(':');
    // A colon must have been found before line[0] is read, so the line is not empty there. A
    // leading blank marks a folded continuation line, which is refused, as is an empty name.
    if (colon == 0 || colon == std::string_view::npos || line[0] == ' ' ||
        line[0] == '\t') {
      return std::nullopt;
    }
    request.headers.emplace_back(line.substr(0, colon),
                                 TrimBlanks(line.substr(colon + 1)));
  }
  return request;
}

// The body length a request head announces; nothing when it cannot be read.
std::optional<size_t> BodyLength(const HttpRequest& request) {
  // Encoded request bodies are not decoded here. Taking one for an empty body would make its bytes
  // look like the next request.
  if (request.Header("Transfer-Encoding") != nullptr) return std::nullopt;
  const std::string* value = request.Header("Content-Length");
  if (value == nullptr) return 0;
  // Twelve digits reach at most 999999999999, which a 64-bit size_t holds, so the sum below cannot
  // wrap before it is compared with the limit.
  if (value->empty() || value->size() > 12) return std::nullopt;
  size_t length = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  if (length > kMaxBodyBytes) return std::nullopt;
  return length;
}

// HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless it asks
// for close.
bool WantsClose(const HttpRequest& request) {
  const std::string* connection = request.Header("Connection");
  if (request.version == "HTTP/1.0") {
    return connection == nullptr ||
           !EqualsIgnoreCase(*connection, "keep-alive");
  }
  return connection != nullptr && EqualsIgnoreCase(*connection, "close");
}

std::string_view Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The size is in hexadecimal: 26 bytes are announced as "1a". DATA must not be empty, because a
// chunk of size 0 ends the body; the callers see to that.
void AppendChunk(std::string& out, std::string_view data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  out += size;
  out += data;
  out += "\r\n";
}

bool IsChunked(const HttpResponse& response) {
  return response.chunked || !response.endless.empty();
}

std::string Serialize(const HttpResponse& response, bool close) {
  std::string out;
  out.reserve(response.body.size() + 128);
  out += "HTTP/1.1 " + std::to_string(response.status) + " ";
  out += Reason(response.status);
  out += "\r\n";
  if (!response.content_type.empty()) {
    out += "Content-Type: " + response.content_type + "\r\n";
  }
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (IsChunked(response)) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!IsChunked(response)) {
    out += response.body;
    return out;
  }
  if (!response.body.empty()) AppendChunk(out, response.body);
  // An endless answer goes without the final empty chunk, so the client keeps expecting the pieces
  // that SendResponse adds.
  if (response.endless.empty()) out += "0\r\n\r\n";
  return out;
}

// Makes the coming close() send RST instead of FIN.
void ResetOnClose(int fd) {
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// send() may take only part of the bytes, so the view shrinks until nothing is left. MSG_NOSIGNAL
// turns a vanished client into an error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Appends what the socket has to BUFFER; false at the end of the stream.
bool ReceiveMore(int fd, std::string& buffer) {
  char chunk[16384];
  for (;;) {
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // A receive error counts as the end of the stream.
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
    return true;
  }
}

void SetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

struct Listener {
  int fd;
  uint16_t port;  // the one bound, when 0 was asked for
};

Listener OpenListener(std::string_view address, uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string host(address);
  int rc =
      getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    throw Exception("Not a numeric address: " + host + " (" + gai_strerror(rc) +
                    ")");
  }
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(found);
    ThrowErrno("socket");
  }
  int on = 1;
  // Lets a restarted server bind its port again while old connections still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  SetNoDelay(fd);
  bool ok = bind(fd, found->ai_addr, found->ai_addrlen) == 0 &&
            listen(fd, SOMAXCONN) == 0;
  freeaddrinfo(found);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (!ok || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length)) {
    // close() may change errno, and the message has to name the original failure.
    int saved = errno;
    close(fd);
    errno = saved;
    ThrowErrno("Cannot listen on " + host + ":" + std::to_string(port));
  }
  return {fd, ntohs(local.ss_family == AF_INET6
                        ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&local)->sin_port)};
}

}  // namespace

const std::string* HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

std::optional<HttpRequest> ParseHttpRequest(std::string raw) {
  size_t head_end = raw.find(kHeadEnd);
  if (head_end == std::string::npos) return std::nullopt;
  std::optional<HttpRequest> request =
      ParseHead(std::string_view(raw).substr(0, head_end));
  if (!request) return std::nullopt;
  // Everything after the blank line becomes the body, whatever Content-Length says. It has to be
  // copied out before raw is moved from; the parsed fields are copies already.
  request->body = raw.substr(head_end + kHeadEnd.size());
  request->raw = std::move(raw);
  return request;
}

HttpServer::HttpServer(std::string_view address, uint16_t port, Handler handler)
    : handler_(std::move(handler)) {
  const Listener listener = OpenListener(address, port);
  listen_fd_ = listener.fd;
  port_ = listener.port;
  // StartWorker needs the mutex held. The new thread can already accept a connection, but it waits
  // for the lock before it touches the shared state.
  std::lock_guard lock(mutex_);
  StartWorker();
}

HttpServer::~HttpServer() { Stop(); }

// The flags are set under the lock before anything is woken, so a woken thread sees them. Joining
// happens without the lock, because workers need it to finish. The listening descriptor is closed
// last, when no thread can call accept4() on its number any more.
void HttpServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = stopping_ = true;
    // Wakes every thread blocked in accept(), which then fails.
    shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    stop_requested_.notify_all();
  }
  // No worker starts once stopping_ is set.
  for (std::thread& worker : workers_) worker.join();
  close(listen_fd_);
}

// Called with mutex_ held.
void HttpServer::StartWorker() {
  // Counted before the thread runs, so a connection taken in the meantime does not start a
  // needless extra one.
  ++idle_workers_;
  workers_.emplace_back([this] { WorkerLoop(); });
}

void HttpServer::WorkerLoop() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Saved at once, since taking the lock below could change errno.
    int error = errno;
    uint64_t connection = 0;
    {
      std::lock_guard lock(mutex_);
      // A connection accepted while Stop() was at work is not in open_fds_, so Stop() could not
      // shut it down; it is closed here.
      if (stopping_) {
        if (fd >= 0) close(fd);
        return;
      }
      if (fd >= 0) {
        open_fds_.insert(fd);
        connection = ++connections_;
        // Whoever takes the last idle place starts a replacement before serving: with one idle
        // worker the count goes from 1 to 0, and StartWorker brings it back to 1. Without this, a
        // long connection would keep others from being accepted.
        if (--idle_workers_ == 0) StartWorker();
      }
    }
    if (fd < 0) {
      // Out of descriptors: give the open connections a moment to end.
      if (error == EMFILE || error == ENFILE) poll(nullptr, 0, 10);
      continue;
    }
    SetNoDelay(fd);
    Serve(fd, connection);
    std::lock_guard lock(mutex_);
    ++idle_workers_;
  }
}

void HttpServer::Serve(int fd, uint64_t connection) {
  // Lives as long as the connection, so pipelined requests are not lost between rounds.
  std::string buffer;
  for (;;) {
    const std::optional<HttpRequest> request =
        ReadRequest(fd, buffer, connection);
    if (!request) break;
    HttpResponse response = handler_(*request);
    if (response.drop) break;
    if (response.delay.count() > 0 && !WaitDelay(response.delay)) break;
    bool close = response.close_after || WantsClose(*request);
    if (!SendResponse(fd, response, close) || close) break;
  }
  CloseConnection(fd);
}

// Reads one whole request from FD, keeping bytes of a following request in
// BUFFER. Nothing when the connection ended or sent something unreadable
// (which is answered with 400 first).
std::optional<HttpRequest> HttpServer::ReadRequest(int fd, std::string& buffer,
                                                   uint64_t connection) {
  size_t head_end;
  while ((head_end = buffer.find(kHeadEnd)) == std::string::npos) {
    // The size is tested before each receive, so the buffer can pass the limit by up to one read
    // of 16384 bytes.
    if (buffer.size() > kMaxHeadBytes || !ReceiveMore(fd, buffer)) {
      return std::nullopt;
    }
  }
  std::optional<HttpRequest> request =
      ParseHead(std::string_view(buffer).substr(0, head_end));
  // A bad head and a bad length both leave this empty and share the 400 below.
  const std::optional<size_t> body_length =
      request ? BodyLength(*request) : std::nullopt;
  if (!body_length) {
    HttpResponse bad{400, "text/plain", "unreadable request\n"};
    SendAll(fd, Serialize(bad, true));
    return std::nullopt;
  }
  // A head of 50 bytes, the 4 of the blank line and a body of 10 make 64. Bytes beyond that stay
  // in the buffer for the next call.
  size_t total = head_end + kHeadEnd.size() + *body_length;
  while (buffer.size() < total) {
    if (!ReceiveMore(fd, buffer)) return std::nullopt;
  }
  request->connection = connection;
  request->raw = buffer.substr(0, total);
  request->body = buffer.substr(head_end + kHeadEnd.size(), *body_length);
  buffer.erase(0, total);
  return request;
}

bool HttpServer::SendResponse(int fd, const HttpResponse& response,
                              bool close) {
  std::string bytes = Serialize(response, close);
  // The count includes the status line and headers. With 0 nothing is sent; a count at or above
  // the full size sends everything, and the reset still follows.
  if (response.reset_after && *response.reset_after < bytes.size()) {
    bytes.resize(*response.reset_after);
  }
  if (response.drip.count() > 0) {
    // An answer of 40 bytes leaves as 16, 16 and 8, with a pause before the second and third
    // piece.
    for (size_t at = 0; at < bytes.size(); at += kDripBytes) {
      if (at > 0 && !WaitDelay(response.drip)) return false;
      if (!SendAll(fd, std::string_view(bytes).substr(at, kDripBytes))) {
        return false;
      }
    }
  } else if (!SendAll(fd, bytes)) {
    return false;
  }
  if (response.reset_after) {
    ResetOnClose(fd);
    return false;
  }
  if (response.endless.empty()) return true;
  // Pieces of about 64 KiB, so the endless answer costs little CPU; it ends
  // when a send fails (the client went away) or at Stop().
  std::string piece;
  while (piece.size() < 65536) AppendChunk(piece, response.endless);
  // A wait of zero only looks at the stop flag, so each round notices Stop() even while the client
  // keeps reading.
  while (WaitDelay(std::chrono::milliseconds(0)) && SendAll(fd, piece)) {
  }
  return false;
}

// True when DELAY has run out, false when the server is stopping. wait_for returns the predicate's
// value, hence the negation, and it releases the mutex while it sleeps, so other workers carry on.
bool HttpServer::WaitDelay(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stop_requested_.wait_for(lock, delay, [this] { return stopping_; });
}

void HttpServer::CloseConnection(int fd) {
  // Under the lock, so Stop() never shuts down a reused descriptor number.
  std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  close(fd);
}

}  // namespace vela::tools
