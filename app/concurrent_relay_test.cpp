// Many relay connections at once through the real listener, the service's
// request cycle and handlers, libcurl and the simulated panel, all in this
// process on loopback: the sanitizer builds see every thread the service
// runs for them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/panel_handlers.h"
#include "app/untMain.h"
#include "base/unique_fd.h"
#include "log/daily_log.h"
#include "relay/request_cycle.h"
#include "relay/tcp_server.h"
#include "soap_client/panel_settings.h"
#include "soap_client/proxy.h"
#include "testing/relay_requests.h"
#include "tools/panel_simulator.h"
#include "wire/wire.h"

namespace vela::app {
namespace {

constexpr int kConnections = 24;
constexpr int kRoundsPerConnection = 2;  // a send and a deliver each
// The panel refuses this many sends, whichever connections they come from.
constexpr int kRefusedSends = 8;

// A temporary folder for the daily log, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "vela_relay_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw Exception("mkdtemp failed");
    path_ = pattern + "/";
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// What one client connection saw: its replies in order, or what went wrong.
struct ClientRun {
  std::vector<int32_t> replies;
  std::string failure;
};

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool ReadReply(int fd, int32_t& reply) {
  unsigned char bytes[4];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = recv(fd, bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  reply =
      static_cast<int32_t>(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                           uint32_t{bytes[2]} << 8 | bytes[3]);
  return true;
}

// One client: connects, then sends a cmdSendSMS and a cmdDeliverState per
// round, each after the previous reply.
ClientRun RunClient(uint16_t port, int number) {
  ClientRun run;
  UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
  // A lost reply must fail the test, not hang it.
  const timeval limit{30, 0};
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address),
              sizeof address) != 0) {
    run.failure = "connect failed";
    return run;
  }
  const std::string user = "user-" + std::to_string(number);
  for (int round = 0; round < kRoundsPerConnection; ++round) {
    const std::string requests[] = {
        testing::SendSmsRequest(user, "pass", "10001", "0912",
                                u"note " + std::u16string(1, u'\x0633')),
        testing::DeliverStateRequest(static_cast<uint16_t>(number), -7)};
    for (const std::string& request : requests) {
      int32_t reply = 0;
      if (!SendAll(fd.Get(), request) || !ReadReply(fd.Get(), reply)) {
        run.failure = "connection lost after " +
                      std::to_string(run.replies.size()) + " replies";
        return run;
      }
      run.replies.push_back(reply);
    }
  }
  return run;
}

std::string ReadLogFolder(const std::string& folder) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

size_t Count(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The description cache off (as by design) and on: the replies are the same,
// only the number of description fetches differs.
class ConcurrentRelay : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(CacheSeconds, ConcurrentRelay,
                         ::testing::Values(0, 3600));

TEST_P(ConcurrentRelay, EveryConnectionGetsItsOwnReplies) {
  // A proxy set for the machine must not take the loopback traffic; set
  // before the first thread starts.
  setenv("no_proxy", "127.0.0.1", 1);
  std::string script;
  for (int i = 0; i < kRefusedSends; ++i) {
    script += "once send_sms fault SOAP-ENV:Server \"panel busy\"\n";
  }
  // The delays keep many calls in flight at the same time.
  script +=
      "send_sms delay 5 strings 70001\n"
      "sms_deliver delay 5 integers 4294967303\n";
  tools::PanelSimulator panel({.script = script});

  soap_client::PanelSettings settings;
  settings.host = "127.0.0.1:" + std::to_string(panel.Port());
  settings.connect_timeout = std::chrono::seconds(10);
  settings.timeout = std::chrono::seconds(20);
  settings.wsdl_cache_seconds = std::chrono::seconds(GetParam());
  soap_client::InitHttpLibrary();
  PanelHandlers handlers{
      soap_client::PanelProxyFactory(settings, PanelTransports(settings))};
  const TempFolder folder;
  THeronSMSService service(log::DailyLog(folder.Path()), handlers);
  relay::TcpServer listener([&service](relay::Connection& context) {
    return service.IdTCPServer1Execute(context);
  });
  listener.SetDefaultPort(0);
  listener.SetActive(true);

  std::vector<ClientRun> runs(kConnections);
  std::vector<std::thread> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back([&runs, &listener, i] {
      runs[i] = RunClient(listener.BoundPort(), i + 1);
    });
  }
  for (std::thread& client : clients) client.join();
  listener.SetActive(false);

  int refused = 0;
  for (int i = 0; i < kConnections; ++i) {
    const ClientRun& run = runs[i];
    ASSERT_EQ(run.failure, "") << "connection " << i + 1;
    ASSERT_EQ(run.replies.size(), 2u * kRoundsPerConnection);
    for (size_t k = 0; k < run.replies.size(); k += 2) {
      // 70001 & 0xFFFF, or the failed-request reply.
      if (run.replies[k] == wire::kFailedReply) {
        ++refused;
      } else {
        EXPECT_EQ(run.replies[k], 4465) << "connection " << i + 1;
      }
      EXPECT_EQ(run.replies[k + 1], 7) << "connection " << i + 1;  // 2^32 + 7
    }
  }
  EXPECT_EQ(refused, kRefusedSends);

  // Each request was its own call: one POST, after a description fetch of
  // its own unless the cache is on (a SOAP fault keeps the cached one), and
  // every connection's fields arrived with its own calls.
  const std::vector<tools::HttpRequest> requests = panel.Requests();
  const size_t calls = 2u * kConnections * kRoundsPerConnection;
  size_t gets = 0;
  std::vector<int> sends_of(kConnections + 1, 0);
  for (const tools::HttpRequest& request : requests) {
    if (request.method == "GET") {
      ++gets;
      continue;
    }
    for (int i = 1; i <= kConnections; ++i) {
      const std::string field =
          "<username xsi:type=\"xsd:string\">user-" + std::to_string(i) + "<";
      if (request.body.find(field) != std::string::npos) ++sends_of[i];
    }
  }
  EXPECT_EQ(gets, GetParam() == 0 ? calls : 1);
  EXPECT_EQ(requests.size(), calls + gets);
  for (int i = 1; i <= kConnections; ++i) {
    EXPECT_EQ(sends_of[i], kRoundsPerConnection) << "user-" << i;
  }

  // The guard logged each refused send once, entries whole.
  const std::string log = ReadLogFolder(folder.Path() + "Log");
  EXPECT_EQ(Count(log, "panel busy 0 at "), static_cast<size_t>(kRefusedSends));
  EXPECT_EQ(Count(log, "\r\n" + std::string(64, '-') + "\r\n"),
            static_cast<size_t>(kRefusedSends));
}

}  // namespace
}  // namespace vela::app
