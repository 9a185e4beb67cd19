#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "prometheus/collectable.h"

namespace vela::metrics {

// The HTTP endpoint of the metrics: GET /metrics, exactly that path (a
// query aside), answers with COLLECTABLE's families in the Prometheus text
// format; any other path is 404 and any other method on it 405. A few server
// threads of its own serve it; a request must arrive whole within a few
// seconds, and a request head beyond the server's limit is refused.
class MetricsEndpoint {
 public:
  // Listens on ADDRESS ("127.0.0.1:9818", "[::1]:9818"; port 0 picks a free
  // one). Throws vela::Exception "Could not serve metrics on <address>:
  // <reason>" when it cannot. COLLECTABLE is collected on the server's
  // threads while it still exists.
  MetricsEndpoint(const std::string& address,
                  const std::weak_ptr<prometheus::Collectable>& collectable);
  // Stops the server: returns once its threads have ended.
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // The port listened on.
  uint16_t Port() const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace vela::metrics
