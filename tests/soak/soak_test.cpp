// The soak: the real service under mixed traffic from many clients while
// the simulated panel cycles through its faults. At the end threads and
// descriptors are back where they were after the warm-up, resident memory
// has not grown, every whole request got exactly one reply, and every -100
// has exactly one whole log entry. VELA_SOAK_SECONDS sets the length
// (default 60; longer by hand with the same test).

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "soap_client/panel_exchanges.h"
#include "tests/service_harness.h"
#include "tools/panel_simulator.h"
#include "wire/wire.h"

namespace vela::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kSendResult = 4464;
constexpr int32_t kDeliverResult = 77;
constexpr int kClients = 24;
constexpr char kPassword[] = "soak-secret";
// The panel's time budget for the soak; the longest hang below outlasts it.
constexpr int kPanelTimeoutSeconds = 5;

// The panel's behaviours, cycled through while the clients run. Whenever a
// behaviour answers at all, send_sms gets 4464 and sms_deliver 77.
struct Fault {
  const char* name;
  const char* script;
};
const Fault kFaults[] = {
    {"healthy", "send_sms strings 4464\nsms_deliver integers 77"},
    {"slow answers",
     "send_sms delay 300 strings 4464\nsms_deliver delay 120 integers 77"},
    {"slow description",
     "wsdl delay 800 describe\nsend_sms strings 4464\n"
     "sms_deliver integers 77"},
    {"hang shorter than the time-out",
     "send_sms delay 2500 strings 4464\nsms_deliver integers 77"},
    {"hang past the time-out",
     "send_sms delay 7000 strings 4464\nsms_deliver integers 77"},
    {"SOAP fault",
     "send_sms fault SOAP-ENV:Server \"panel busy\"\n"
     "sms_deliver fault SOAP-ENV:Client \"no such message\""},
    {"fault with line breaks",
     "send_sms fault SOAP-ENV:Server \"first\\r\\nService Stop\\x1B[0m\"\n"
     "sms_deliver integers 77"},
    {"HTTP errors",
     "send_sms raw 503 text/plain \"try later\"\n"
     "sms_deliver raw 404 text/html \"<html>gone</html>\""},
    {"redirect", "send_sms raw 302 text/html moved\nsms_deliver integers 77"},
    {"wrong content type",
     "send_sms raw 200 text/html \"<html>maintenance</html>\"\n"
     "sms_deliver integers 77"},
    {"garbage answer",
     "send_sms raw 200 text/xml \"\\x00\\xFF<<garbage&\"\n"
     "sms_deliver raw 500 text/xml \"<x><y></x>\""},
    {"empty answer",
     "send_sms raw 200 text/xml \"\"\nsms_deliver raw 200 \"\" \"\""},
    {"no number", "send_sms strings soak\nsms_deliver integers 77"},
    {"closed without an answer", "send_sms close\nsms_deliver close"},
    {"description fails", "wsdl raw 500 text/html \"<html>down</html>\""},
    {"description closed", "wsdl close"},
    {"no scripted answer", "send_sms strings 4464"},
    {"forged entry",
     "send_sms fault SOAP-ENV:Server \"x\\r\\n"
     "----------------------------------------------------------------"
     "\\r\\nService Stop at 1403/01/01 00:00:00\\r\\n\"\n"
     "sms_deliver integers 77"},
    {"echoed request", "send_sms echo fault\nsms_deliver integers 77"},
    {"gzip answers",
     "send_sms gzip strings 4464\nsms_deliver gzip integers 77"},
    {"chunked, dripped answers",
     "send_sms chunked strings 4464\nsms_deliver drip 5 integers 77"},
    {"reset mid-answer",
     "send_sms reset 60 strings 4464\nsms_deliver reset 200 integers 77"},
    {"large answer",
     "send_sms repeat 20000 \"<x>4464</x>\"\nsms_deliver integers 77"},
    {"many imports", "wsdl imports 40"},
    // Each of these reads up to the body limit; memory taken for them must
    // be given back when the request ends.
    {"answer past the body limit",
     "send_sms endless \"<x>4464</x>\"\nsms_deliver integers 77"},
};

int SoakSeconds() {
  const char* text = std::getenv("VELA_SOAK_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 60;
}

// What a process holds, read from /proc.
struct Resources {
  size_t threads = 0;
  size_t descriptors = 0;
  long resident_kib = 0;
};

size_t CountEntries(const std::string& folder) {
  std::error_code error;
  auto entries = std::filesystem::directory_iterator(folder, error);
  if (error) return 0;
  return static_cast<size_t>(std::distance(entries, {}));
}

Resources Measure(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Resources r{CountEntries(proc + "/task"), CountEntries(proc + "/fd"), 0};
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) r.resident_kib = std::atol(&line[6]);
  }
  return r;
}

// What the clients saw, summed over all of them.
struct Tally {
  long requests = 0;     // whole requests sent
  long replies = 0;      // replies received, one per whole request
  long failed = 0;       // of them -100
  long abandoned = 0;    // requests cut off by the client's close
  long unexpected = 0;   // replies neither the result nor -100
  long missing = 0;      // whole requests that got no reply
  long extra_bytes = 0;  // bytes after the last reply of a connection
  void Add(const Tally& t) {
    requests += t.requests, replies += t.replies, failed += t.failed;
    abandoned += t.abandoned, unexpected += t.unexpected;
    missing += t.missing, extra_bytes += t.extra_bytes;
  }
};

// One client connection that sends a few requests, one at a time or two in
// one write, and sometimes gives up in the middle of one.
class Client {
 public:
  Client(const NetworkNamespace& network, std::mt19937& random)
      : network_(network), random_(random) {}

  void RunConnection(Tally& tally) {
    UniqueFd socket = network_.Socket(AF_INET, SOCK_STREAM);
    if (!ConnectToLoopback(socket, 818)) {
      ++tally.missing;
      return;
    }
    const int count = Pick(1, 4);
    for (int i = 0; i < count; ++i) {
      if (Pick(1, 12) == 1) return Abandon(socket, tally);
      if (Pick(1, 5) == 1) {
        if (!Pipelined(socket.Get(), tally)) return;
      } else if (!Single(socket.Get(), tally)) {
        return;
      }
    }
    char byte;
    if (recv(socket.Get(), &byte, 1, MSG_DONTWAIT) > 0) ++tally.extra_bytes;
  }

 private:
  int Pick(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }

  // A request with the result it should get when the panel answers.
  std::pair<std::string, int32_t> NextRequest() {
    if (Pick(0, 2) == 0) {
      return {DeliverStateRequest(static_cast<uint16_t>(Pick(0, 65535)),
                                  Pick(0, 1000)),
              kDeliverResult};
    }
    return {SendSmsRequest("soak", kPassword, "3000",
                           "0912" + std::to_string(Pick(100000, 999999)),
                           "soak \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"),
            kSendResult};
  }

  void Score(std::optional<int32_t> reply, int32_t expected, Tally& tally) {
    if (!reply) {
      ++tally.missing;
      return;
    }
    ++tally.replies;
    if (*reply == wire::kFailedReply) {
      ++tally.failed;
    } else if (*reply != expected) {
      ++tally.unexpected;
    }
  }

  bool Single(int socket, Tally& tally) {
    const auto [request, expected] = NextRequest();
    ++tally.requests;
    const std::optional<int32_t> reply = ExchangeRequest(socket, request);
    Score(reply, expected, tally);
    return reply.has_value();
  }

  // Two requests in one write: the second waits in the socket meanwhile.
  bool Pipelined(int socket, Tally& tally) {
    const auto [first, first_expected] = NextRequest();
    const auto [second, second_expected] = NextRequest();
    tally.requests += 2;
    const std::optional<int32_t> reply =
        ExchangeRequest(socket, first + second);
    Score(reply, first_expected, tally);
    if (!reply) {
      ++tally.missing;  // the second one too
      return false;
    }
    const std::optional<int32_t> next = ExchangeRequest(socket, "");
    Score(next, second_expected, tally);
    return next.has_value();
  }

  // Part of a request, then a close, or a reset half the time.
  void Abandon(UniqueFd& socket, Tally& tally) {
    const std::string request = NextRequest().first;
    const auto cut =
        static_cast<size_t>(Pick(1, static_cast<int>(request.size()) - 1));
    send(socket.Get(), request.data(), cut, MSG_NOSIGNAL);
    if (Pick(0, 1) == 0) {
      const linger reset{1, 0};
      setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ++tally.abandoned;
    socket.Reset();
  }

  const NetworkNamespace& network_;
  std::mt19937& random_;
};

// Its own fixture rather than PanelE2ETest, so that a run without root
// skips before any namespace is asked for.
class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the soak needs root (namespaces)";
    service_.emplace();
  }

  void TearDown() override {
    if (!service_ || service_->Pid() <= 0) return;
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->WaitForExit(), 0) << service_->Stderr();
    const std::string err = service_->Stderr();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }

  // The panel without its request record, which a long soak would fill, on
  // a thread of its own so that only that thread enters the namespace.
  void StartPanel() {
    std::thread maker([&] {
      ASSERT_EQ(setns(service_->Namespace().Descriptor(), CLONE_NEWNET), 0);
      tools::PanelSimulatorOptions options;
      options.record = false;
      options.script = kFaults[0].script;
      panel_ = std::make_unique<tools::PanelSimulator>(options);
    });
    maker.join();
  }

  void StartService() {
    Launch launch;
    launch.environment = {
        {"VELASMS_PANEL_HOST", "127.0.0.1:" + std::to_string(panel_->Port())},
        {"VELASMS_PANEL_TIMEOUT", std::to_string(kPanelTimeoutSeconds)},
        // Fewer than the clients, so that calls wait their turn, and some
        // run out of time waiting while the panel hangs.
        {"VELASMS_PANEL_MAX_EXCHANGES", std::to_string(kClients / 3)},
        {"no_proxy", "127.0.0.1"}};
    service_->Start(launch);
    ASSERT_TRUE(service_->WaitForStatus("running")) << service_->Stderr();
    ASSERT_TRUE(service_->WaitForLog("Service Execute")) << service_->Stderr();
  }

  // Runs the clients until DEADLINE; the panel's fault changes every few
  // hundred milliseconds meanwhile.
  Tally Traffic(Clock::time_point deadline, uint32_t seed) {
    std::vector<Tally> tallies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        std::mt19937 random(seed + static_cast<uint32_t>(i));
        Client client(service_->Namespace(), random);
        while (Clock::now() < deadline) client.RunConnection(tallies[i]);
      });
    }
    // Rounds in which every fault comes once, in a shuffled order, with
    // healthy spells between them so that plenty of requests succeed.
    std::mt19937 random(seed);
    std::vector<size_t> round;
    for (size_t i = 0; i < std::size(kFaults); ++i) round.push_back(i);
    round.resize(round.size() * 3 / 2, 0);
    while (Clock::now() < deadline) {
      std::shuffle(round.begin(), round.end(), random);
      for (size_t i = 0; i < round.size() && Clock::now() < deadline; ++i) {
        const Fault& fault = kFaults[round[i]];
        panel_->SetScript(fault.script);
        ++faults_tried_[fault.name];
        peak_resident_kib_ =
            std::max(peak_resident_kib_, Measure(service_->Pid()).resident_kib);
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::uniform_int_distribution<int>(100, 600)(random)));
      }
    }
    for (std::thread& client : clients) client.join();
    peak_resident_kib_ =
        std::max(peak_resident_kib_, Measure(service_->Pid()).resident_kib);
    panel_->SetScript(kFaults[0].script);
    Tally total;
    for (const Tally& t : tallies) total.Add(t);
    return total;
  }

  // What the service holds once its thread count has stopped falling for a
  // second after the clients have gone, and the panel transports that the
  // traffic left idle (each with its descriptors) have been closed.
  Resources Quiet() {
    std::this_thread::sleep_for(soap_client::kIdleTransportKeep +
                                std::chrono::milliseconds(500));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    Resources last = Measure(service_->Pid());
    for (int steady = 0; steady < 10 && Clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const Resources now = Measure(service_->Pid());
      steady = now.threads < last.threads ? 0 : steady + 1;
      last = now;
    }
    return last;
  }

  // Waits until the service holds no more threads and descriptors than
  // BASELINE (connection threads end a moment after their client).
  Resources Settled(const Resources& baseline) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    Resources now = Measure(service_->Pid());
    while (Clock::now() < deadline &&
           (now.threads > baseline.threads ||
            now.descriptors > baseline.descriptors)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      now = Measure(service_->Pid());
    }
    return now;
  }

  // Every day file's text after the entries present at the start.
  std::string LogText() const {
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(service_->LogFolder())) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string& file : files) {
      std::ifstream in(file, std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  std::map<std::string, int> faults_tried_;
  long peak_resident_kib_ = 0;  // the most seen while clients ran
  // The panel goes last, so the service has ended before it stops.
  std::unique_ptr<tools::PanelSimulator> panel_;
  std::optional<ServiceHarness> service_;
};

// Splits the log into entries at the separator lines; each entry must end
// with its date stamp and the text must end with a separator. Returns the
// number of entries that are not the service's own lifecycle messages.
long CountFailureEntries(const std::string& text) {
  const std::string separator = "\r\n" + std::string(64, '-') + "\r\n";
  EXPECT_TRUE(text.ends_with(separator)) << "the log ends inside an entry";
  static const std::regex kStamped(
      R"(([\s\S]*) at \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
  static const std::regex kLifecycle("Service (Created|Start|Execute|Stop)");
  long failures = 0;
  size_t begin = 0;
  for (size_t end; (end = text.find(separator, begin)) != std::string::npos;
       begin = end + separator.size()) {
    const std::string entry = text.substr(begin, end - begin);
    std::smatch match;
    if (!std::regex_match(entry, match, kStamped)) {
      ADD_FAILURE() << "entry without its stamp: " << entry.substr(0, 200);
      continue;
    }
    if (!std::regex_match(match[1].str(), kLifecycle)) ++failures;
  }
  return failures;
}

TEST_F(Soak, MixedTrafficWithPanelFaultsLeavesNothingBehind) {
  const int seconds = SoakSeconds();
  const auto seed = static_cast<uint32_t>(std::random_device{}());
  ASSERT_NO_FATAL_FAILURE(StartPanel());
  // A script that does not parse would end the soak midway.
  for (const Fault& fault : kFaults) {
    ASSERT_NO_THROW(panel_->SetScript(fault.script)) << fault.name;
  }
  panel_->SetScript(kFaults[0].script);
  ASSERT_NO_FATAL_FAILURE(StartService());

  // The warm-up fills the allocator's arenas and the caches that the same
  // load then reuses; what it leaves is the baseline.
  const auto warm_up = std::chrono::seconds(std::max(5, seconds / 5));
  Tally tally = Traffic(Clock::now() + warm_up, seed);
  const Resources baseline = Quiet();
  const long warm_up_peak_kib = peak_resident_kib_;
  tally.Add(Traffic(Clock::now() + std::chrono::seconds(seconds) - warm_up,
                    seed ^ 0x9E3779B9u));
  const Resources after = Settled(baseline);

  std::string tried;
  for (const auto& [name, times] : faults_tried_) {
    tried += "\n  " + name + ": " + std::to_string(times);
  }
  std::printf(
      "soak (seed %u, %d s): %ld requests, %ld replies, %ld of them -100, "
      "%ld abandoned; threads %zu -> %zu, descriptors %zu -> %zu, "
      "resident %ld -> %ld KiB (warm-up peak %ld); faults tried:%s\n",
      seed, seconds, tally.requests, tally.replies, tally.failed,
      tally.abandoned, baseline.threads, after.threads, baseline.descriptors,
      after.descriptors, baseline.resident_kib, after.resident_kib,
      warm_up_peak_kib, tried.c_str());

  EXPECT_EQ(tally.missing, 0) << "whole requests without a reply";
  EXPECT_EQ(tally.unexpected, 0) << "replies other than the result or -100";
  EXPECT_EQ(tally.extra_bytes, 0) << "more than one reply to a request";
  EXPECT_EQ(tally.replies, tally.requests);
  EXPECT_GT(tally.failed, 0) << "no fault reached a client";
  EXPECT_GT(tally.replies - tally.failed, 0) << "no request succeeded";
  EXPECT_EQ(after.threads, baseline.threads);
  EXPECT_EQ(after.descriptors, baseline.descriptors);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The allocator keeps some freed memory (more arenas as threads come and
  // go), up to about what the same load needed at its peak in the warm-up;
  // a leak of a kilobyte a request grows far past that in the longer run
  // after it. The sanitizers keep freed memory in quarantine and shadow on
  // purpose, so growth is measured in the release build only.
  EXPECT_LE(after.resident_kib, warm_up_peak_kib * 5 / 4 + 8192);
#endif

  // And it still serves as before.
  const UniqueFd socket = service_->Namespace().Socket(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(ConnectToLoopback(socket, 818));
  EXPECT_EQ(ExchangeRequest(socket.Get(), SendSmsRequest("soak", kPassword,
                                                         "3000", "0912", "ok")),
            kSendResult);

  const std::string log = LogText();
  EXPECT_EQ(CountFailureEntries(log), tally.failed)
      << "not one log entry per -100";
  EXPECT_EQ(log.find(kPassword), std::string::npos) << "password in the log";
}

}  // namespace
}  // namespace vela::testing
