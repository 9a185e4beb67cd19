#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A small HTTP/1.1 server for the SMS panel simulator. It keeps what a test
// needs to see (the request exactly as received, headers in their order) and
// writes every response, status line, headers and body, with one send on a
// TCP_NODELAY socket, so a kept-alive client never waits for a delayed ACK.
namespace vela::tools {

struct HttpRequest {
  uint64_t connection = 0;  // numbers the connections from 1 in accept order
  std::string raw;          // request line, headers and body as received
  std::string method;
  std::string target;  // as on the wire, nothing decoded
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;

  // The value of the first header named NAME (letter case ignored), or
  // nullptr.
  const std::string* Header(std::string_view name) const;
};

// Splits RAW (a complete request: head, blank line, body) into its parts.
// Nothing when the head is not a valid HTTP/1.x request head. The
// connection number stays 0.
std::optional<HttpRequest> ParseHttpRequest(std::string raw);

struct HttpResponse {
  int status = 200;
  std::string content_type;  // no Content-Type header when empty
  std::string body;
  // Further headers, written after Content-Type in this order.
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::chrono::milliseconds delay{0};  // waited before the answer is sent
  bool close_after = false;            // end the connection after sending
  bool drop = false;  // close the connection without answering anything
  // The body as one chunk of Transfer-Encoding chunked, no Content-Length.
  bool chunked = false;
  // Not empty: after the body (chunked), this chunk again and again until
  // the client goes away or the server stops; the answer never ends.
  std::string endless = {};
  // Above 0: the answer leaves in pieces of kDripBytes, this pause between.
  std::chrono::milliseconds drip{0};
  // Set: only this many bytes of the answer are sent, then the connection
  // is reset (RST, not FIN).
  std::optional<size_t> reset_after = {};
};

// The size of one piece of a dripped answer.
inline constexpr size_t kDripBytes = 16;

// Listens on ADDRESS:PORT and serves each connection on a thread of its
// own. Idle threads wait in accept() themselves; the one that takes a
// connection serves it, and when no idle thread is left a new one is started,
// so the pool grows with the number of open connections and threads are
// reused. HANDLER is called on those threads, concurrently.
class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // ADDRESS is a numeric IPv4 or IPv6 address; PORT 0 picks a free port.
  // Throws vela::Exception when the socket cannot be set up.
  HttpServer(std::string_view address, uint16_t port, Handler handler);
  ~HttpServer();  // Stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t Port() const { return port_; }

  // Stops accepting, ends every connection (a delayed answer is abandoned)
  // and waits for every thread. Idempotent; not from a handler.
  void Stop();

 private:
  void WorkerLoop();
  void StartWorker();
  void Serve(int fd, uint64_t connection);
  std::optional<HttpRequest> ReadRequest(int fd, std::string& buffer,
                                         uint64_t connection);
  bool WaitDelay(std::chrono::milliseconds delay);
  // Sends RESPONSE as its fields say; false when the connection must end.
  bool SendResponse(int fd, const HttpResponse& response, bool close);
  void CloseConnection(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;

  // Guards everything below: the stop flag, the open connections (so Stop()
  // can shut them down), the connection count and the worker threads.
  std::mutex mutex_;
  std::condition_variable stop_requested_;  // wakes delayed answers
  bool stopping_ = false;
  bool stopped_ = false;
  std::set<int> open_fds_;
  uint64_t connections_ = 0;
  size_t idle_workers_ = 0;  // threads in or on their way to accept()
  std::vector<std::thread> workers_;
};

}  // namespace vela::tools
