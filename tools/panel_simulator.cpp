/*
 * Turns HTTP requests into the answers of a scripted SOAP service. The server calls Handle, which
 * sends control requests to HandleControl and records the others before routing them by method and
 * target. A description GET or an operation POST that passes its checks takes a rule from the
 * script; Reply then builds the content and Delivered adds the delay, headers, compression and
 * other sending options. The script, the recorded requests and the cached description are shared
 * between requests and guarded by one mutex. DumpRequests and ParseRequestDump write and read the
 * recorded requests as text.
 */
#include "tools/panel_simulator.h"

#include <cstdio>
#include <pugixml.hpp>
#include <sstream>

#include "base/exception.h"
#include "tools/gzip.h"
#include "tools/panel_contract.h"

namespace vela::tools {
namespace {

// The SOAP 1.1 envelope namespace. Operate compares it exactly, so a SOAP 1.2 envelope is answered
// as unreadable.
constexpr std::string_view kEnvelopeNamespace =
    "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kXmlContentType = "text/xml; charset=utf-8";

// The name without its prefix: "NS1:send_sms" gives "send_sms". The view points into the node's
// document and must not outlive it.
std::string_view LocalName(pugi::xml_node node) {
  std::string_view name = node.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace ELEMENT's prefix stands for, through the xmlns attributes of
// the element and its ancestors.
std::string_view NamespaceOf(pugi::xml_node element) {
  std::string_view name = element.name();
  size_t colon = name.find(':');
  std::string attribute = colon == std::string_view::npos
                              ? std::string("xmlns")
                              : "xmlns:" + std::string(name.substr(0, colon));
  // The nearest declaration wins, as XML scoping demands. The walk ends at the document node,
  // which is not an element, and does not start for a null node, so both cases give an empty
  // namespace.
  for (pugi::xml_node node = element; node.type() == pugi::node_element;
       node = node.parent()) {
    if (pugi::xml_attribute a = node.attribute(attribute.c_str())) {
      return a.value();
    }
  }
  return {};
}

// Skips comments, text and other non-element nodes. A null parent has no children and gives a null
// node, so calls can be nested without checks in between.
pugi::xml_node FirstElement(pugi::xml_node parent) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element) return child;
  }
  return {};
}

// BODY goes in as it is, so callers must escape any text in it. The prefixes declared here are the
// ones that the fault and result elements rely on.
std::string Envelope(std::string_view body) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<SOAP-ENV:Body>";
  out += body;
  out += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return out;
}

// Both texts are escaped here, so callers pass them raw. Status 500 is what SOAP 1.1 prescribes
// for a fault over HTTP.
HttpResponse Fault(std::string_view code, std::string_view text) {
  return {500, std::string(kXmlContentType),
          Envelope("<SOAP-ENV:Fault><faultcode>" + XmlEscape(code) +
                   "</faultcode><faultstring>" + XmlEscape(text) +
                   "</faultstring></SOAP-ENV:Fault>")};
}

// The response element of OPERATION around one return element.
std::string Result(std::string_view operation, std::string_view result) {
  std::string op(operation);
  return Envelope("<ns1:" + op + "Response xmlns:ns1=\"" +
                  std::string(kOperationNamespace) + "\">" +
                  std::string(result) + "</ns1:" + op + "Response>");
}

// The array type carries the item count, so two strings are announced as xsd:string[2] and no
// items as [0] with an empty return element. ITEM_TYPE is written unescaped, the items escaped.
std::string ArrayResult(std::string_view item_type,
                        const std::vector<std::string>& items) {
  std::string out = "<return xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"";
  out += item_type;
  out += "[" + std::to_string(items.size()) + "]\">";
  for (const std::string& item : items) {
    out += "<item xsi:type=\"";
    out += item_type;
    out += "\">" + XmlEscape(item) + "</item>";
  }
  return out + "</return>";
}

bool IsDescriptionTarget(std::string_view target) {
  if (!target.starts_with(kDescriptionPath)) return false;
  target.remove_prefix(kDescriptionPath.size());
  for (std::string_view query : kDescriptionQueries) {
    // The length is compared first, so target[0] exists when it is read. The query must match in
    // full: a bare path, or a known query with more text behind it, is not the description.
    if (target.size() == query.size() + 1 && target[0] == '?' &&
        target.substr(1) == query) {
      return true;
    }
  }
  return false;
}

// Where the documents of "imports N" are served, beside the description.
constexpr std::string_view kImportsPath = "/webservice/soap/imports/";

// Whatever stands between the path and the suffix is accepted; it is not checked against the count
// in the script.
bool IsImportTarget(std::string_view target) {
  return target.starts_with(kImportsPath) && target.ends_with(".wsdl");
}

// An import that adds nothing to the description.
std::string EmptyDefinitions() {
  return "<?xml version=\"1.0\"?>\n<definitions "
         "xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
         "targetNamespace=\"urn:sms_panel_simulator:imports\"/>\n";
}

// DESCRIPTION with COUNT wsdl:import elements first in its definitions.
std::string WithImports(std::string description, size_t count) {
  // If the start tag is not found, the second search begins at npos and fails too, and the
  // description goes back unchanged. The locations are relative: a client resolves imports/1.wsdl
  // against the description's own address, which leads to kImportsPath.
  const size_t definitions = description.find("<definitions");
  const size_t start_end = description.find('>', definitions);
  if (start_end == std::string::npos) return description;
  std::string imports;
  for (size_t k = 1; k <= count; ++k) {
    imports +=
        "<import namespace=\"urn:sms_panel_simulator:imports\" "
        "location=\"imports/" +
        std::to_string(k) + ".wsdl\"/>";
  }
  description.insert(start_end + 1, imports);
  return description;
}

// The children of the request's operation element as XML, or empty.
std::string OperationChildren(std::string_view body) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return {};
  // Goes from the envelope to its first element and from there to the operation. Operate has
  // already checked that the first element is the Body before a reply to an operation gets here.
  const pugi::xml_node op = FirstElement(FirstElement(doc.document_element()));
  std::ostringstream out;
  for (pugi::xml_node child : op.children()) {
    // Raw format adds no indentation or line breaks, which would otherwise change the echoed
    // content.
    child.print(out, "", pugi::format_raw);
  }
  return out.str();
}

// What REPLY answers to OPERATION, before the delivery options apply; the
// descriptions (describe, imports) are PanelSimulator::Reply's.
HttpResponse Content(const ScriptedReply& reply, std::string_view operation,
                     const HttpRequest& request) {
  HttpResponse response;
  response.content_type = kXmlContentType;
  switch (reply.kind) {
    // Reply handles these two kinds itself; they are listed so that the switch covers the whole
    // enum.
    case ReplyKind::kDescribe:
    case ReplyKind::kImports:
      break;
    case ReplyKind::kRepeat:
      response.body.reserve(reply.items[0].size() * reply.count);
      for (size_t i = 0; i < reply.count; ++i) response.body += reply.items[0];
      break;
    case ReplyKind::kEndless:
      // The body stays empty; the server gets the text to repeat instead.
      response.endless = reply.items[0];
      break;
    case ReplyKind::kEchoFault:
      // Fault escapes the request body, so the client reads the XML back as plain text in the
      // faultstring.
      response = Fault("SOAP-ENV:Server",
                       "Cannot process the request: " + request.body);
      break;
    case ReplyKind::kEchoResult:
      response.body = Result(operation, OperationChildren(request.body));
      break;
    case ReplyKind::kStrings:
      response.body = Result(operation, ArrayResult("xsd:string", reply.items));
      break;
    case ReplyKind::kIntegers:
      // Declared as long because scripted values may exceed 32 bits, such as 4294967303, which is
      // 2^32 + 7.
      response.body = Result(operation, ArrayResult("xsd:long", reply.items));
      break;
    case ReplyKind::kString:
    case ReplyKind::kInt:
      response.body = Result(
          operation,
          std::string("<return xsi:type=\"") +
              (reply.kind == ReplyKind::kInt ? "xsd:int" : "xsd:string") +
              "\">" + XmlEscape(reply.items[0]) + "</return>");
      break;
    case ReplyKind::kFault:
      response = Fault(reply.fault_code, reply.fault_string);
      break;
    case ReplyKind::kRaw:
      response = {reply.status, reply.content_type, reply.body};
      break;
    case ReplyKind::kClose:
      response.drop = true;
      break;
  }
  return response;
}

// RESPONSE as REPLY's delivery options send it: delayed, with the extra
// headers, compressed, chunked, dripped or reset.
HttpResponse Delivered(const ScriptedReply& reply, HttpResponse response) {
  // The options apply to whatever content was built, faults and descriptions included. Compression
  // happens here, while chunking, dripping and the reset are handed on for the server to carry
  // out.
  response.delay = reply.delay;
  response.headers.insert(response.headers.end(), reply.headers.begin(),
                          reply.headers.end());
  if (reply.gzip) {
    response.body = GzipCompress(response.body);
    response.headers.emplace_back("Content-Encoding", "gzip");
  }
  response.chunked = reply.chunked;
  response.drip = reply.drip;
  response.reset_after = reply.reset_after;
  return response;
}

HttpResponse NotFound() {
  return {404, "text/html",
          "<html><body><h1>404 Not Found</h1></body></html>\n"};
}

}  // namespace

// The script must be in place before the server exists, since Handle may be called as soon as it
// does. The members are initialized in the order the class declares them, so server_ has to stay
// last there. A script that does not parse throws before any port is opened.
PanelSimulator::PanelSimulator(const PanelSimulatorOptions& options)
    : record_(options.record),
      script_(PanelScript::Parse(options.script)),
      server_(std::make_unique<HttpServer>(
          options.address, options.port,
          [this](const HttpRequest& request) { return Handle(request); })) {}

void PanelSimulator::SetScript(std::string_view text) {
  // Parsed before the lock is taken: a throw leaves script_ untouched, and requests do not wait
  // for the parsing.
  PanelScript script = PanelScript::Parse(text);
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<HttpRequest> PanelSimulator::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void PanelSimulator::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Finding a rule and using it up happen under one lock, so two requests at the same time cannot
// both get the same once rule.
std::optional<ScriptedReply> PanelSimulator::Take(std::string_view target) {
  std::lock_guard lock(mutex_);
  return script_.Take(target);
}

std::string PanelSimulator::DescriptionFor(const std::string& host) {
  std::lock_guard lock(mutex_);
  // One description is kept, for the last host asked for; another host replaces it. The test for
  // empty covers the first call, even when the Host header is empty and equals the initial
  // description_host_.
  if (host != description_host_ || description_.empty()) {
    description_ =
        PanelDescription("http://" + host + std::string(kEndpointTarget));
    description_host_ = host;
  }
  return description_;
}

void PanelSimulator::Record(const HttpRequest& request) {
  if (!record_) return;
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

HttpResponse PanelSimulator::Handle(const HttpRequest& request) {
  // Control requests leave before Record, so reading the log does not add to it. Other requests
  // are recorded before they are answered, including those that end in 404 and those whose answer
  // is still being delayed.
  if (request.target.starts_with("/_control/")) return HandleControl(request);
  Record(request);
  if (request.method == "GET" && IsDescriptionTarget(request.target)) {
    return Describe(request);
  }
  if (request.method == "POST" && request.target == kEndpointTarget) {
    return Operate(request);
  }
  if (request.method == "GET" && IsImportTarget(request.target)) {
    return {200, std::string(kXmlContentType), EmptyDefinitions()};
  }
  return NotFound();
}

HttpResponse PanelSimulator::HandleControl(const HttpRequest& request) {
  if (request.method == "POST" && request.target == "/_control/script") {
    try {
      SetScript(request.body);
    } catch (const Exception& failure) {
      return {400, "text/plain", std::string(failure.what()) + "\n"};
    }
    return {200, "text/plain", "ok\n"};
  }
  if (request.method == "GET" && request.target == "/_control/requests") {
    return {200, "application/octet-stream", DumpRequests(Requests())};
  }
  if (request.method == "POST" && request.target == "/_control/clear") {
    ClearRequests();
    return {200, "text/plain", "ok\n"};
  }
  return NotFound();
}

HttpResponse PanelSimulator::Describe(const HttpRequest& request) {
  // Without a rule the default ScriptedReply applies, whose kind is kDescribe, so the plain
  // description is served.
  return Reply(Take("wsdl").value_or(ScriptedReply{}), "", request);
}

// Checks the envelope, then the operation name, its namespace and the SOAPAction header, and
// answers the first mismatch with a fault. Take comes after all of them, so a refused request does
// not use up a once rule.
HttpResponse PanelSimulator::Operate(const HttpRequest& request) {
  pugi::xml_document doc;
  pugi::xml_node op;
  if (doc.load_buffer(request.body.data(), request.body.size())) {
    pugi::xml_node envelope = doc.document_element();
    // The Body must be the envelope's first element; with a Header before it, op stays null and
    // the request counts as unreadable, as it does with an empty Body.
    pugi::xml_node body = FirstElement(envelope);
    if (LocalName(envelope) == "Envelope" &&
        NamespaceOf(envelope) == kEnvelopeNamespace &&
        LocalName(body) == "Body" && NamespaceOf(body) == kEnvelopeNamespace) {
      op = FirstElement(body);
    }
  }
  if (!op) return Fault("SOAP-ENV:Client", "Unreadable SOAP request");
  std::string name(LocalName(op));
  if (FindOperation(name) == nullptr) {
    return Fault("SOAP-ENV:Client", "Unknown operation " + name);
  }
  if (NamespaceOf(op) != kOperationNamespace) {
    return Fault("SOAP-ENV:Client",
                 "Operation " + name + " expected in namespace " +
                     std::string(kOperationNamespace) + ", found '" +
                     std::string(NamespaceOf(op)) + "'");
  }
  // The quotes are part of the comparison: send_sms needs the header value
  // "urn:sms_panel_simulator#send_sms" with its double quotes.
  std::string action = "\"" + SoapActionOf(name) + "\"";
  const std::string* sent = request.Header("SOAPAction");
  if (sent == nullptr || *sent != action) {
    return Fault("SOAP-ENV:Client",
                 "SOAPAction " + action + " expected, found " +
                     (sent == nullptr ? std::string("none") : *sent));
  }
  std::optional<ScriptedReply> reply = Take(name);
  if (!reply) return Fault("SOAP-ENV:Server", "No scripted answer for " + name);
  return Reply(*reply, name, request);
}

HttpResponse PanelSimulator::Reply(const ScriptedReply& reply,
                                   std::string_view operation,
                                   const HttpRequest& request) {
  if (reply.kind != ReplyKind::kDescribe && reply.kind != ReplyKind::kImports) {
    return Delivered(reply, Content(reply, operation, request));
  }
  // The endpoint is named by the host the client asked for, as web servers
  // that generate descriptions do.
  const std::string* host = request.Header("Host");
  // The rule has already been taken at this point, and its delivery options do not apply to this
  // answer.
  if (host == nullptr) return {400, "text/plain", "no Host header\n"};
  HttpResponse response;
  response.content_type = kXmlContentType;
  response.body = DescriptionFor(*host);
  if (reply.kind == ReplyKind::kImports) {
    // DescriptionFor returned a copy, so the added imports do not reach the cached description.
    response.body = WithImports(std::move(response.body), reply.count);
  }
  return Delivered(reply, std::move(response));
}

// The byte count in each heading line lets the raw request contain line feeds of its own, or even
// text that looks like a heading.
std::string DumpRequests(const std::vector<HttpRequest>& requests) {
  std::string out;
  size_t number = 0;
  for (const HttpRequest& request : requests) {
    out += "request " + std::to_string(++number) + " connection " +
           std::to_string(request.connection) + " bytes " +
           std::to_string(request.raw.size()) + "\n";
    out += request.raw;
    out += "\n";
  }
  return out;
}

std::vector<HttpRequest> ParseRequestDump(std::string_view dump) {
  std::vector<HttpRequest> requests;
  while (!dump.empty()) {
    size_t end = dump.find('\n');
    unsigned long long number = 0, connection = 0, bytes = 0;
    std::string line(dump.substr(0, end));
    // The test for a missing line feed comes first because the later ones compute with end. For
    // "bytes 20", at least 21 bytes must follow the heading: the request and its closing line
    // feed. The request number must be present but its value is not checked.
    if (end == std::string_view::npos ||
        std::sscanf(line.c_str(), "request %llu connection %llu bytes %llu",
                    &number, &connection, &bytes) != 3 ||
        dump.size() - end - 1 < bytes + 1 || dump[end + 1 + bytes] != '\n') {
      throw Exception("Not a request dump: " + line);
    }
    std::optional<HttpRequest> request =
        ParseHttpRequest(std::string(dump.substr(end + 1, bytes)));
    if (!request) throw Exception("Unreadable request in dump: " + line);
    // The connection number is not part of the raw bytes, so it is restored from the heading line.
    request->connection = connection;
    requests.push_back(std::move(*request));
    dump.remove_prefix(end + 1 + bytes + 1);
  }
  return requests;
}

}  // namespace vela::tools
