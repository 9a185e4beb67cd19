/*
 * Decides whether a relay is usable and turns the answer into one output line and an exit code.
 * RunHealthCheck first tries a plain TCP connection, and a failure there ends the check before any
 * HTTP is done. With a metrics URL it then fetches the page, picks two timestamps out of the text
 * and has HealthyByMetrics weigh them against the current time. Accepts and Fetch explain a
 * failure through the reason string that the caller passes in.
 */
#include "tools/health_check.h"

#include <curl/curl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/unique_fd.h"

namespace vela::tools {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr long kMetricsTimeoutMs = 5000;
constexpr size_t kMaxScrapeBytes = size_t{4} << 20;

// The value of the unlabelled sample NAME in SCRAPE.
std::optional<double> Sample(std::string_view scrape, std::string_view name) {
  size_t at = 0;
  while (at < scrape.size()) {
    size_t end = scrape.find('\n', at);
    if (end == std::string_view::npos) end = scrape.size();
    const std::string_view line = scrape.substr(at, end - at);
    at = end + 1;
    // The space required right after the name turns away longer names with the same prefix as well
    // as labelled samples, where a brace follows. The size test comes first, so that the index is
    // in range.
    if (line.size() <= name.size() || !line.starts_with(name) ||
        line[name.size()] != ' ') {
      continue;
    }
    // strtod needs a terminated string, which a view into the scrape is not.
    const std::string value(line.substr(name.size() + 1));
    char* parsed = nullptr;
    const double number = std::strtod(value.c_str(), &parsed);
    // The first matching line decides. strtod leaves parsed at the start when it finds no number,
    // and it does accept NaN and infinity, which the second test refuses.
    if (parsed == value.c_str() || !std::isfinite(number)) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

// Whether HOST:PORT accepts a TCP connection within kConnectTimeoutMs;
// REASON says why not.
bool Accepts(const std::string& host, uint16_t port, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error =
      ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (error != 0) {
    reason = "cannot resolve " + host + ": " + ::gai_strerror(error);
    return false;
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(
      found, ::freeaddrinfo);
  // Set before the loop as the outcome when no address works. It stays set on success too, where
  // RunHealthCheck does not print it.
  reason = "nothing accepts connections on " + host + " port " +
           std::to_string(port);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const UniqueFd fd(::socket(a->ai_family,
                               a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               a->ai_protocol));
    if (!fd.Valid()) continue;
    if (::connect(fd.Get(), a->ai_addr, a->ai_addrlen) != 0 &&
        errno != EINPROGRESS) {
      continue;
    }
    pollfd waiting{fd.Get(), POLLOUT, 0};
    int so_error = 0;
    socklen_t length = sizeof so_error;
    // Writable only means that the connection attempt has ended; SO_ERROR tells whether it
    // succeeded. The timeout applies to each address, so two silent ones take up to 10 s.
    if (::poll(&waiting, 1, kConnectTimeoutMs) == 1 &&
        ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &so_error, &length) == 0 &&
        so_error == 0) {
      return true;
    }
  }
  return false;
}

// Returning less than was offered makes libcurl abort the transfer with a write error, so a page
// above kMaxScrapeBytes makes Fetch fail instead of being cut short.
size_t Collect(char* data, size_t size, size_t count, void* scrape) {
  auto& text = *static_cast<std::string*>(scrape);
  if (text.size() + size * count > kMaxScrapeBytes) return 0;
  text.append(data, size * count);
  return size * count;
}

// The body of a GET of URL with status 200, or nothing with REASON set.
std::optional<std::string> Fetch(const std::string& url, std::string& reason) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(
      curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    reason = "cannot set up the HTTP library";
    return std::nullopt;
  }
  std::string body;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kMetricsTimeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    reason = "cannot read the metrics at " + url + ": " +
             (error[0] != '\0' ? error : curl_easy_strerror(code));
    return std::nullopt;
  }
  if (status != 200) {
    reason = "the metrics at " + url + " answered with status " +
             std::to_string(status);
    return std::nullopt;
  }
  return body;
}

// Rounds down to whole seconds, so 1.9 s reads as "1 s ago".
std::string Ago(double then, double now) {
  if (then <= 0) return "none";
  return std::to_string(static_cast<long long>(std::floor(now - then))) +
         " s ago";
}

}  // namespace

std::optional<LastOutcomes> ReadLastOutcomes(std::string_view scrape) {
  const std::optional<double> success =
      Sample(scrape, "velasms_last_success_timestamp_seconds");
  const std::optional<double> failure =
      Sample(scrape, "velasms_last_failure_timestamp_seconds");
  if (!success || !failure) return std::nullopt;
  return LastOutcomes{*success, *failure};
}

// With both timestamps at 0 the first test fails, and the second gives healthy because NOW is far
// above 60. Without a later success, a failure exactly 60 s old still counts; one 61 s old does
// not.
bool HealthyByMetrics(const LastOutcomes& last, double now) {
  return last.success > last.failure ||
         now - last.failure > static_cast<double>(kFailureCountsFor.count());
}

int RunHealthCheck(const std::string& host, uint16_t port,
                   const std::optional<std::string>& metrics_url,
                   std::ostream& out) {
  std::string reason;
  if (!Accepts(host, port, reason)) {
    out << "unhealthy: " << reason << "\n";
    return 1;
  }
  if (!metrics_url) {
    out << "healthy: the relay accepts connections (without --metrics, "
           "nothing more is known)\n";
    return 0;
  }
  const std::optional<std::string> scrape = Fetch(*metrics_url, reason);
  const std::optional<LastOutcomes> last =
      scrape ? ReadLastOutcomes(*scrape) : std::nullopt;
  // Two failures meet here: no page, explained by reason, and a page that lacks a usable sample.
  if (!last) {
    out << "unhealthy: "
        << (scrape ? "the metrics at " + *metrics_url +
                         " hold no velasms_last_*_timestamp_seconds"
                   : reason)
        << "\n";
    return 1;
  }
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const bool healthy = HealthyByMetrics(*last, now);
  out << (healthy ? "healthy" : "unhealthy")
      << ": the relay accepts connections; last success "
      << Ago(last->success, now) << ", last failure " << Ago(last->failure, now)
      << "\n";
  return healthy ? 0 : 1;
}

}  // namespace vela::tools
