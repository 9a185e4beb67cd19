// The service description binder over documents served from memory: the
// input is up to kMaxInputDocuments documents separated by NUL bytes, document
// N served at http://panel/N.wsdl (document 0 is the one loaded). Any input
// either binds or fails with one of our exceptions, no location is fetched
// twice, and no more documents than a description may hold are fetched.
// Inputs whose last byte is odd get a budget of half their size, so that
// the load budget and the bound on converted text are reached too; a
// description that loads then never holds more than that budget as received.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "soap_client/http_transport.h"
#include "soap_client/wsdl.h"

namespace {

using vela::soap_client::HttpReply;
using vela::soap_client::HttpRequest;

constexpr std::string_view kBase = "http://panel/";
// More than a description may load, so the limit is reached.
constexpr size_t kMaxInputDocuments = 64;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

class MemoryTransport : public vela::soap_client::HttpTransport {
 public:
  MemoryTransport(std::vector<std::string_view> documents, size_t budget)
      : documents_(std::move(documents)), budget_(budget) {}

  size_t MaxBodyBytes() const override { return budget_; }

  void StartDeadline() override {}

  HttpReply Get(std::string_view url) override {
    Require(++gets_[std::string(url)] == 1, "location fetched twice");
    ++total_gets_;
    const size_t index = Index(url);
    if (index >= documents_.size()) {
      vela::soap_client::ThrowTransportFailure("Could not resolve host", 6, url,
                                               "");
    }
    HttpReply reply{200, "OK", "text/xml", std::string(documents_[index])};
    received_ += reply.body.size();
    // A document whose text starts with "!" stands for an error page.
    if (reply.body.starts_with("!")) reply.status = 404;
    vela::soap_client::CheckStatus(reply, url);
    return reply;
  }

  HttpReply Post(std::string_view, const HttpRequest&) override {
    Require(false, "the binder posted");
    return {};
  }

  size_t TotalGets() const { return total_gets_; }
  size_t Received() const { return received_; }

 private:
  // The document number URL names, or past the end.
  size_t Index(std::string_view url) const {
    if (!url.starts_with(kBase) || !url.ends_with(".wsdl")) return SIZE_MAX;
    url.remove_prefix(kBase.size());
    url.remove_suffix(5);
    if (url.empty() || url.size() > 2) return SIZE_MAX;
    size_t index = 0;
    for (const char c : url) {
      if (c < '0' || c > '9') return SIZE_MAX;
      index = index * 10 + (c - '0');
    }
    return index;
  }

  std::vector<std::string_view> documents_;
  size_t budget_;
  std::map<std::string, int> gets_;
  size_t total_gets_ = 0;
  size_t received_ = 0;
};

size_t BudgetFor(std::string_view input) {
  if (input.empty() || (static_cast<unsigned char>(input.back()) & 1U) == 0) {
    return vela::soap_client::kDefaultMaxBodyBytes;
  }
  return input.size() / 2;
}

std::vector<std::string_view> SplitDocuments(std::string_view input) {
  std::vector<std::string_view> documents;
  while (documents.size() + 1 < kMaxInputDocuments) {
    const size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    documents.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  documents.push_back(input);
  return documents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  MemoryTransport transport(SplitDocuments(input), BudgetFor(input));
  try {
    auto description = vela::soap_client::ServiceDescription::Load(
        "http://panel/0.wsdl", transport);
    Require(description->DocumentCount() == transport.TotalGets(),
            "a fetched document is missing");
    Require(transport.Received() <= transport.MaxBodyBytes(),
            "loaded past the budget");
    const vela::soap_client::PortBinding& port =
        description->Port("SmsPanelWebservice", "SmsPanelWebservicePort");
    Require(&port == &description->Port("SmsPanelWebservice",
                                        "SmsPanelWebservicePort"),
            "port looked up twice");
    static_cast<void>(port.Operation("send_sms"));
    static_cast<void>(port.Operation("sms_deliver"));
  } catch (const vela::Exception&) {
  }
  Require(transport.TotalGets() <= vela::soap_client::kMaxDocuments,
          "fetched past the document limit");
  return 0;
}
