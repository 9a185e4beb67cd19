#include "soap_client/wsdl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "base/error_text.h"
#include "base/exception.h"
#include "base/text_memo.h"
#include "xml/encoding.h"
#include "xml/reader.h"

namespace vela::soap_client {
namespace {

constexpr std::string_view kInvalidScheme =
    "' - only supports 'http' and 'https' schemes";

std::string ReadLocalFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int error = errno;
    throw EInOutError("Cannot open file \"" + path + "\". " + ErrorText(error),
                      error);
  }
  std::string text((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  if (file.bad()) {
    throw EInOutError("Cannot read file \"" + path + "\"", EIO);
  }
  return text;
}

// A qualified name resolved through the prefixes in scope at its element.
struct QName {
  std::string namespace_uri;
  std::string local;
};

// Nothing when TEXT is empty or its prefix is not declared where READER
// stands.
std::optional<QName> ResolveQName(const xml::Reader& reader,
                                  std::string_view text) {
  const size_t colon = text.find(':');
  const bool prefixed = colon != std::string_view::npos;
  const std::string_view local = prefixed ? text.substr(colon + 1) : text;
  const std::string_view namespace_uri =
      reader.ResolvePrefix(prefixed ? text.substr(0, colon) : "");
  if (local.empty() || (prefixed && namespace_uri.empty())) {
    return std::nullopt;
  }
  return QName{std::string(namespace_uri), std::string(local)};
}

}  // namespace

// What one document says that a binding may need, in document order, as
// records: a tag byte, the tag's numbers, then a text, each number a
// variable-length integer (7 bits a byte) and the text its length and
// bytes. So what is kept never takes more room than the text it came from,
// however small its elements: a port's namespace is kept once in
// `namespaces` however many ports name it.
//   'S' name: a service; the ports that follow are its own.
//   'P' name: a port.
//   'Q' namespace offset, namespace length; local: its binding attribute,
//       resolved, when it has one.
//   'A' location: the first soap:address of the port before it.
//   'B' name: a binding; the operations that follow are its own.
//   'O' name: an operation of the binding.
//   'C' soapAction, 'N' namespace: its first soap:operation and the first
//       soap:body of its first input.
// The records are kept in chunks, none split: one string grown by doubling
// would hold up to twice the records, and three times while it moves.
class RecordStore {
 public:
  // A run of whole records.
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t capacity = 0;
  };

  void Append(char tag, std::initializer_list<size_t> numbers,
              std::string_view text);
  // The last chunk holds no more than its records.
  void Trim();
  const std::vector<Chunk>& Chunks() const { return chunks_; }

 private:
  std::vector<Chunk> chunks_;
};

struct ServiceDescription::Document {
  bool definitions = false;  // the root is wsdl:definitions
  std::string target_namespace;
  RecordStore records;
  std::string namespaces;
};

namespace {

constexpr size_t kChunkBytes = size_t{64} * 1024;
// A record larger than this has a chunk of its own, so that no chunk is
// left much emptier than that.
constexpr size_t kOwnChunkBytes = kChunkBytes / 16;

// A number takes at most this many bytes; a record holds at most two
// besides its text's size.
constexpr size_t kNumberBytes = (64 + 6) / 7;
constexpr size_t kMaxNumbers = 2;

// Writes VALUE at OUT; returns the end.
char* PutNumber(char* out, size_t value) {
  for (; value >= 0x80; value >>= 7) {
    *out++ = static_cast<char>(0x80 | (value & 0x7f));
  }
  *out++ = static_cast<char>(value);
  return out;
}

size_t NumberCount(char tag) { return tag == 'Q' ? 2 : 0; }

}  // namespace

void RecordStore::Append(char tag, std::initializer_list<size_t> numbers,
                         std::string_view text) {
  if (numbers.size() > kMaxNumbers) {
    throw std::length_error("A record holds at most two numbers");
  }
  // Room for the longest numbers: a chunk may end a few bytes early.
  const size_t room = 1 + (kMaxNumbers + 1) * kNumberBytes + text.size();
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().size < room) {
    const size_t capacity = room > kOwnChunkBytes ? room : kChunkBytes;
    chunks_.push_back(
        {std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
  }
  Chunk& chunk = chunks_.back();
  char* out = chunk.bytes.get() + chunk.size;
  *out++ = tag;
  for (const size_t number : numbers) out = PutNumber(out, number);
  out = PutNumber(out, text.size());
  std::memcpy(out, text.data(), text.size());
  chunk.size = static_cast<size_t>(out - chunk.bytes.get()) + text.size();
}

void RecordStore::Trim() {
  if (chunks_.empty()) return;
  Chunk& chunk = chunks_.back();
  if (chunk.size == chunk.capacity) return;
  auto bytes = std::make_unique_for_overwrite<char[]>(chunk.size);
  std::memcpy(bytes.get(), chunk.bytes.get(), chunk.size);
  chunk = {std::move(bytes), chunk.size, chunk.size};
}

namespace {

// Reads the records of a store from a place in it.
class RecordCursor {
 public:
  RecordCursor(const RecordStore& store, size_t chunk, size_t at)
      : chunks_(store.Chunks()), chunk_(chunk), at_(at) {}

  bool AtEnd() {
    while (chunk_ < chunks_.size() && at_ >= chunks_[chunk_].size) {
      ++chunk_;
      at_ = 0;
    }
    return chunk_ >= chunks_.size();
  }
  size_t Chunk() const { return chunk_; }
  size_t Offset() const { return at_; }
  // Call only when not AtEnd().
  char Tag() { return chunks_[chunk_].bytes[at_++]; }
  size_t Number() {
    size_t value = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte =
          static_cast<unsigned char>(chunks_[chunk_].bytes[at_++]);
      value |= static_cast<size_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  std::string_view Text() {
    const size_t size = Number();
    const std::string_view text(chunks_[chunk_].bytes.get() + at_, size);
    at_ += size;
    return text;
  }

 private:
  const std::vector<RecordStore::Chunk>& chunks_;
  size_t chunk_;
  size_t at_;
};

// Where an element stands among the items read; everything else is only
// checked.
enum class Context {
  kOther,
  kDefinitions,
  kService,
  kPort,
  kBinding,
  kOperation,
  kInput
};

// The namespace of an element, of the two that hold the items.
enum class Space { kOther, kWsdl, kSoap };

struct OperationSeen {
  bool soap_operation = false;
  bool input = false;
  bool body = false;
};

// What ReadItems keeps as the document streams past.
class ItemReader {
 public:
  ItemReader(std::string_view text, ServiceDescription::Document& document)
      : text_size_(text.size()), reader_(text), document_(document) {}

  // Reads the text through; the import locations.
  std::vector<std::string> Read();

 private:
  // The context of the element the reader stands at, a child of PARENT's.
  Context Child(Context parent);
  Context InDefinitions();
  Context InService();
  Context InOperation();
  Space SpaceOf();
  bool Is(Space space, std::string_view local) {
    return reader_.LocalName() == local && SpaceOf() == space;
  }
  std::string_view Unprefixed(std::string_view name) const {
    return reader_.AttributeValue({}, name).value_or("");
  }

  size_t text_size_;
  xml::Reader reader_;
  ServiceDescription::Document& document_;
  std::vector<std::string> imports_;
  // Where each namespace a port names stands in document_.namespaces.
  std::unordered_map<std::string, size_t> namespace_at_;
  OperationSeen seen_;
  bool port_has_address_ = false;
  // The namespace names are views into the text, mostly of one declaration
  // each: the last one's space is kept.
  std::string_view last_uri_;
  Space last_space_ = Space::kOther;
};

std::vector<std::string> ItemReader::Read() {
  // The elements on the way to an item have contexts of their own, at most
  // four deep (definitions, binding, operation, input); within any other
  // element all is other, and only counted.
  std::array<Context, 4> path{};
  size_t depth = 0;
  size_t within_other = 0;
  for (xml::Event event = reader_.Next(); event != xml::Event::kEnd;
       event = reader_.Next()) {
    if (event == xml::Event::kEndElement) {
      if (within_other > 0) {
        --within_other;
      } else {
        --depth;
      }
    } else if (event == xml::Event::kStartElement) {
      if (within_other > 0) {
        ++within_other;
        continue;
      }
      const Context child =
          Child(depth == 0 ? Context::kDefinitions : path[depth - 1]);
      if (child == Context::kOther || depth == path.size()) {
        within_other = 1;
      } else {
        path[depth++] = child;
      }
    }
  }
  if (!reader_.HasRoot()) {
    throw xml::EDOMParseError("No document element found at offset " +
                              std::to_string(text_size_));
  }
  document_.records.Trim();
  return std::move(imports_);
}

Space ItemReader::SpaceOf() {
  const std::string_view uri = reader_.NamespaceUri();
  if (uri.data() != last_uri_.data() || uri.size() != last_uri_.size()) {
    last_uri_ = uri;
    last_space_ = uri == kWsdlNamespace       ? Space::kWsdl
                  : uri == kWsdlSoapNamespace ? Space::kSoap
                                              : Space::kOther;
  }
  return last_space_;
}

// The document element stands "in definitions" too: it is one when its
// name says so.
Context ItemReader::Child(Context parent) {
  RecordStore& records = document_.records;
  switch (parent) {
    case Context::kOther:
      return Context::kOther;
    case Context::kDefinitions:
      return InDefinitions();
    case Context::kService:
      return InService();
    case Context::kPort:
      if (!port_has_address_ && Is(Space::kSoap, "address")) {
        port_has_address_ = true;
        records.Append('A', {}, Unprefixed("location"));
      }
      return Context::kOther;
    case Context::kBinding:
      if (Is(Space::kWsdl, "operation")) {
        seen_ = {};
        records.Append('O', {}, Unprefixed("name"));
        return Context::kOperation;
      }
      return Context::kOther;
    case Context::kOperation:
      return InOperation();
    case Context::kInput:
      if (!seen_.body && Is(Space::kSoap, "body")) {
        seen_.body = true;
        records.Append('N', {}, Unprefixed("namespace"));
      }
      return Context::kOther;
  }
  return Context::kOther;
}

Context ItemReader::InDefinitions() {
  if (reader_.Depth() == 1) {
    if (!Is(Space::kWsdl, "definitions")) return Context::kOther;
    document_.definitions = true;
    document_.target_namespace = Unprefixed("targetNamespace");
    return Context::kDefinitions;
  }
  if (Is(Space::kWsdl, "import")) {
    imports_.emplace_back(Unprefixed("location"));
  } else if (Is(Space::kWsdl, "service")) {
    document_.records.Append('S', {}, Unprefixed("name"));
    return Context::kService;
  } else if (Is(Space::kWsdl, "binding")) {
    document_.records.Append('B', {}, Unprefixed("name"));
    return Context::kBinding;
  }
  return Context::kOther;
}

Context ItemReader::InService() {
  if (!Is(Space::kWsdl, "port")) return Context::kOther;
  RecordStore& records = document_.records;
  port_has_address_ = false;
  records.Append('P', {}, Unprefixed("name"));
  const std::optional<QName> binding =
      ResolveQName(reader_, Unprefixed("binding"));
  if (binding) {
    const auto [at, added] = namespace_at_.try_emplace(
        binding->namespace_uri, document_.namespaces.size());
    if (added) document_.namespaces += binding->namespace_uri;
    records.Append('Q', {at->second, binding->namespace_uri.size()},
                   binding->local);
  }
  return Context::kPort;
}

Context ItemReader::InOperation() {
  if (!seen_.soap_operation && Is(Space::kSoap, "operation")) {
    seen_.soap_operation = true;
    document_.records.Append('C', {}, Unprefixed("soapAction"));
  } else if (!seen_.input && Is(Space::kWsdl, "input")) {
    seen_.input = true;
    return Context::kInput;
  }
  return Context::kOther;
}

// Reads TEXT through, taking the items of DOCUMENT and the import
// locations as they pass.
std::vector<std::string> ReadItems(std::string_view text,
                                   ServiceDescription::Document& document) {
  return ItemReader(text, document).Read();
}

// What reading one document's text gave.
struct ReadDocument {
  ServiceDescription::Document document;
  std::vector<std::string> imports;
};

// The documents read lately, by their UTF-8 text. A panel serves the same
// description to every request, and what a text gives depends on nothing
// but the text, so a text read before is compared, not read again; one
// that differs in any byte is read anew. A text that fails to read is not
// kept. At most this many, each at most so large (a few times a usual
// description: the memo costs little memory).
constexpr size_t kRecentDocuments = 8;
constexpr size_t kRecentDocumentMaxBytes = size_t{256} * 1024;

TextMemo<ReadDocument>& RecentDocuments() {
  static TextMemo<ReadDocument> memo(kRecentDocuments, kRecentDocumentMaxBytes);
  return memo;
}

// What TEXT gives, read now or found among the recent documents.
std::shared_ptr<const ReadDocument> ReadOrRecall(std::string_view text) {
  if (auto known = RecentDocuments().Find(text)) return known;
  auto read = std::make_shared<ReadDocument>();
  read->imports = ReadItems(text, read->document);
  RecentDocuments().Keep(text, read);
  return read;
}

}  // namespace

std::optional<OperationBinding> PortBinding::Operation(
    std::string_view name) const {
  if (records == nullptr) return std::nullopt;
  std::optional<OperationBinding> found;
  // The binding's records end where another binding or a service starts.
  for (RecordCursor cursor(*records, operations_chunk, operations_at);
       !cursor.AtEnd();) {
    const char tag = cursor.Tag();
    if (tag != 'O' && tag != 'C' && tag != 'N') break;
    const std::string_view text = cursor.Text();
    if (tag == 'O') {
      if (found) break;
      if (text == name) found.emplace();
    } else if (found) {
      (tag == 'C' ? found->soap_action : found->input_namespace) = text;
    }
  }
  return found;
}

ServiceDescription::ServiceDescription() = default;
ServiceDescription::~ServiceDescription() = default;

std::unique_ptr<ServiceDescription> ServiceDescription::Load(
    std::string_view location, HttpTransport& transport) {
  std::unique_ptr<ServiceDescription> description(new ServiceDescription());
  // Breadth first: a document comes before its imports, and each document
  // is reached at its smallest depth.
  struct Pending {
    std::string location;
    int depth;
  };
  std::deque<Pending> pending{{std::string(TrimLocation(location)), 0}};
  // A hashed set: a hostile description may list a great many imports.
  std::unordered_set<std::string> seen{pending.front().location};
  size_t budget = transport.MaxBodyBytes();
  while (!pending.empty()) {
    Pending next = std::move(pending.front());
    pending.pop_front();
    const std::vector<std::string> imports = description->LoadDocument(
        next.location, next.depth == 0, transport, budget);
    if (next.depth >= kMaxImportDepth) continue;
    for (const std::string& import : imports) {
      const std::string_view target = TrimLocation(import);
      if (target.empty()) continue;
      std::string resolved = ResolveReference(next.location, target);
      if (!seen.insert(resolved).second) continue;
      // Counted when named, so that a long list of imports costs no fetch
      // past the limit.
      if (seen.size() > kMaxDocuments) {
        throw EWSDLLoadError(
            MessageBuilder()
                .Own("Unable to load WSDL File/Location: ")
                .Panel(resolved)
                .Own(".  Error [The service description and its imports "
                     "exceed " +
                     std::to_string(kMaxDocuments) + " documents]"));
      }
      pending.push_back({std::move(resolved), next.depth + 1});
    }
  }
  return description;
}

std::vector<std::string> ServiceDescription::LoadDocument(
    const std::string& location, bool from_caller, HttpTransport& transport,
    size_t& budget) {
  std::shared_ptr<const ReadDocument> read;
  try {
    // The text lives only while it is read: what is kept is the items.
    std::string text;
    std::string_view charset;
    HttpReply reply;
    if (IsHttpLocation(location)) {
      reply = transport.Get(location);
      text = std::move(reply.body);
      charset = xml::CharsetOf(reply.content_type);
    } else if (from_caller) {
      text = ReadLocalFile(location);
    } else {
      throw ESOAPHTTPException(MessageBuilder()
                                   .Own("Invalid url '")
                                   .Panel(location)
                                   .Own(kInvalidScheme));
    }
    const auto too_large = [&] {
      return Exception("The service description and its imports exceed " +
                       std::to_string(transport.MaxBodyBytes()) + " bytes");
    };
    if (text.size() > budget) throw too_large();
    if (text.empty()) throw Exception("Empty document");
    // A converted document is held as its UTF-8 text: it costs the larger
    // of that and its bytes as received.
    std::optional<std::string> utf8;
    try {
      utf8 = xml::ToUtf8(text, charset, budget);
    } catch (const xml::EUtf8TooLarge&) {
      throw too_large();
    }
    budget -= std::max(text.size(), utf8 ? utf8->size() : 0);
    if (utf8) {
      // The raw bytes go before the converted ones are read (a move would
      // leave them in utf8 until the end of this block).
      std::string().swap(text);
      text.swap(*utf8);
    }
    read = ReadOrRecall(text);
  } catch (const Exception& failure) {
    // An imported document's location is the panel's word.
    MessageBuilder message;
    message.Own("Unable to load WSDL File/Location: ");
    if (from_caller) {
      message.Own(location);
    } else {
      message.Panel(location);
    }
    throw EWSDLLoadError(message.Own(".  Error [")
                             .Quote(failure.what(), failure.PanelSpans())
                             .Own("]"));
  }
  documents_.emplace_back(read, &read->document);
  return read->imports;
}

const PortBinding& ServiceDescription::Port(std::string_view service,
                                            std::string_view port) {
  for (const auto& [names, binding] : ports_) {
    if (names.first == service && names.second == port) return *binding;
  }
  ports_.emplace_back(std::make_pair(std::string(service), std::string(port)),
                      std::make_unique<PortBinding>(FindPort(service, port)));
  return *ports_.back().second;
}

PortBinding ServiceDescription::FindPort(std::string_view service,
                                         std::string_view port) const {
  PortBinding result;
  std::optional<QName> binding_name;
  for (const auto& document : documents_) {
    // Within a service named SERVICE, its first port named PORT.
    bool in_service = false;
    bool port_seen = false;
    bool in_port = false;
    for (RecordCursor cursor(document->records, 0, 0); !cursor.AtEnd();) {
      const char tag = cursor.Tag();
      if (tag == 'Q') {
        const size_t namespace_at = cursor.Number();
        const size_t namespace_size = cursor.Number();
        const std::string_view local = cursor.Text();
        if (in_port && !binding_name) {
          binding_name =
              QName{document->namespaces.substr(namespace_at, namespace_size),
                    std::string(local)};
        }
        continue;
      }
      const std::string_view text = cursor.Text();
      if (tag == 'P') {
        in_port = in_service && !port_seen && text == port;
        port_seen = port_seen || in_port;
      } else if (tag == 'A') {
        if (in_port && result.endpoint.empty()) result.endpoint = text;
      } else {
        in_port = false;
        in_service = tag == 'S' && text == service;
        port_seen = false;
      }
    }
  }
  if (binding_name) {
    ReadBinding(binding_name->namespace_uri, binding_name->local, result);
  }
  return result;
}

void ServiceDescription::ReadBinding(std::string_view namespace_uri,
                                     std::string_view local,
                                     PortBinding& result) const {
  for (const auto& document : documents_) {
    if (!document->definitions || document->target_namespace != namespace_uri) {
      continue;
    }
    for (RecordCursor cursor(document->records, 0, 0); !cursor.AtEnd();) {
      const char tag = cursor.Tag();
      for (size_t k = NumberCount(tag); k > 0; --k) cursor.Number();
      const std::string_view text = cursor.Text();
      if (tag == 'B' && text == local) {
        result.binding_found = true;
        result.records = &document->records;
        result.operations_chunk = cursor.Chunk();
        result.operations_at = cursor.Offset();
        return;
      }
    }
  }
}

}  // namespace vela::soap_client
