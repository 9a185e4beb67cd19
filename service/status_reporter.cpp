#include "service/status_reporter.h"

#include <ostream>

namespace vela::service {
namespace {

class NotifyStatusReporter final : public StatusReporter {
 public:
  explicit NotifyStatusReporter(std::unique_ptr<DatagramSender> socket)
      : socket_(std::move(socket)) {}

  void Report(ServiceState state) override {
    const bool first_running = state == ServiceState::kRunning && !ready_sent_;
    ready_sent_ = ready_sent_ || first_running;
    socket_->Send(NotifyMessage(state, first_running));
  }

 private:
  std::unique_ptr<DatagramSender> socket_;
  bool ready_sent_ = false;
};

class ConsoleStatusReporter final : public StatusReporter {
 public:
  ConsoleStatusReporter(std::string name, std::ostream& err)
      : name_(std::move(name)), err_(err) {}

  void Report(ServiceState state) override {
    std::string line = name_;
    line.append(": ").append(StateText(state)).append("\n");
    err_.write(line.data(), static_cast<std::streamsize>(line.size()));
    err_.flush();
  }

 private:
  std::string name_;
  std::ostream& err_;
};

}  // namespace

std::string NotifyMessage(ServiceState state, bool first_running) {
  std::string message = "STATUS=";
  message.append(StateText(state));
  if (first_running) message.append("\nREADY=1");
  if (state == ServiceState::kStopPending) message.append("\nSTOPPING=1");
  return message;
}

std::unique_ptr<StatusReporter> MakeNotifyStatusReporter(
    std::unique_ptr<DatagramSender> socket) {
  return std::make_unique<NotifyStatusReporter>(std::move(socket));
}

std::unique_ptr<StatusReporter> MakeConsoleStatusReporter(std::string name,
                                                          std::ostream& err) {
  return std::make_unique<ConsoleStatusReporter>(std::move(name), err);
}

}  // namespace vela::service
