#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/http_server.h"
#include "tools/panel_script.h"

// The simulated SMS panel: serves the contract's description at the panel's
// description location, answers POSTs to the endpoint that the description
// names by its script (tools/panel_script.h), and records every request it
// receives. Requests to other places get 404.
//
// A POST is checked before the script is consulted: an unreadable envelope,
// an unknown operation, an operation element outside the description's
// namespace, or a SOAPAction header other than the description's action in
// double quotes is answered with a SOAP fault (code SOAP-ENV:Client) that
// says so, and the script is not consulted.
//
// Control endpoints on the same port, never recorded:
//   POST /_control/script     body: a script; replaces the current one.
//                             200 "ok", or 400 with the parse error.
//   GET  /_control/requests   the recorded requests (DumpRequests format).
//   POST /_control/clear      forgets the recorded requests.
namespace vela::tools {

struct PanelSimulatorOptions {
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 address
  uint16_t port = 0;                  // 0: any free port
  bool record = true;                 // false for benchmarks
  std::string script;                 // the initial script
};

class PanelSimulator {
 public:
  // Starts serving at once. Throws vela::Exception when the script does not
  // parse or the address cannot be listened on.
  explicit PanelSimulator(const PanelSimulatorOptions& options = {});

  uint16_t Port() const { return server_->Port(); }

  // Replaces the script. Throws vela::Exception when TEXT does not parse,
  // leaving the old script in force. Safe from any thread.
  void SetScript(std::string_view text);

  // The recorded requests in arrival order. Safe from any thread.
  std::vector<HttpRequest> Requests() const;
  void ClearRequests();

  // Ends every connection and stops serving (also done by the destructor).
  void Stop() { server_->Stop(); }

 private:
  HttpResponse Handle(const HttpRequest& request);
  HttpResponse HandleControl(const HttpRequest& request);
  HttpResponse Describe(const HttpRequest& request);
  HttpResponse Operate(const HttpRequest& request);
  HttpResponse Reply(const ScriptedReply& reply, std::string_view operation,
                     const HttpRequest& request);
  std::optional<ScriptedReply> Take(std::string_view target);
  void Record(const HttpRequest& request);
  std::string DescriptionFor(const std::string& host);

  bool record_;
  // Guards the script, the recorded requests and the last description built
  // (with the host it names).
  mutable std::mutex mutex_;
  PanelScript script_;
  std::vector<HttpRequest> requests_;
  std::string description_host_;
  std::string description_;
  // Last, so that it stops serving before the rest goes.
  std::unique_ptr<HttpServer> server_;
};

// REQUESTS as text: for each, a line "request <n> connection <c> bytes <b>",
// the <b> bytes of the request as received, and a line feed.
std::string DumpRequests(const std::vector<HttpRequest>& requests);

// Reads what DumpRequests wrote. Throws vela::Exception when DUMP is not in
// that form.
std::vector<HttpRequest> ParseRequestDump(std::string_view dump);

}  // namespace vela::tools
