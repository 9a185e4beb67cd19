/*
 * Keeps in memory what the service framework sends out, for a test to read back. The event log and
 * the status reporter guard their lists with a mutex and return copies, so a test can look while
 * other threads report. The datagram sender has no lock and appends straight to a vector of the
 * test.
 */
#pragma once

// Fakes of the service framework's boundaries (event log, status reports,
// notification datagrams), for its unit tests.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/datagram_socket.h"
#include "service/event_log.h"
#include "service/service_state.h"
#include "service/status_reporter.h"

namespace vela::testing {

// Errors and warnings go to separate lists as pairs of source and message. Each list keeps its
// order, but the order between an error and a warning is lost.
class FakeEventLog final : public service::EventLog {
 public:
  void LogError(std::string_view source, std::string_view message) override {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(std::string(source), std::string(message));
  }
  void LogWarning(std::string_view source, std::string_view message) override {
    std::lock_guard lock(mutex_);
    warnings_.emplace_back(std::string(source), std::string(message));
  }
  // The error entries.
  std::vector<std::pair<std::string, std::string>> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    // Entries() locks mutex_ and returns a copy; locking here as well would deadlock, as
    // std::mutex is not recursive.
    for (const auto& entry : Entries()) messages.push_back(entry.second);
    return messages;
  }
  std::vector<std::pair<std::string, std::string>> Warnings() const {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

 private:
  mutable std::mutex mutex_;  // guards entries_ and warnings_
  std::vector<std::pair<std::string, std::string>> entries_;
  std::vector<std::pair<std::string, std::string>> warnings_;
};

// Records every report; ON_REPORT runs on the reporting thread.
class FakeStatusReporter final : public service::StatusReporter {
 public:
  // May stay empty. No lock guards it, so set it before another thread can report.
  std::function<void(service::ServiceState)> on_report;

  void Report(service::ServiceState state) override {
    {
      // The lock ends before on_report runs, so the callback can call States() and finds the new
      // state already listed.
      std::lock_guard lock(mutex_);
      states_.emplace_back(StateText(state));
    }
    if (on_report) on_report(state);
  }
  void ExtendStop(std::chrono::microseconds more) override {
    std::lock_guard lock(mutex_);
    extensions_.push_back(more);
  }
  std::vector<std::string> States() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<std::chrono::microseconds> Extensions() const {
    std::lock_guard lock(mutex_);
    return extensions_;
  }

 private:
  mutable std::mutex mutex_;  // guards states_ and extensions_
  std::vector<std::string> states_;
  std::vector<std::chrono::microseconds> extensions_;
};

// SENT belongs to the caller and must outlive the sender. Every Send succeeds, and the caller must
// not read SENT while another thread is sending.
class FakeDatagramSender final : public service::DatagramSender {
 public:
  explicit FakeDatagramSender(std::vector<std::string>& sent) : sent_(sent) {}
  bool Send(std::string_view datagram) override {
    sent_.emplace_back(datagram);
    return true;
  }

 private:
  std::vector<std::string>& sent_;
};

}  // namespace vela::testing
