#pragma once

// The real service against the simulated SMS panel, both in the test's
// private network namespace: the panel runs inside the test process (so its
// script and its record are at hand), the service is the harness's copy of
// the executable with VELASMS_PANEL_HOST pointing at the panel.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "tests/service_harness.h"
#include "tools/panel_simulator.h"
#include "wire/wire.h"

namespace vela::testing {

// The relay reply for a failed request.
inline constexpr int32_t kFailed = wire::kFailedReply;

// One client connection to the service's port 818 in the namespace, for
// several requests in a row.
class RelayConnection {
 public:
  explicit RelayConnection(const NetworkNamespace& network);

  // Sends REQUEST and waits for its 4-byte reply; nullopt when the
  // connection ended first (or at the harness's deadline).
  std::optional<int32_t> Exchange(std::string_view request);
  // Waits until the service has closed the connection.
  bool WaitForClose();

 private:
  UniqueFd socket_;
};

// The envelopes the service posts for send_sms (as its handler calls it)
// and sms_deliver, in the simulated panel's operation namespace.
std::string SendSmsEnvelope(std::string_view username,
                            std::string_view password,
                            std::string_view sender_number,
                            std::string_view receiver_number,
                            std::string_view note);
std::string SmsDeliverEnvelope(std::string_view smsid, int32_t dargah);

// A started service (systemd mode, reported running) with the simulated
// panel in its namespace.
class PanelE2ETest : public ::testing::Test {
 protected:
  // Starts the panel and the service, whose environment gets
  // VELASMS_PANEL_HOST and ENVIRONMENT; OPEN_FILES, when not 0, is its
  // limit of open files.
  void StartService(
      const std::vector<std::pair<std::string, std::string>>& environment = {},
      rlim_t open_files = 0);
  // Stops a running service and expects a clean end: exit code 0 and no
  // sanitizer report on its stderr.
  void TearDown() override;
  // A new panel in the namespace on PORT (0: any), replacing the current one.
  void StartPanel(uint16_t port = 0);

  tools::PanelSimulator& Panel() { return *panel_; }
  uint16_t PanelPort() const { return panel_->Port(); }
  std::string PanelHost() const;  // "127.0.0.1:<port>"
  // The daily log's messages written after the service had started.
  std::vector<std::string> NewLogMessages() const;

  // The panel goes last, so the service has ended before it stops.
  std::unique_ptr<tools::PanelSimulator> panel_;
  ServiceHarness service_;
  size_t start_messages_ = 0;
};

}  // namespace vela::testing
