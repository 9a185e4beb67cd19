// The XML reader against libxml2 (an independent, widely used parser, here
// only as the reference): both must agree on whether a document is
// well-formed XML 1.0 with well-formed namespaces, and on an accepted
// document they must agree on the namespace and local name of every element
// and attribute, on every attribute's value and on the character data.
// Documents in other encodings than UTF-8 and those with a document type
// declaration (which the reader refuses by design) are read but not
// compared.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "xml/encoding.h"
#include "xml/reader.h"

namespace {

struct Reading {
  bool well_formed = false;
  std::string error;
  std::string names;  // elements and attributes, values, text
};

void AddName(std::string& out, char kind, std::string_view ns,
             std::string_view local) {
  out += kind;
  out += '{';
  out += ns;
  out += '}';
  out += local;
  out += '\n';
}

Reading Ours(std::string_view text) {
  Reading reading;
  std::string data;
  try {
    vela::xml::Reader reader(text);
    for (vela::xml::Event event = reader.Next();
         event != vela::xml::Event::kEnd; event = reader.Next()) {
      if (event == vela::xml::Event::kText ||
          event == vela::xml::Event::kCData) {
        data += reader.Text();
      }
      if (event != vela::xml::Event::kStartElement) continue;
      AddName(reading.names, 'E', reader.NamespaceUri(), reader.LocalName());
      for (const vela::xml::Attribute& a : reader.Attributes()) {
        if (a.namespace_uri == vela::xml::kXmlnsNamespace) continue;
        AddName(reading.names, 'A', a.namespace_uri, a.local_name);
        reading.names += "=" + std::string(a.value) + "\n";
      }
    }
    reading.well_formed = reader.HasRoot();
    if (!reading.well_formed) reading.error = "no document element";
  } catch (const vela::xml::EDOMParseError& e) {
    reading.error = e.what();
  }
  reading.names += "text=" + data;
  return reading;
}

std::string_view Content(const xmlChar* text) {
  return text == nullptr ? std::string_view{}
                         : reinterpret_cast<const char*>(text);
}

// Document order, without recursion.
void Walk(xmlNode* root, Reading& reading) {
  std::string data;
  xmlNode* node = root;
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE) {
      AddName(reading.names, 'E', node->ns ? Content(node->ns->href) : "",
              Content(node->name));
      for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        AddName(reading.names, 'A', a->ns ? Content(a->ns->href) : "",
                Content(a->name));
        xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
        reading.names += "=" + std::string(Content(value)) + "\n";
        xmlFree(value);
      }
    } else if (node->type == XML_TEXT_NODE ||
               node->type == XML_CDATA_SECTION_NODE) {
      data += Content(node->content);
    }
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node != root && node->next == nullptr) {
      node = node->parent;
    }
    node = node == root || node == nullptr ? nullptr : node->next;
  }
  reading.names += "text=" + data;
}

// libxml2's errors of the last parse that count against well-formedness:
// all but its checks of namespace names as URI references, which are no
// constraint of Namespaces in XML (and which it makes for prefixed
// declarations only).
struct Errors {
  bool counted = false;
  std::string first;
};

void OnError(void* data, xmlErrorPtr error) {
  auto* errors = static_cast<Errors*>(data);
  if (error->level < XML_ERR_ERROR) return;
  if (error->domain == XML_FROM_NAMESPACE &&
      (error->code == XML_WAR_NS_URI ||
       error->code == XML_WAR_NS_URI_RELATIVE)) {
    return;
  }
  if (!errors->counted && error->message != nullptr) {
    errors->first = error->message;
  }
  errors->counted = true;
}

Reading Theirs(std::string_view text) {
  Reading reading;
  Errors errors;
  xmlSetStructuredErrorFunc(&errors, OnError);
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) std::abort();
  xmlDocPtr doc = xmlCtxtReadMemory(
      context, text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
      // Substituting entities: without it libxml2 keeps "&amp;" of a
      // namespace declaration as "&#38;" in the namespace's name.
      XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_HUGE);
  reading.well_formed =
      doc != nullptr && context->wellFormed && !errors.counted;
  if (!reading.well_formed) reading.error = errors.first;
  if (doc != nullptr && reading.well_formed) {
    Walk(xmlDocGetRootElement(doc), reading);
  }
  if (doc != nullptr) xmlFreeDoc(doc);
  xmlFreeParserCtxt(context);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  return reading;
}

// Documents the comparison leaves out: another encoding than UTF-8 (read
// through the conversion, which the reference does its own way) and a
// document type declaration.
bool Comparable(std::string_view text) {
  if (text.find("<!DOCTYPE") != std::string_view::npos) return false;
  try {
    if (vela::xml::ToUtf8(text)) return false;
  } catch (const vela::xml::EDOMParseError&) {
    return false;
  }
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!body.starts_with("<?xml")) return true;
  const std::string_view declaration = body.substr(0, body.find("?>"));
  const size_t encoding = declaration.find("encoding");
  if (encoding == std::string_view::npos) return true;
  // Only an encoding the document names as UTF-8 compares alike.
  const size_t quote = declaration.find_first_of("'\"", encoding);
  if (quote == std::string_view::npos) return true;
  const size_t close = declaration.find(declaration[quote], quote + 1);
  const std::string_view name =
      declaration.substr(quote + 1, close - quote - 1);
  return vela::EqualsIgnoreCase(name, "UTF-8");
}

// Aborts, showing both readings, when the two disagree.
void Compare(std::string_view text) {
  const Reading ours = Ours(text);
  if (!Comparable(text)) return;
  const Reading theirs = Theirs(text);
  if (ours.well_formed != theirs.well_formed ||
      (ours.well_formed && ours.names != theirs.names)) {
    std::fprintf(stderr,
                 "verdicts differ: reader %s (%s), libxml2 %s (%s)\n"
                 "reader:\n%s\nlibxml2:\n%s\n",
                 ours.well_formed ? "accepts" : "refuses", ours.error.c_str(),
                 theirs.well_formed ? "accepts" : "refuses",
                 theirs.error.c_str(), ours.names.c_str(),
                 theirs.names.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  return 0;
}

// libxml2 takes a NUL byte for the end of the text, so each part between
// NUL bytes is compared on its own (the description seeds are documents
// separated that way); the whole input is still read by the reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') == std::string_view::npos) {
    Compare(text);
    return 0;
  }
  static_cast<void>(Ours(text));
  for (size_t from = 0; from <= text.size();) {
    size_t end = text.find('\0', from);
    if (end == std::string_view::npos) end = text.size();
    Compare(text.substr(from, end - from));
    from = end + 1;
  }
  return 0;
}
