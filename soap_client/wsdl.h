#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "soap_client/http_transport.h"
#include "soap_client/url.h"

// The panel's service description (WSDL 1.1 with its SOAP 1.1 binding): the
// items a proxy reads from it to make a call.
namespace vela::soap_client {

inline constexpr std::string_view kWsdlNamespace =
    "http://schemas.xmlsoap.org/wsdl/";
inline constexpr std::string_view kWsdlSoapNamespace =
    "http://schemas.xmlsoap.org/wsdl/soap/";
// Imports are followed this many levels below the first document.
inline constexpr int kMaxImportDepth = 8;
// A load reads at most this many documents, the first one included.
inline constexpr size_t kMaxDocuments = 32;

// What the binding says about one operation; an empty text means that the
// description gives none (an empty attribute counts as none).
struct OperationBinding {
  std::string soap_action;      // soap:operation soapAction
  std::string input_namespace;  // soap:body namespace of the input
};

// The items a description keeps, as records (wsdl.cpp).
class RecordStore;

// The items of one service/port.
struct PortBinding {
  std::string endpoint;        // soap:address location; empty: none
  bool binding_found = false;  // the port's binding exists
  // The binding's operations, when found: the kept items of its document
  // and where the binding's own start. They live as long as the
  // description.
  const RecordStore* records = nullptr;
  size_t operations_chunk = 0;
  size_t operations_at = 0;

  // The binding's first operation named NAME (letter case significant);
  // nothing when there is none. Reads only: safe from any number of threads
  // at once.
  std::optional<OperationBinding> Operation(std::string_view name) const;
};

// A description that could not be loaded: its fetch, its parse or its
// imports failed.
class EWSDLLoadError : public Exception {
 public:
  using Exception::Exception;
};

// A loaded description: what a binding needs of the first document and of
// those it imports (services, ports, bindings and their operations), taken
// as each document streams past the reader; the documents themselves are
// not kept. Use from one thread at a time.
class ServiceDescription {
 public:
  // Loads LOCATION (surrounding blanks and control characters removed): a
  // location starting with "http://" or "https://" (letter case ignored) is
  // fetched with TRANSPORT.Get, anything else is read as a local file. Then
  // the wsdl:import locations are followed breadth first, resolved against
  // the document that names them, only over http or https, at most
  // kMaxImportDepth levels deep (deeper ones are not fetched), each location
  // once, at most kMaxDocuments in all. Every failure of a fetch or parse
  // throws EWSDLLoadError "Unable to load WSDL File/Location: <location>.
  // Error [<message>]", <message> being that of the HTTP failure, "Empty
  // document", the parser's, or, for an import that is not http or https,
  // "Invalid url '<location>' - only supports 'http' and 'https' schemes".
  // As soon as more documents are named, before any more is fetched, it
  // throws the same with the first location past the limit and "The
  // service description and its imports exceed 32 documents". All the
  // documents together hold at most TRANSPORT.MaxBodyBytes() bytes, a
  // document in another encoding than UTF-8 counting the larger of its
  // bytes as received and its UTF-8 text (what is held while it is read):
  // the document that passes it fails with "The service description and
  // its imports exceed <n> bytes", a conversion as soon as its UTF-8 does.
  // A document is encoded as xml::ToUtf8 finds, its answer's charset
  // included.
  static std::unique_ptr<ServiceDescription> Load(std::string_view location,
                                                  HttpTransport& transport);
  ~ServiceDescription();

  // The items of port PORT of service SERVICE (names compared with letter
  // case significant), each taken from the first document in load order
  // (breadth first: a document before its imports) that has it. Computed once
  // per service/port, with the binding's operations left to be read one by
  // one when called; the reference lives as long as this object.
  const PortBinding& Port(std::string_view service, std::string_view port);

  // Number of documents loaded (the first one and its imports).
  size_t DocumentCount() const { return documents_.size(); }

  // What the description keeps of one document.
  struct Document;

 private:
  ServiceDescription();
  // Fetches or reads LOCATION and reads it; a file only FROM_CALLER.
  // Returns the import locations it names, as written.
  std::vector<std::string> LoadDocument(const std::string& location,
                                        bool from_caller,
                                        HttpTransport& transport,
                                        size_t& budget);
  PortBinding FindPort(std::string_view service, std::string_view port) const;
  // Points RESULT at the first binding NAMESPACE_URI:LOCAL in load order.
  void ReadBinding(std::string_view namespace_uri, std::string_view local,
                   PortBinding& result) const;

  // Shared with other descriptions that read the same text (see
  // LoadDocument): never changed once read.
  std::vector<std::shared_ptr<const Document>> documents_;
  std::vector<std::pair<std::pair<std::string, std::string>,
                        std::unique_ptr<PortBinding>>>
      ports_;
};

}  // namespace vela::soap_client
