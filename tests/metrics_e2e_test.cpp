// The metrics endpoint of the real service as a Prometheus server sees it:
// Debian's prometheus scrapes it every second in the test's network
// namespace and is asked through its own HTTP API, promtool checks a scrape,
// and hostile clients of the endpoint leave the relay and the endpoint
// serving.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/version.h"
#include "testing/eventually.h"
#include "testing/sockets.h"
#include "tests/panel_e2e_support.h"

namespace vela::testing {
namespace {

using std::chrono::milliseconds;

constexpr uint16_t kMetricsPort = 9818;
constexpr uint16_t kPrometheusPort = 9090;
constexpr char kPrometheus[] = "/usr/bin/prometheus";
constexpr char kPromtool[] = "/usr/bin/promtool";

struct Response {
  int status = 0;  // 0: no answer
  std::string body;
};

// One HTTP/1.0 exchange with loopback PORT inside NETWORK.
Response HttpGet(const NetworkNamespace& network, uint16_t port,
                 const std::string& target, const std::string& method = "GET") {
  const UniqueFd socket = network.Socket(AF_INET, SOCK_STREAM);
  if (!ConnectToLoopback(socket, port)) return {};
  if (!SendAll(socket.Get(), method + " " + target + " HTTP/1.0\r\n\r\n")) {
    return {};
  }
  const std::string raw = ReadToEnd(socket.Get());
  Response response;
  if (std::sscanf(raw.c_str(), "HTTP/1.%*d %d", &response.status) != 1) {
    return {};
  }
  const size_t body = raw.find("\r\n\r\n");
  if (body != std::string::npos) response.body = raw.substr(body + 4);
  return response;
}

std::string UrlEncoded(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Debian's prometheus in NETWORK, scraping the endpoint every second, its
// files in FOLDER.
class PrometheusServer {
 public:
  PrometheusServer(const NetworkNamespace& network, const std::string& folder)
      : network_(network) {
    const std::string config = folder + "/prometheus.yml";
    std::ofstream(config) << "global:\n"
                             "  scrape_interval: 1s\n"
                             "  scrape_timeout: 1s\n"
                             "scrape_configs:\n"
                             "  - job_name: velasms\n"
                             "    static_configs:\n"
                             "      - targets: ['127.0.0.1:"
                          << kMetricsPort << "']\n";
    std::vector<std::string> arguments = {
        kPrometheus, "--config.file=" + config,
        "--storage.tsdb.path=" + folder + "/tsdb",
        "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort),
        "--log.level=warn"};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const UniqueFd log(::open((folder + "/prometheus.log").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setns(network.Descriptor(), CLONE_NEWNET) != 0 ||
          ::dup2(log.Get(), 1) < 0 || ::dup2(log.Get(), 2) < 0) {
        ::_exit(126);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~PrometheusServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  // The value of EXPRESSION, which must select one series, as the API's
  // /api/v1/query gives it; nothing while it has none.
  std::optional<double> Query(const std::string& expression) const {
    const Response response =
        HttpGet(network_, kPrometheusPort,
                "/api/v1/query?query=" + UrlEncoded(expression));
    static const std::regex value(R"re("value":\[[0-9.]+,"([^"]+)"\])re");
    std::smatch match;
    if (response.status != 200 ||
        !std::regex_search(response.body, match, value)) {
      return std::nullopt;
    }
    return std::stod(match[1]);
  }

  // Waits until EXPRESSION has EXPECTED: the scrape after the requests may
  // be a second away.
  bool WaitFor(const std::string& expression, double expected) const {
    return Eventually([&] { return Query(expression) == expected; },
                      std::chrono::seconds(20));
  }

 private:
  const NetworkNamespace& network_;
  pid_t pid_ = -1;
};

// The threads of process PID whose names start with "civetweb", the HTTP
// server's.
int ServerThreads(pid_t pid) {
  int count = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name.starts_with("civetweb") ? 1 : 0;
  }
  return count;
}

using MetricsSetting = PanelE2ETest;

TEST_F(MetricsSetting, UnsetMeansNoSocketAndNoThread) {
  const struct {
    const char* listen;  // nullptr: unset
    bool serves;
  } cases[] = {{nullptr, false}, {"", false}, {"127.0.0.1:9818", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen == nullptr ? "unset" : c.listen);
    std::vector<std::pair<std::string, std::string>> environment;
    if (c.listen != nullptr) {
      environment.emplace_back("VELASMS_METRICS_LISTEN", c.listen);
    }
    ASSERT_NO_FATAL_FAILURE(StartService(environment));
    const Response scrape =
        HttpGet(service_.Namespace(), kMetricsPort, "/metrics");
    EXPECT_EQ(scrape.status, c.serves ? 200 : 0);
    EXPECT_EQ(ServerThreads(service_.Pid()) > 0, c.serves);
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.WaitForExit(), 0);
  }
}

TEST_F(MetricsSetting, AnUnusableOrTakenAddressFailsTheStart) {
  const Finished unusable = service_.Run(
      {.environment = {{"VELASMS_METRICS_LISTEN", "localhost:9818"}}});
  EXPECT_EQ(unusable.exit_code, 1);
  EXPECT_NE(unusable.err.find("VELASMS_METRICS_LISTEN 'localhost:9818' is not "
                              "usable: give ADDRESS:PORT"),
            std::string::npos)
      << unusable.err;

  // Taken: the start fails with the reason, and the relay is not left
  // listening.
  const UniqueFd taken = service_.Namespace().Socket(AF_INET, SOCK_STREAM);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kMetricsPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken.Get(), reinterpret_cast<sockaddr*>(&address),
                   sizeof address),
            0);
  ASSERT_EQ(::listen(taken.Get(), 1), 0);
  if (!panel_) StartPanel();
  service_.Start({.environment = {{"VELASMS_METRICS_LISTEN",
                                   "127.0.0.1:" + std::to_string(kMetricsPort)},
                                  {"VELASMS_PANEL_HOST", PanelHost()}}});
  EXPECT_EQ(service_.WaitForExit(), 1);
  EXPECT_TRUE(service_.WaitForSyslog(
      "Service failed on start: Could not serve metrics on 127.0.0.1:9818: "));
  EXPECT_FALSE(service_.RelayListening());
}

class MetricsE2ETest : public PanelE2ETest {
 protected:
  void SetUp() override {
    if (::access(kPrometheus, X_OK) != 0 || ::access(kPromtool, X_OK) != 0) {
      GTEST_SKIP() << "Debian's prometheus is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(
        StartService({{"VELASMS_METRICS_LISTEN",
                       "127.0.0.1:" + std::to_string(kMetricsPort)},
                      {"VELASMS_PANEL_TIMEOUT", "1"}}));
  }

  Response Metrics(const std::string& target = "/metrics",
                   const std::string& method = "GET") const {
    return HttpGet(service_.Namespace(), kMetricsPort, target, method);
  }
};

std::string AnySend() { return SendSmsRequest("u", "p", "1000", "0912", "hi"); }

TEST_F(MetricsE2ETest, PrometheusReadsEveryFamily) {
  const PrometheusServer prometheus(service_.Namespace(), service_.Folder());
  RelayConnection relay(service_.Namespace());
  // Three sends that succeed, a panel fault, a time-out (the panel answers
  // after the one-second budget), a description failure, one delivery.
  Panel().SetScript("send_sms strings 42");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(relay.Exchange(AnySend()), 42);
  const char* failing[] = {
      "once send_sms fault SOAP-ENV:Server busy",
      "once send_sms delay 3000 strings 1",
      "once wsdl raw 404 text/html gone",
  };
  for (const char* rule : failing) {
    Panel().SetScript(rule);
    EXPECT_EQ(relay.Exchange(AnySend()), kFailed) << rule;
  }
  Panel().SetScript("sms_deliver integers 5");
  EXPECT_EQ(relay.Exchange(DeliverStateRequest(1, 1)), 5);

  const struct {
    std::string expression;
    double value;
  } expected[] = {
      {R"(velasms_requests_total{command="send",outcome="ok"})", 3},
      {R"(velasms_requests_total{command="send",outcome="failed"})", 3},
      {R"(velasms_requests_total{command="deliver",outcome="ok"})", 1},
      {R"(velasms_requests_total{command="deliver",outcome="failed"})", 0},
      {R"(velasms_panel_failures_total{stage="soap_fault"})", 1},
      {R"(velasms_panel_failures_total{stage="timeout"})", 1},
      {R"(velasms_panel_failures_total{stage="bad_description"})", 1},
      {R"(sum(velasms_panel_failures_total))", 3},
      {R"(velasms_request_duration_seconds_count{command="send"})", 6},
      {R"(velasms_request_duration_seconds_count{command="deliver"})", 1},
      // Every request fetched the description; all but the 404 then posted.
      {R"(velasms_panel_exchange_duration_seconds_count{kind="description"})",
       7},
      {R"(velasms_panel_exchange_duration_seconds_count{kind="call"})", 6},
      // The time-out took the whole second of its budget.
      {R"(velasms_request_duration_seconds_bucket{command="send",le="0.5"})",
       5},
      {"velasms_connections_open", 1},
      {"velasms_log_write_failures_total", 0},
      {"velasms_requests_without_reply_total", 0},
      {"velasms_connections_dropped_total", 0},
      {"up", 1},
      {"velasms_last_success_timestamp_seconds >= bool "
       "velasms_last_failure_timestamp_seconds",
       1},
      {"velasms_last_failure_timestamp_seconds > bool 0", 1},
      {std::string(R"(velasms_build_info{version=")") + kVersion + "\"}", 1},
      {"process_resident_memory_bytes > bool 1000000", 1},
      {"process_open_fds > bool 3", 1},
      {"time() - process_start_time_seconds < bool 120", 1},
      // Off without the description cache.
      {"absent(velasms_description_cache_hits_total)", 1},
  };
  for (const auto& e : expected) {
    EXPECT_TRUE(prometheus.WaitFor(e.expression, e.value))
        << e.expression << " is " << prometheus.Query(e.expression).value_or(-1)
        << ", not " << e.value;
  }
  // One connection to the relay, counted while it is open.
  EXPECT_GE(prometheus.Query("velasms_connections_total").value_or(0), 1);
}

TEST_F(MetricsE2ETest, PromtoolFindsNothingToReport) {
  RelayConnection relay(service_.Namespace());
  Panel().SetScript(
      "once send_sms strings 1\nsend_sms fault SOAP-ENV:Server x");
  EXPECT_EQ(relay.Exchange(AnySend()), 1);
  EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
  const Response scrape = Metrics();
  ASSERT_EQ(scrape.status, 200);
  const std::string file = service_.Folder() + "/scrape.txt";
  std::ofstream(file) << scrape.body;
  const std::string report = service_.Folder() + "/promtool.txt";
  const std::string command = std::string(kPromtool) + " check metrics < " +
                              file + " > " + report + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(report);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(said, "");
}

// The line of the scrape SCRAPE that starts with SAMPLE and a blank.
std::string SampleLine(const std::string& scrape, const std::string& sample) {
  const size_t at = scrape.find("\n" + sample + " ");
  if (at == std::string::npos) return {};
  return scrape.substr(at + 1, scrape.find('\n', at + 1) - at - 1);
}

TEST_F(MetricsE2ETest, AFailureThatCannotBeLoggedCountsUnderLog) {
  Panel().SetScript("send_sms fault SOAP-ENV:Server x");
  // A file where the log folder was: the failure's entry cannot be written.
  std::filesystem::remove_all(service_.LogFolder());
  std::ofstream(service_.LogFolder()) << "in the way\n";
  RelayConnection relay(service_.Namespace());
  EXPECT_EQ(relay.Exchange(AnySend()), kFailed);
  std::filesystem::remove(service_.LogFolder());
  const std::string scrape = Metrics().body;
  for (const char* line : {
           R"(velasms_panel_failures_total{stage="log"} 1)",
           R"(velasms_panel_failures_total{stage="soap_fault"} 0)",
           "velasms_log_write_failures_total 1",
       }) {
    const std::string sample(line, std::string_view(line).rfind(' '));
    EXPECT_EQ(SampleLine(scrape, sample), line) << scrape;
  }
}

// Connections that never finish a request, sockets by the thousand, a huge
// request line and every other method: the relay goes on serving all the
// while, and the endpoint answers once they are gone.
TEST_F(MetricsE2ETest, HostileClientsLeaveRelayAndEndpointServing) {
  Panel().SetScript("sms_deliver integers 5");
  RelayConnection relay(service_.Namespace());
  const auto relay_serves = [&] {
    return relay.Exchange(DeliverStateRequest(1, 1)) == std::optional(5);
  };
  const NetworkNamespace& network = service_.Namespace();
  {
    // A slowloris: each sends a header byte now and then, never the end.
    std::vector<UniqueFd> slow;
    for (int i = 0; i < 16; ++i) {
      slow.push_back(network.Socket(AF_INET, SOCK_STREAM));
      ASSERT_TRUE(ConnectToLoopback(slow.back(), kMetricsPort));
      SendAll(slow.back().Get(), "GET /metrics HTTP/1.1\r\nX-a: ");
    }
    for (int round = 0; round < 3; ++round) {
      for (const UniqueFd& s : slow) SendAll(s.Get(), "a");
      EXPECT_TRUE(relay_serves()) << "round " << round;
      std::this_thread::sleep_for(milliseconds(300));
    }
  }
  EXPECT_TRUE(Eventually([&] { return Metrics().status == 200; }));
  {
    std::vector<UniqueFd> many;
    for (int i = 0; i < 1000; ++i) {
      many.push_back(network.Socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK));
      ConnectToLoopback(many.back(), kMetricsPort);  // in progress is enough
    }
    EXPECT_TRUE(relay_serves());
  }
  EXPECT_TRUE(Eventually([&] { return Metrics().status == 200; }));
  {
    const UniqueFd huge = network.Socket(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(ConnectToLoopback(huge, kMetricsPort));
    // The server may refuse and close long before the end.
    SendAll(huge.Get(), "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n");
    EXPECT_TRUE(relay_serves());
  }
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS",
                             "TRACE", "CONNECT", "HEAD", "PROPFIND", "XYZZY"}) {
    EXPECT_NE(Metrics("/metrics", method).status, 200) << method;
  }
  EXPECT_TRUE(relay_serves());
  const Response after = Metrics();
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("\nvelasms_requests_total{command=\"deliver\","
                            "outcome=\"ok\"} "),
            std::string::npos);
}

}  // namespace
}  // namespace vela::testing
