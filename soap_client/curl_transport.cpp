#include "soap_client/curl_transport.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/exception.h"
#include "base/piece_buffer.h"

namespace vela::soap_client {
namespace {

// The seam numbers its failure codes as libcurl does, so that a code
// passes through unchanged.
static_assert(kCouldNotConnectCode == CURLE_COULDNT_CONNECT);
static_assert(kTimedOutCode == CURLE_OPERATION_TIMEDOUT);
static_assert(kBadContentEncodingCode == CURLE_BAD_CONTENT_ENCODING);
static_assert(kBodyTooLargeCode == CURLE_FILESIZE_EXCEEDED);

using Clock = std::chrono::steady_clock;

constexpr std::string_view kContentTypeHeader =
    "Content-Type: text/xml; charset=utf-8";
// Any body encoding that libcurl decodes, though none is asked for: a panel
// that compresses unasked is still read, within the body limit.
constexpr char kDecodedEncodings[] = "";
// Keeps libcurl from advertising the encodings it decodes.
constexpr char kNoAcceptEncoding[] = "Accept-Encoding:";
constexpr char kAcceptLine[] = "Accept: */*";
constexpr std::string_view kUserAgentLine =
    "User-Agent: VelaSMSService-SOAP/1.0";
static_assert(kUserAgentLine.substr(sizeof "User-Agent: " - 1) == kUserAgent);

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// The most bytes that one read of a description takes from its socket.
constexpr long kDescriptionReadBytes = 64L * 1024;

// How long one wait for the sockets lasts at most; libcurl's own timers
// (time-outs included) end it sooner.
constexpr int kPollMs = 1000;

MultiHandle NewMulti() {
  MultiHandle multi(curl_multi_init());
  if (!multi) throw Exception("Unable to initialise the HTTP library");
  // Holds the one connection that the transport keeps between exchanges.
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 1L);
  return multi;
}

// Runs the transfer of HANDLE, alone in MULTI, to its end, as
// curl_easy_perform would.
CURLcode RunTransfer(CURLM* multi, CURL* handle) {
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode result = CURLE_OK;
  for (int running = 1; running > 0;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK ||
        (running > 0 &&
         curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
      result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, handle);
  return result;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept {
    curl_slist_free_all(list);
  }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks collect during one exchange. An exception thrown in a
// callback is kept here and rethrown after curl_easy_perform returns.
struct Collector {
  explicit Collector(size_t max_body) : max_body_bytes(max_body) {}

  const size_t max_body_bytes;
  HttpReply reply;  // its body is taken from `body` at the end
  PieceBuffer body;
  std::exception_ptr failure;
  bool too_long = false;  // the body passes max_body_bytes

  void OnHeader(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim 1xx answer is superseded.
      reply.status_text.clear();
      reply.content_type.clear();
      const size_t code = line.find(' ');
      const size_t reason =
          code == std::string_view::npos ? code : line.find(' ', code + 1);
      if (reason != std::string_view::npos) {
        reply.status_text = TrimBlanks(line.substr(reason + 1));
      }
      return;
    }
    // Only the two headers below are read: their first letter passes the
    // others by cheaply.
    if (line.empty() || (line[0] | 0x20) != 'c') return;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view rest = line.substr(colon + 1);
    if (EqualsIgnoreCase(name, "Content-Type")) {
      reply.content_type = TrimBlanks(rest);
    } else if (EqualsIgnoreCase(name, "Content-Length")) {
      OnContentLength(TrimBlanks(rest));
    }
  }

  // Fails at once when the announced length (of the encoded body, if it is
  // encoded) is over the limit; reserves room for it otherwise.
  void OnContentLength(std::string_view value) {
    size_t length = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return;
      length = length * 10 + static_cast<size_t>(c - '0');
      if (length > max_body_bytes) {
        too_long = true;
        return;
      }
    }
    // An announced length is only a claim: reserve no more than the
    // default limit before the bytes arrive.
    body.Reserve(std::min(length, kDefaultMaxBodyBytes));
  }

  // False once the body would pass the limit.
  bool OnBody(std::string_view data) {
    if (data.size() > max_body_bytes - body.Size()) {
      too_long = true;
      return false;
    }
    body.Append(data);
    return true;
  }
};

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  try {
    collector->OnHeader(std::string_view(data, size * count));
    return collector->too_long ? 0 : size * count;
  } catch (...) {
    collector->failure = std::current_exception();
    return 0;
  }
}

size_t BodyCallback(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  try {
    return collector->OnBody(std::string_view(data, size * count))
               ? size * count
               : 0;
  } catch (...) {
    collector->failure = std::current_exception();
    return 0;
  }
}

// The header list of one handle: fixed lines built once, and with a slot,
// a line that changes with each exchange between the HEAD lines and the
// TAIL lines. libcurl reads the list only while an exchange runs.
class HeaderList {
 public:
  explicit HeaderList(std::initializer_list<std::string_view> head) {
    for (std::string_view line : head) last_ = Append(head_, line);
  }
  HeaderList(std::initializer_list<std::string_view> head,
             std::initializer_list<std::string_view> tail)
      : HeaderList(head) {
    for (std::string_view line : tail) Append(tail_, line);
    slot_.next = tail_.get();
    slot_.data = line_.data();
    last_->next = &slot_;
  }
  // The lists free their own nodes only.
  ~HeaderList() {
    if (last_ != nullptr) last_->next = nullptr;
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  curl_slist* Lines() const { return head_.get(); }
  // Puts NAME and VALUE, as one line, in the slot.
  void SetSlot(std::string_view name, std::string_view value) {
    line_.assign(name).append(value);
    slot_.data = line_.data();
  }

 private:
  // Appends LINE to LIST; returns its node.
  static curl_slist* Append(Slist& list, std::string_view line) {
    curl_slist* extended =
        curl_slist_append(list.get(), std::string(line).c_str());
    if (extended == nullptr) throw std::bad_alloc();
    (void)list.release();
    list.reset(extended);
    curl_slist* node = extended;
    while (node->next != nullptr) node = node->next;
    return node;
  }

  Slist head_;
  Slist tail_;
  curl_slist* last_ = nullptr;  // of head_
  std::string line_;
  curl_slist slot_{};
};

// Sockets that libcurl lets go of, closed later: closing a connection
// costs its sender the peer's half of the shutdown as well, which a call's
// client need not wait for.
class LaterCloses {
 public:
  LaterCloses() = default;
  ~LaterCloses() { CloseAll(); }
  LaterCloses(const LaterCloses&) = delete;
  LaterCloses& operator=(const LaterCloses&) = delete;

  // A CURLOPT_CLOSESOCKETFUNCTION; USER is the LaterCloses.
  static int Close(void* user, curl_socket_t socket) {
    auto* self = static_cast<LaterCloses*>(user);
    if (self->count_ == kMost) return ::close(socket);
    self->sockets_[self->count_++] = socket;
    return 0;
  }

  void CloseAll() noexcept {
    while (count_ > 0) ::close(sockets_[--count_]);
  }

 private:
  // A transfer lets go of its connection and of a failed attempt or two.
  static constexpr size_t kMost = 4;
  curl_socket_t sockets_[kMost] = {};
  size_t count_ = 0;
};

class CurlTransport : public HttpTransport {
 public:
  CurlTransport(const Timeouts& timeouts, ConnectionUse use,
                std::string ca_file)
      : timeouts_(timeouts), use_(use), ca_file_(std::move(ca_file)) {
    if (use_ != ConnectionUse::kFreshEach) multi_ = NewMulti();
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  void StartDeadline() override { deadline_ = Clock::now() + timeouts_.total; }
  void StartDeadlineAt(Clock::time_point deadline) override {
    deadline_ = deadline;
  }
  size_t MaxBodyBytes() const override { return timeouts_.max_body_bytes; }

  std::optional<std::chrono::milliseconds> TimeLeft() const override {
    return Remaining().value_or(std::chrono::milliseconds(0));
  }

  // The call's last connection closes now, after its reply has gone.
  void Rest() noexcept override { later_closes_.CloseAll(); }

  HttpReply Get(std::string_view url) override {
    CheckRequestTexts(url, "");
    HttpReply reply = Perform(GetHandle(), url, "");
    CheckStatus(reply, url);
    return reply;
  }

  HttpReply Post(std::string_view url, const HttpRequest& request) override {
    CheckRequestTexts(url, request.soap_action);
    const std::string action = QuotedSoapAction(request.soap_action);
    CURL* handle = PostHandle();
    post_headers_.SetSlot("SOAPAction: ", action);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    try {
      HttpReply reply = Perform(handle, url, action);
      CheckStatus(reply, url);
      CheckContentType(reply);
      return reply;
    } catch (...) {
      // A failed exchange closes the connection: it sits in the multi
      // handle's cache, or waits to be closed.
      later_closes_.CloseAll();
      multi_.reset();
      if (use_ != ConnectionUse::kFreshEach) multi_ = NewMulti();
      throw;
    }
  }

 private:
  // The GET handle, made with its options at the first GET: they are the
  // same for every exchange.
  CURL* GetHandle() {
    if (get_handle_) return get_handle_.get();
    CURL* h = NewHandle(get_handle_);
    // The description travels on a connection of its own, closed after.
    if (use_ != ConnectionUse::kReused) OpenFreshConnection(h);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, get_headers_.Lines());
    // A description of tens of kilobytes is read in one go, not in pieces
    // of libcurl's default 16 KiB, each a wait and a read of its own.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kDescriptionReadBytes);
    return h;
  }

  // The POST handle, as GetHandle; the action and the body change with
  // each exchange.
  CURL* PostHandle() {
    if (post_handle_) return post_handle_.get();
    CURL* h = NewHandle(post_handle_);
    if (use_ == ConnectionUse::kFreshEach) {
      OpenFreshConnection(h);
      // A call's POST is its last exchange: its connection is closed at
      // Rest(), once the call's client has its reply.
      curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &LaterCloses::Close);
      curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &later_closes_);
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, post_headers_.Lines());
    return h;
  }

  // Makes HANDLE with what every exchange uses.
  CURL* NewHandle(EasyHandle& handle) {
    handle.reset(curl_easy_init());
    if (!handle) throw Exception("Unable to initialise the HTTP library");
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(timeouts_.connect.count()));
    if (!ca_file_.empty())
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kDecodedEncodings);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &BodyCallback);
    return h;
  }

  static void OpenFreshConnection(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  }

  // The multi handle of the exchanges, made again after a failed POST
  // (with kFreshEach at the next exchange).
  CURLM* Multi() {
    if (!multi_) multi_ = NewMulti();
    return multi_.get();
  }

  // The time left for one exchange, or nothing when the budget is spent.
  std::optional<std::chrono::milliseconds> Remaining() const {
    if (!deadline_) return timeouts_.total;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    return left;
  }

  HttpReply Perform(CURL* handle, std::string_view url,
                    std::string_view action_field) {
    // A call that ended without Rest() is over once another begins.
    later_closes_.CloseAll();
    target_.assign(url);
    const std::optional<std::chrono::milliseconds> remaining = Remaining();
    if (!remaining) ThrowTimedOut(url, action_field);
    Collector collector(timeouts_.max_body_bytes);
    error_buffer_[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_URL, target_.c_str());
    // The header lists name the service to the panel, and to a proxy that
    // forwards a plain request; a tunnel's CONNECT is named here.
    curl_easy_setopt(
        handle, CURLOPT_PROXYHEADER,
        StartsWithIgnoreCase(url, "https:") ? proxy_headers_.Lines() : nullptr);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(remaining->count()));
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &collector);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collector);
    // Not curl_easy_perform: it keeps a multi handle, with a socket pair,
    // in every easy handle, which a thousand idle relay connections would
    // pay for in descriptors.
    const CURLcode code = RunTransfer(Multi(), handle);
    if (collector.failure) std::rethrow_exception(collector.failure);
    if (collector.too_long) {
      ThrowTransportFailure("The SMS panel's answer exceeds " +
                                std::to_string(timeouts_.max_body_bytes) +
                                " bytes",
                            CURLE_FILESIZE_EXCEEDED, url, action_field);
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) throw EAbort();
    if (code != CURLE_OK) {
      const char* text =
          error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
      ThrowTransportFailure(text, code, url, action_field);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    collector.reply.status = static_cast<int>(status);
    collector.reply.body = collector.body.Take();
    return std::move(collector.reply);
  }

  const Timeouts timeouts_;
  const ConnectionUse use_;
  const std::string ca_file_;  // empty: the system's bundle
  std::optional<Clock::time_point> deadline_;
  std::string target_;  // the URL of the latest exchange
  // The User-Agent and Accept lines that libcurl would add itself, in its
  // place and order, but copied as they stand rather than formatted anew
  // for every exchange.
  HeaderList get_headers_{{kUserAgentLine, kAcceptLine, kNoAcceptEncoding}};
  // The slot holds the SOAPAction. libcurl would otherwise ask large
  // bodies to wait for 100 Continue.
  HeaderList post_headers_{{kUserAgentLine, kAcceptLine},
                           {kContentTypeHeader, "Expect:", kNoAcceptEncoding}};
  HeaderList proxy_headers_{{kUserAgentLine}};
  // Before the handles, which may let go of sockets as they go.
  LaterCloses later_closes_;
  // The connections that the use keeps are in multi_'s cache (at most
  // one); with kFreshEach there is none. multi_ is kept between calls even
  // so: making one costs a socket pair and its set-up, a few system calls
  // per call, and a pooled transport left idle goes after a while, or at
  // once when descriptors run short.
  MultiHandle multi_;
  EasyHandle get_handle_;
  EasyHandle post_handle_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

void InitHttpLibrary() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw Exception(std::string("Unable to initialise the HTTP library: ") +
                    curl_easy_strerror(result));
  }
}

std::unique_ptr<HttpTransport> MakeCurlTransport(const Timeouts& timeouts) {
  return MakeCurlTransportUsing(timeouts, ConnectionUse::kPerTransport);
}

std::unique_ptr<HttpTransport> MakeCurlTransportUsing(
    const Timeouts& timeouts, ConnectionUse use, std::string_view ca_file) {
  InitHttpLibrary();
  return std::make_unique<CurlTransport>(timeouts, use, std::string(ca_file));
}

TransportFactory MakeCurlTransportFactory(std::string ca_file,
                                          ConnectionUse use) {
  return [use, ca_file = std::move(ca_file)](const Timeouts& timeouts) {
    return MakeCurlTransportUsing(timeouts, use, ca_file);
  };
}

}  // namespace vela::soap_client
