// load_client: drives whole runs for bench/run.sh and prints one
// machine-readable line of results ("key=value" words) per run.
//
//   load_client relay --host H --port P --clients N [--seconds T]
//                     [--requests K] [--expect R]
//       N connections to the relay, each sending send requests back to back
//       for T seconds (or K requests each).
//   load_client plain --panel H:P --clients N [--seconds T] [--requests K]
//       The same work without the relay: per request, libcurl GETs the
//       description and POSTs the send call, each on a fresh connection.
//   load_client burst --host H --port P --connections N --pid PID
//                     [--window W] [--open-timeout S] [--serve-timeout S]
//       Opens N connections at once, then serves one request on each (at
//       most W in flight), reading PID's accepted sockets and memory from
//       /proc; then waits for the relay to close them all.
//   load_client stall --host H --port P --connections N --pid PID
//                     --at command|line|count|note [--open-timeout S]
//       Opens N connections, sends each the start of a send request up to
//       the point named (the command byte; 8000 bytes of an unended line;
//       the four lines and a note length of 32767; that and 20000 note
//       bytes) and stops there; prints PID's resident growth per connection
//       beyond the bytes each sent.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/relay_request.h"
#include "soap/envelope.h"
#include "tools/panel_contract.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using vela::bench::DecodeReply;

constexpr char kUsage[] =
    "usage: load_client relay --host H --port P --clients N [--seconds T] "
    "[--requests K] [--expect R]\n"
    "       load_client plain --panel H:P --clients N [--seconds T] "
    "[--requests K]\n"
    "       load_client burst --host H --port P --connections N --pid PID "
    "[--window W] [--open-timeout S] [--serve-timeout S]\n"
    "       load_client stall --host H --port P --connections N --pid PID "
    "--at command|line|count|note [--open-timeout S]\n";

struct Options {
  std::map<std::string, std::string, std::less<>> values;

  std::string Text(std::string_view name, std::string fallback = "") const {
    const auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
  }
  double Number(std::string_view name, double fallback) const {
    const auto found = values.find(name);
    return found == values.end() ? fallback : std::stod(found->second);
  }
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(
      what +
      (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

double Seconds(SteadyClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// What one client thread saw.
struct ClientRecord {
  std::vector<int64_t> latencies_ns;
  int64_t failures = 0;
};

// User and system time of this process so far, in microseconds.
struct CpuTime {
  double user_us = 0;
  double system_us = 0;
};
CpuTime ProcessCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return {us(usage.ru_utime), us(usage.ru_stime)};
}

// Prints the throughput and latency of all RECORDS over ELAPSED, and the
// client's own CPU time per request since CPU_AT_START.
void PrintSummary(std::string_view mode, int clients,
                  std::vector<ClientRecord>& records,
                  SteadyClock::duration elapsed, CpuTime cpu_at_start) {
  std::vector<int64_t> all;
  int64_t failures = 0;
  for (ClientRecord& r : records) {
    all.insert(all.end(), r.latencies_ns.begin(), r.latencies_ns.end());
    failures += r.failures;
  }
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) -> double {
    if (all.empty()) return 0;
    const size_t i =
        std::min(all.size() - 1, static_cast<size_t>(q * all.size()));
    return all[i] / 1000.0;
  };
  const CpuTime cpu = ProcessCpuTime();
  const double requests = std::max<size_t>(all.size(), 1);
  std::printf(
      "result mode=%.*s clients=%d seconds=%.3f requests=%zu failures=%lld "
      "throughput=%.1f median_us=%.1f p99_us=%.1f client_user_us=%.1f "
      "client_system_us=%.1f\n",
      static_cast<int>(mode.size()), mode.data(), clients, Seconds(elapsed),
      all.size(), static_cast<long long>(failures),
      all.size() / Seconds(elapsed), at(0.5), at(0.99),
      (cpu.user_us - cpu_at_start.user_us) / requests,
      (cpu.system_us - cpu_at_start.system_us) / requests);
}

// Runs WORK(index, record) on CLIENTS threads that start together, and
// prints the summary of what they recorded.
template <typename Work>
void RunClients(std::string_view mode, int clients, const Work& work) {
  std::vector<ClientRecord> records(clients);
  std::latch ready(clients + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      work(i, records[i]);
    });
  }
  ready.arrive_and_wait();
  const auto start = SteadyClock::now();
  const CpuTime cpu_at_start = ProcessCpuTime();
  for (std::thread& t : threads) t.join();
  PrintSummary(mode, clients, records, SteadyClock::now() - start,
               cpu_at_start);
}

// Whether a client should send another request.
class Budget {
 public:
  Budget(double seconds, int64_t requests)
      : deadline_(SteadyClock::now() +
                  std::chrono::duration_cast<SteadyClock::duration>(
                      std::chrono::duration<double>(seconds))),
        requests_(requests) {}
  bool More(int64_t done) const {
    if (requests_ > 0) return done < requests_;
    return SteadyClock::now() < deadline_;
  }

 private:
  SteadyClock::time_point deadline_;
  int64_t requests_;
};

sockaddr_in Address(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    errno = 0;
    Fail("not a numeric IPv4 address: " + host);
  }
  return address;
}

int Connect(const sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) != 0) {
    Fail("connect");
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One request and its reply; nothing when the relay closed the connection.
std::optional<int32_t> Exchange(int fd, std::string_view request) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  unsigned char reply[4];
  size_t have = 0;
  while (have < sizeof reply) {
    const ssize_t got = recv(fd, reply + have, sizeof reply - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    have += static_cast<size_t>(got);
  }
  return DecodeReply(reply);
}

void RunRelay(const Options& options) {
  const sockaddr_in address =
      Address(options.Text("host", "127.0.0.1"), options.Number("port", 818));
  const int clients = static_cast<int>(options.Number("clients", 1));
  const auto expect = static_cast<int32_t>(options.Number("expect", 4464));
  const std::string request = vela::bench::EncodeSendRequest();
  const double seconds = options.Number("seconds", 1);
  const auto requests = static_cast<int64_t>(options.Number("requests", 0));
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) fds.push_back(Connect(address));
  RunClients("relay", clients, [&](int index, ClientRecord& record) {
    const Budget budget(seconds, requests);
    for (int64_t done = 0; budget.More(done); ++done) {
      const auto start = SteadyClock::now();
      const std::optional<int32_t> reply = Exchange(fds[index], request);
      if (!reply) {
        ++record.failures;
        return;
      }
      record.latencies_ns.push_back(
          std::chrono::nanoseconds(SteadyClock::now() - start).count());
      if (*reply != expect) ++record.failures;
    }
  });
  for (int fd : fds) close(fd);
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The two easy handles of one plain client, kept across requests; every
// exchange still opens and closes a connection of its own, as the relay's do.
class PlainClient {
 public:
  PlainClient(const std::string& description_url,
              const std::string& endpoint_url, const std::string& envelope,
              const std::string& soap_action)
      : get_(curl_easy_init()), post_(curl_easy_init()) {
    if (get_ == nullptr || post_ == nullptr) Fail("curl_easy_init");
    for (CURL* h : {get_, post_}) {
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 60000L);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_);
    }
    curl_easy_setopt(get_, CURLOPT_URL, description_url.c_str());
    curl_easy_setopt(get_, CURLOPT_HTTPGET, 1L);
    headers_ = curl_slist_append(
        headers_, ("SOAPAction: \"" + soap_action + "\"").c_str());
    headers_ =
        curl_slist_append(headers_, "Content-Type: text/xml; charset=utf-8");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(post_, CURLOPT_URL, endpoint_url.c_str());
    curl_easy_setopt(post_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(post_, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(post_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(envelope.size()));
  }
  ~PlainClient() {
    curl_easy_cleanup(get_);
    curl_easy_cleanup(post_);
    curl_slist_free_all(headers_);
  }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  // Kept out of line so that callgrind can count exactly one request.
  [[gnu::noinline]] bool PlainRequest() {
    body_.clear();
    if (!Perform(get_) || body_.empty()) return false;
    body_.clear();
    return Perform(post_) && body_.find(">4464<") != std::string::npos;
  }

 private:
  static bool Perform(CURL* handle) {
    if (curl_easy_perform(handle) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
  }

  CURL* get_;
  CURL* post_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

// The envelope that the relay posts for EncodeSendRequest's fields.
std::string SendEnvelope() {
  const vela::bench::SendFields fields;
  using vela::soap::Argument;
  const vela::soap::ArrayOfString senders{std::string(fields.sender_number)};
  const vela::soap::ArrayOfString receivers{
      std::string(fields.receiver_number)};
  const vela::soap::ArrayOfString notes{std::string(fields.note)};
  const vela::soap::ArrayOfString none;
  const Argument args[] = {
      fields.username, fields.password, &senders, &receivers,        &notes,
      &none,           &none,           &none,    std::string_view()};
  return vela::soap::BuildRequestEnvelope(
      vela::soap::Operation(vela::soap::Op::send_sms),
      vela::tools::kOperationNamespace, args);
}

void RunPlain(const Options& options) {
  const std::string panel = options.Text("panel", "127.0.0.1:8080");
  const std::string description_url =
      "http://" + panel + std::string(vela::tools::kDescriptionPath) +
      "?wsdl>0";
  const std::string endpoint_url =
      "http://" + panel + std::string(vela::tools::kEndpointTarget);
  const std::string envelope = SendEnvelope();
  const std::string action = vela::tools::SoapActionOf("send_sms");
  const int clients = static_cast<int>(options.Number("clients", 1));
  const double seconds = options.Number("seconds", 1);
  const auto requests = static_cast<int64_t>(options.Number("requests", 0));
  curl_global_init(CURL_GLOBAL_ALL);
  RunClients("plain", clients, [&](int, ClientRecord& record) {
    PlainClient client(description_url, endpoint_url, envelope, action);
    const Budget budget(seconds, requests);
    for (int64_t done = 0; budget.More(done); ++done) {
      const auto start = SteadyClock::now();
      if (!client.PlainRequest()) ++record.failures;
      record.latencies_ns.push_back(
          std::chrono::nanoseconds(SteadyClock::now() - start).count());
    }
  });
  curl_global_cleanup();
}

// The number of sockets that process PID holds.
int SocketCount(int pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) Fail("opendir " + folder);
  int count = 0;
  char target[64];
  while (const dirent* entry = readdir(dir)) {
    const std::string path = folder + "/" + entry->d_name;
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, n).starts_with("socket:")) ++count;
  }
  closedir(dir);
  return count;
}

// The value in KiB of field NAME ("VmRSS:") of a /proc file.
long ProcField(const std::string& file, std::string_view name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name)) return std::atol(line.c_str() + name.size());
  }
  return 0;
}

long ResidentKib(int pid) {
  return ProcField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}

long ThreadCount(int pid) {
  return ProcField("/proc/" + std::to_string(pid) + "/status", "Threads:");
}

// The object size of slab cache NAME from /proc/slabinfo; 0 when unknown.
long SlabObjectSize(std::string_view name) {
  std::ifstream in("/proc/slabinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string cache;
    long active = 0;
    long total = 0;
    long size = 0;
    if (words >> cache >> active >> total >> size && cache == name) return size;
  }
  return 0;
}

// What the kernel holds for the threads and sockets that PID has gained
// since SOCKETS and THREADS were counted, in KiB: per thread a kernel stack
// (16 KiB on x86-64), its task and pid; per socket the TCP socket, its inode
// and its file. Counted from PID's own objects, so other work on a shared
// machine does not blur it; empty socket buffers hold nothing.
double KernelKibSince(int pid, int sockets, long threads) {
  constexpr long kKernelStack = 16 * 1024;
  const long thread_bytes =
      kKernelStack + SlabObjectSize("task_struct") + SlabObjectSize("pid");
  const long socket_bytes = SlabObjectSize("TCP") +
                            SlabObjectSize("sock_inode_cache") +
                            SlabObjectSize("filp");
  return ((ThreadCount(pid) - threads) * thread_bytes +
          static_cast<long>(SocketCount(pid) - sockets) * socket_bytes) /
         1024.0;
}

void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The connections of a burst, driven by one epoll set.
class Burst {
 public:
  Burst() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) Fail("epoll_create1");
  }
  ~Burst() {
    for (const Slot& s : slots_) close(s.fd);
    close(epoll_);
  }
  Burst(const Burst&) = delete;
  Burst& operator=(const Burst&) = delete;

  // Starts COUNT connects at once; returns how many completed by DEADLINE.
  int Open(const sockaddr_in& address, int count,
           SteadyClock::time_point deadline) {
    for (int i = 0; i < count; ++i) {
      const int fd =
          socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address),
                             sizeof address);
      if (rc != 0 && errno != EINPROGRESS) {
        close(fd);
        continue;
      }
      slots_.push_back({fd});
      Watch(slots_.size() - 1, EPOLLOUT, EPOLL_CTL_ADD);
    }
    int pending = static_cast<int>(slots_.size());
    int connected = 0;
    Drive(deadline, [&](Slot& slot, size_t index) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      slot.state = error == 0 ? State::kIdle : State::kFailed;
      connected += error == 0;
      Watch(index, 0, EPOLL_CTL_MOD);
      return --pending > 0;
    });
    return connected;
  }

  // Sends one request on every idle connection, at most WINDOW in flight;
  // returns the replies that came back by DEADLINE, and how many were EXPECT.
  std::pair<int, int> Serve(std::string_view request, int window,
                            int32_t expect, SteadyClock::time_point deadline) {
    std::deque<size_t> waiting;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].state == State::kIdle) waiting.push_back(i);
    }
    int in_flight = 0;
    int served = 0;
    int ok = 0;
    const auto start_next = [&] {
      while (in_flight < window && !waiting.empty()) {
        const size_t i = waiting.front();
        waiting.pop_front();
        if (send(slots_[i].fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
          slots_[i].state = State::kFailed;
          continue;
        }
        slots_[i].state = State::kWaiting;
        Watch(i, EPOLLIN, EPOLL_CTL_MOD);
        ++in_flight;
      }
    };
    start_next();
    if (in_flight == 0) return {0, 0};
    Drive(deadline, [&](Slot& slot, size_t index) {
      const ssize_t got = recv(slot.fd, slot.reply + slot.have,
                               sizeof slot.reply - slot.have, 0);
      if (got <= 0 && !(got < 0 && errno == EAGAIN)) {
        slot.state = State::kFailed;
      } else if (got > 0 && (slot.have += got) == sizeof slot.reply) {
        slot.state = State::kIdle;
        ++served;
        ok += DecodeReply(slot.reply) == expect;
      }
      if (slot.state != State::kWaiting) {
        Watch(index, 0, EPOLL_CTL_MOD);
        --in_flight;
        start_next();
      }
      return in_flight > 0;
    });
    return {served, ok};
  }

  // Sends BYTES whole on every open connection by DEADLINE; returns on how
  // many it went.
  int SendAll(std::string_view bytes, SteadyClock::time_point deadline) {
    int sent = 0;
    for (Slot& slot : slots_) {
      if (slot.state != State::kIdle) continue;
      size_t done = 0;
      while (done < bytes.size() && SteadyClock::now() < deadline) {
        const ssize_t n = send(slot.fd, bytes.data() + done,
                               bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          break;
        }
      }
      if (done == bytes.size()) {
        ++sent;
      } else {
        slot.state = State::kFailed;
      }
    }
    return sent;
  }

  // Waits until the peer has closed every open connection, or DEADLINE;
  // returns how many it closed.
  int AwaitClose(SteadyClock::time_point deadline) {
    int open = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].state == State::kFailed) continue;
      Watch(i, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
      ++open;
    }
    int closed = 0;
    if (open == 0) return 0;
    Drive(deadline, [&](Slot& slot, size_t index) {
      char byte;
      if (recv(slot.fd, &byte, 1, 0) > 0) return true;
      slot.state = State::kFailed;
      Watch(index, 0, EPOLL_CTL_MOD);
      return ++closed < open;
    });
    return closed;
  }

 private:
  enum class State { kConnecting, kIdle, kWaiting, kFailed };
  struct Slot {
    int fd;
    State state = State::kConnecting;
    unsigned char reply[4] = {};
    size_t have = 0;
  };

  void Watch(size_t index, uint32_t events, int op) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = index;
    epoll_ctl(epoll_, op, slots_[index].fd, &event);
  }

  // Calls ON_EVENT for each ready slot until it returns false or DEADLINE.
  template <typename OnEvent>
  void Drive(SteadyClock::time_point deadline, const OnEvent& on_event) {
    std::vector<epoll_event> events(1024);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - SteadyClock::now());
      if (left.count() <= 0) return;
      const int n =
          epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                     static_cast<int>(left.count()));
      for (int i = 0; i < n; ++i) {
        const size_t index = events[i].data.u64;
        if (!on_event(slots_[index], index)) return;
      }
    }
  }

  int epoll_;
  std::vector<Slot> slots_;
};

SteadyClock::time_point After(double seconds) {
  return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(seconds));
}

// Waits until PID's socket count has not changed for a second, or DEADLINE.
int SettledSocketCount(int pid, SteadyClock::time_point deadline) {
  int last = SocketCount(pid);
  auto since = SteadyClock::now();
  while (SteadyClock::now() < deadline &&
         SteadyClock::now() - since < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int now = SocketCount(pid);
    if (now != last) {
      last = now;
      since = SteadyClock::now();
    }
  }
  return last;
}

void RunBurst(const Options& options) {
  RaiseFileLimit();
  const sockaddr_in address =
      Address(options.Text("host", "127.0.0.1"), options.Number("port", 818));
  const int pid = static_cast<int>(options.Number("pid", 0));
  const int count = static_cast<int>(options.Number("connections", 100));
  const int window = static_cast<int>(options.Number("window", 256));
  const auto expect = static_cast<int32_t>(options.Number("expect", 4464));
  const int sockets_before = SocketCount(pid);
  const long rss_before = ResidentKib(pid);
  const long threads_before = ThreadCount(pid);

  Burst burst;
  const auto open_start = SteadyClock::now();
  const auto open_deadline = After(options.Number("open-timeout", 5));
  const int connected = burst.Open(address, count, open_deadline);
  const double open_s = Seconds(SteadyClock::now() - open_start);
  const int accepted = SettledSocketCount(pid, open_deadline) - sockets_before;
  const long rss_idle = ResidentKib(pid);
  const double kernel_idle =
      KernelKibSince(pid, sockets_before, threads_before);

  const auto serve_start = SteadyClock::now();
  const auto [served, ok] =
      burst.Serve(vela::bench::EncodeSendRequest(), window, expect,
                  After(options.Number("serve-timeout", 30)));
  const double serve_s = Seconds(SteadyClock::now() - serve_start);
  const long rss_served = ResidentKib(pid);
  const auto per = [&](long kib) {
    return accepted > 0 ? static_cast<double>(kib) / accepted : 0.0;
  };
  std::printf(
      "burst connections=%d connected=%d accepted=%d open_s=%.3f served=%d "
      "ok=%d serve_s=%.3f rss_before_kib=%ld rss_idle_kib=%ld "
      "rss_served_kib=%ld idle_kib_per_conn=%.2f served_kib_per_conn=%.2f "
      "kernel_kib_per_conn=%.2f\n",
      count, connected, accepted, open_s, served, ok, serve_s, rss_before,
      rss_idle, rss_served, per(rss_idle - rss_before),
      per(rss_served - rss_before),
      accepted > 0 ? kernel_idle / accepted : 0.0);
  std::fflush(stdout);
  const auto close_start = SteadyClock::now();
  const int closed =
      burst.AwaitClose(After(options.Number("close-timeout", 60)));
  std::printf("closed connections=%d after_s=%.3f\n", closed,
              Seconds(SteadyClock::now() - close_start));
}

// The start of a send request up to the point AT names.
std::string StalledRequest(std::string_view at) {
  if (at == "command") return "\x01";
  if (at == "line") return "\x01" + std::string(8000, 'u');
  std::string request = "\x01user\npassword\n1000\n0912\n\x7F\xFF";
  if (at == "count") return request;
  if (at == "note") return request + std::string(20000, 'n');
  throw std::runtime_error("--at must be command, line, count or note");
}

// Waits until PID's resident size has not changed for a second, or
// DEADLINE; returns it.
long SettledResidentKib(int pid, SteadyClock::time_point deadline) {
  long last = ResidentKib(pid);
  auto since = SteadyClock::now();
  while (SteadyClock::now() < deadline &&
         SteadyClock::now() - since < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = ResidentKib(pid);
    if (now != last) {
      last = now;
      since = SteadyClock::now();
    }
  }
  return last;
}

void RunStall(const Options& options) {
  RaiseFileLimit();
  const sockaddr_in address =
      Address(options.Text("host", "127.0.0.1"), options.Number("port", 818));
  const int pid = static_cast<int>(options.Number("pid", 0));
  const int count = static_cast<int>(options.Number("connections", 100));
  const std::string at = options.Text("at", "count");
  const std::string request = StalledRequest(at);
  const int sockets_before = SocketCount(pid);
  const long rss_before = ResidentKib(pid);

  Burst burst;
  const auto deadline = After(options.Number("open-timeout", 10));
  const int connected = burst.Open(address, count, deadline);
  const int accepted = SettledSocketCount(pid, deadline) - sockets_before;
  const int stalled = burst.SendAll(request, After(30));
  const long rss_stalled = SettledResidentKib(pid, After(30));
  const double per_connection =
      stalled > 0 ? static_cast<double>(rss_stalled - rss_before) / stalled
                  : 0.0;
  std::printf(
      "stall at=%s connections=%d connected=%d accepted=%d stalled=%d "
      "sent_bytes=%zu rss_before_kib=%ld rss_stalled_kib=%ld "
      "kib_per_conn=%.2f beyond_sent_kib_per_conn=%.2f\n",
      at.c_str(), count, connected, accepted, stalled, request.size(),
      rss_before, rss_stalled, per_connection,
      per_connection - static_cast<double>(request.size()) / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc % 2) != 0) {
    std::cerr << kUsage;
    return 2;
  }
  Options options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (!name.starts_with("--")) {
      std::cerr << kUsage;
      return 2;
    }
    options.values[std::string(name.substr(2))] = argv[i + 1];
  }
  const std::string_view mode = argv[1];
  try {
    if (mode == "relay") {
      RunRelay(options);
    } else if (mode == "plain") {
      RunPlain(options);
    } else if (mode == "burst") {
      RunBurst(options);
    } else if (mode == "stall") {
      RunStall(options);
    } else {
      std::cerr << kUsage;
      return 2;
    }
  } catch (const std::exception& failure) {
    std::cerr << "load_client: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
