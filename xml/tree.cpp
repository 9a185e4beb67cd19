/*
 * Builds a linked tree from the reader's events and answers lookups on it or writes it back as
 * XML. Parsing first settles the text as UTF-8 in its final place, then one pass over the events
 * creates the nodes. Nodes own no characters: their views point into that text, into blocks filled
 * along the way or into namespace names taken over from the reader. Nodes and views are therefore
 * good only as long as the document that holds this storage.
 */
#include "xml/tree.h"

#include <algorithm>
#include <deque>
#include <list>
#include <utility>
#include <vector>

#include "base/xml_escape.h"
#include "xml/encoding.h"

namespace vela::xml {

// Lives on the heap behind a pointer, so moving a Document moves no text or node. That matters
// even for short texts, whose characters a std::string may hold inside itself.
struct Document::Impl {
  std::string text;  // UTF-8; names and plain values point into it
  // A deque, because adding at its end leaves the addresses of earlier nodes valid, and nodes link
  // to each other by pointer.
  std::deque<Node> nodes;
  std::list<std::string> uris;  // the reader's decoded namespace URIs
  std::vector<std::unique_ptr<Attribute[]>> attribute_blocks;
  // The unused tail of the newest block; chars_next and chars_left do the same for characters.
  Attribute* attributes_next = nullptr;
  size_t attributes_left = 0;
  std::vector<std::unique_ptr<char[]>> char_blocks;
  char* chars_next = nullptr;
  size_t chars_left = 0;
  Node* root = nullptr;

  std::string_view Keep(std::string_view view);
  std::span<const Attribute> KeepAttributes(std::span<const Attribute> from);
  void Build();
};

namespace {

constexpr size_t kCharBlock = 4096;
constexpr size_t kAttributeBlock = 64;

// OuterXml writes values so that reading them back gives the same values:
// tab, LF and CR in an attribute as references that survive its
// normalisation, other control characters as two-digit references.
constexpr XmlEscaper kTextEscaper(
    {.carriage_return = XmlCharacterForm::kAsIs,
     .other_controls = XmlCharacterForm::kPaddedReference});
// '>' may stand as it is in an attribute value, but the quotation mark may not, as OpenTag puts
// values in double quotes.
constexpr XmlEscaper kAttributeEscaper(
    {.greater_than = false,
     .quotation_mark = true,
     .carriage_return = XmlCharacterForm::kPaddedReference,
     .tab_and_line_feed = XmlCharacterForm::kPaddedReference,
     .other_controls = XmlCharacterForm::kPaddedReference});

void OpenTag(const Node& node, std::string& out) {
  out += '<';
  out += node.name;
  for (const Attribute& attribute : node.Attributes()) {
    out += ' ';
    out += attribute.name;
    out += "=\"";
    kAttributeEscaper.AppendTo(out, attribute.value);
    out += '"';
  }
  // Has to agree with the test in CloseTag, or tags would not pair up. An element without children
  // comes back short: "<a></a>" as "<a/>".
  out += node.first_child == nullptr ? "/>" : ">";
}

void CloseTag(const Node& node, std::string& out) {
  if (node.first_child == nullptr) return;
  out += "</";
  out += node.name;
  out += '>';
}

}  // namespace

// Returns a view that lasts as long as the document. Empty views and those lying wholly within the
// text are returned unchanged; others, such as values with decoded references, are copied.
std::string_view Document::Impl::Keep(std::string_view view) {
  if (view.empty() ||
      (view.data() >= text.data() &&
       view.data() + view.size() <= text.data() + text.size())) {
    return view;
  }
  if (view.size() > chars_left) {
    // A long value gets a block of its own size: 5000 bytes make a block of 5000, not 4096. What
    // was left of the previous block stays unused.
    const size_t size = std::max(kCharBlock, view.size());
    char_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    chars_next = char_blocks.back().get();
    chars_left = size;
  }
  char* const at = chars_next;
  std::copy(view.begin(), view.end(), at);
  chars_next += view.size();
  chars_left -= view.size();
  return {at, view.size()};
}

// Copies the records into one unbroken run, so a node needs just a pointer and a count. With 10
// places left, 12 attributes open a new block of 64 and leave 52.
std::span<const Attribute> Document::Impl::KeepAttributes(
    std::span<const Attribute> from) {
  if (from.empty()) return {};
  if (from.size() > attributes_left) {
    const size_t size = std::max(kAttributeBlock, from.size());
    attribute_blocks.push_back(std::make_unique<Attribute[]>(size));
    attributes_next = attribute_blocks.back().get();
    attributes_left = size;
  }
  Attribute* const at = attributes_next;
  for (size_t i = 0; i < from.size(); ++i) {
    at[i] = from[i];
    at[i].value = Keep(from[i].value);
  }
  attributes_next += from.size();
  attributes_left -= from.size();
  return {at, from.size()};
}

void Document::Impl::Build() {
  Reader reader(text);
  Node* parent = nullptr;
  // The last entry belongs to parent and is null until it has a child; this lets append link a
  // sibling without walking the list.
  std::vector<Node*> last_child;  // of each open element
  const auto append = [&](Node& node) {
    node.parent = parent;
    // The root has no parent and no entry in last_child yet, so it must return before back() is
    // used.
    if (parent == nullptr) return;
    if (last_child.back() == nullptr) {
      parent->first_child = &node;
    } else {
      last_child.back()->next_sibling = &node;
    }
    last_child.back() = &node;
  };
  for (;;) {
    const Event event = reader.Next();
    switch (event) {
      case Event::kStartElement: {
        Node& node = nodes.emplace_back();
        node.name = reader.Name();
        node.namespace_uri = reader.NamespaceUri();
        const std::span<const Attribute> attributes =
            KeepAttributes(reader.Attributes());
        node.attribute_list = attributes.data();
        node.attribute_count = static_cast<uint32_t>(attributes.size());
        // Linked before parent changes, since append attaches to the element still open around it.
        append(node);
        if (root == nullptr) root = &node;
        parent = &node;
        last_child.push_back(nullptr);
        break;
      }
      case Event::kEndElement:
        parent = parent->parent;
        last_child.pop_back();
        break;
      case Event::kText:
      case Event::kCData: {
        const bool cdata = event == Event::kCData;
        // Blanks between markup are layout, unless they are all an
        // element holds.
        if (!cdata && reader.IsBlank() &&
            (!reader.BeforeEndTag() || last_child.back() != nullptr)) {
          // "<a> <b/> </a>" loses both blanks: the first is not before an end tag, the second
          // follows a child. The one in "<a> </a>" is kept.
          break;
        }
        Node& node = nodes.emplace_back();
        node.kind = cdata ? Node::Kind::kCData : Node::Kind::kText;
        // For text and CDATA the name field holds the characters.
        node.name = Keep(reader.Text());
        append(node);
        break;
      }
      case Event::kEnd:
        // Nodes hold views of these strings, so they must outlive the reader, which ends with this
        // function.
        uris = reader.TakeDecodedUris();
        return;
    }
  }
}

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::Parse(std::string text, std::string_view charset) {
  auto impl = std::make_unique<Impl>();
  std::optional<std::string> utf8 = ToUtf8(text, charset);
  // Without a converted text the original is used as it came. It must be in place before Build,
  // which takes views of it.
  impl->text = utf8 ? std::move(*utf8) : std::move(text);
  impl->Build();
  return Document(std::move(impl));
}

const Node* Document::Root() const { return impl_->root; }

std::string_view Node::LocalName() const {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The kind is tested first because a text node's characters are in name: the text "item" would
// otherwise pass for an element.
bool Node::Is(std::string_view namespace_uri_wanted,
              std::string_view local) const {
  return IsElement() && LocalName() == local &&
         namespace_uri == namespace_uri_wanted;
}

const Node* Node::FirstChildElement() const {
  const Node* child = first_child;
  while (child != nullptr && !child->IsElement()) child = child->next_sibling;
  return child;
}

const Node* Node::NextSiblingElement() const {
  const Node* sibling = next_sibling;
  while (sibling != nullptr && !sibling->IsElement()) {
    sibling = sibling->next_sibling;
  }
  return sibling;
}

// Compares the name as written, so a prefix is part of it and declarations such as xmlns:p can be
// found, unlike in FindAttribute.
std::optional<std::string_view> Node::AttributeNamed(
    std::string_view wanted) const {
  for (const Attribute& attribute : Attributes()) {
    if (attribute.name == wanted) return attribute.value;
  }
  return std::nullopt;
}

std::optional<std::string_view> Node::FindAttribute(
    std::string_view namespace_uri_wanted, std::string_view local) const {
  for (const Attribute& attribute : Attributes()) {
    if (attribute.local_name == local &&
        attribute.namespace_uri == namespace_uri_wanted &&
        attribute.namespace_uri != kXmlnsNamespace) {
      return attribute.value;
    }
  }
  return std::nullopt;
}

// Joins the direct children only: "<a>x<b>y</b>z</a>" gives "xz".
std::string Node::Text() const {
  std::string out;
  for (const Node* child = first_child; child != nullptr;
       child = child->next_sibling) {
    if (!child->IsElement()) out += child->name;
  }
  return out;
}

// Without recursion: a hostile answer may nest deeper than a thread's stack.
std::string Node::OuterXml() const {
  std::string out;
  const Node* node = this;
  for (;;) {
    if (node->kind == Kind::kText) {
      kTextEscaper.AppendTo(out, node->name);
    } else if (node->kind == Kind::kCData) {
      // Written unescaped: a section ends at its first "]]>", so its content cannot contain one.
      out += "<![CDATA[";
      out += node->name;
      out += "]]>";
    } else {
      OpenTag(*node, out);
      if (node->first_child != nullptr) {
        node = node->first_child;
        continue;
      }
    }
    // Up past every element whose children are all written.
    while (node != this && node->next_sibling == nullptr) {
      // The climb stops at the starting node, whose own siblings are not part of the result. For
      // "<a><b/>x</a>" it goes from x up to a and writes "</a>".
      node = node->parent;
      CloseTag(*node, out);
    }
    if (node == this) return out;
    node = node->next_sibling;
  }
}

}  // namespace vela::xml
