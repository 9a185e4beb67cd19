#include "metrics/endpoint.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "CivetServer.h"
#include "base/exception.h"
#include "prometheus/exposer.h"

namespace vela::metrics {
namespace {

constexpr char kPath[] = "/metrics";

// Server threads: a scraper or two, and room for a health check while a
// slow client holds one.
constexpr char kThreads[] = "4";
// How long a request may take to arrive, so that a client that sends
// slowly holds a thread for no longer.
constexpr char kRequestTimeoutMs[] = "5000";

void Refuse(mg_connection* connection, int status, const char* reason,
            const char* extra_header) {
  mg_printf(connection,
            "HTTP/1.1 %d %s\r\n%sContent-Type: text/plain\r\n"
            "Content-Length: %zu\r\nConnection: close\r\n\r\n%s\n",
            status, reason, extra_header, std::strlen(reason) + 1, reason);
}

// Runs before the library's routing, which would also pass /metrics/<any>
// to the /metrics handler. A return above 0 is the status of a request
// answered here.
int CheckRequest(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  const char* path = request->local_uri_raw;
  if (path == nullptr || std::strcmp(path, kPath) != 0) {
    Refuse(connection, 404, "Not Found", "");
    return 404;
  }
  if (std::strcmp(request->request_method, "GET") != 0) {
    Refuse(connection, 405, "Method Not Allowed", "Allow: GET\r\n");
    return 405;
  }
  return 0;
}

}  // namespace

struct MetricsEndpoint::Server {
  CivetCallbacks callbacks;  // read by the server while it runs
  std::unique_ptr<prometheus::Exposer> exposer;
};

MetricsEndpoint::MetricsEndpoint(
    const std::string& address,
    const std::weak_ptr<prometheus::Collectable>& collectable)
    : server_(std::make_unique<Server>()) {
  server_->callbacks.begin_request = CheckRequest;
  try {
    server_->exposer = std::make_unique<prometheus::Exposer>(
        std::vector<std::string>{"listening_ports", address, "num_threads",
                                 kThreads, "request_timeout_ms",
                                 kRequestTimeoutMs, "enable_keep_alive", "no"},
        &server_->callbacks);
  } catch (const CivetException& e) {
    throw Exception("Could not serve metrics on " + address + ": " + e.what());
  }
  server_->exposer->RegisterCollectable(collectable, kPath);
}

MetricsEndpoint::~MetricsEndpoint() = default;

uint16_t MetricsEndpoint::Port() const {
  const std::vector<int> ports = server_->exposer->GetListeningPorts();
  return ports.empty() ? 0 : static_cast<uint16_t>(ports.front());
}

}  // namespace vela::metrics
