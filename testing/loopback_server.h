#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// For tests: an HTTP server on 127.0.0.1 that records every request exactly
// as its bytes arrived and answers with scripted raw responses.
namespace vela::testing {

struct RecordedRequest {
  int connection = 0;  // numbered from 1 in accept order
  std::string head;    // request line and headers, up to the blank line
  std::string body;
};

class LoopbackServer {
 public:
  // A response that is never sent: the connection waits until Stop().
  static constexpr const char* kHang = "";

  // Listens on an ephemeral port. Throws std::runtime_error on failure.
  LoopbackServer();
  ~LoopbackServer();  // Stop()

  // Queues raw responses, sent one per request in order; the last one is
  // repeated when they run out.
  void AddResponse(std::string raw);
  // A complete response with Content-Length.
  static std::string Response(int status, std::string_view reason,
                              std::string_view content_type,
                              std::string_view body);

  uint16_t Port() const { return port_; }
  std::string Url(std::string_view target) const;

  // Waits (up to kDeadline) until COUNT requests have arrived. Returns false
  // on time-out.
  bool WaitForRequests(size_t count);
  // Waits until connection NUMBER has been closed by the client.
  bool WaitForClosed(int number);
  std::vector<RecordedRequest> Requests();
  int Connections();

  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd, int number);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  // Guards everything below.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::string> responses_;
  size_t next_response_ = 0;
  std::vector<RecordedRequest> requests_;
  std::vector<int> client_fds_;
  std::vector<int> closed_;
  std::vector<std::thread> workers_;
  int connections_ = 0;
};

}  // namespace vela::testing
