// The table of names resolved as the text was read (well_formed.cpp), and
// the namespace lookups of XmlDocument in it.
#include <cstdint>

#include "soap/well_formed.h"
#include "soap/xml.h"

namespace vela::soap {

NameTable::NameTable(size_t text_size) {
  // An element or attribute takes some 16 bytes or more; past a moderate
  // size the table grows as needed instead.
  size_t slots = 64;
  while (slots < text_size / 16 && slots < (size_t{1} << 16)) slots *= 2;
  slots_.resize(slots);
}

size_t NameTable::Home(size_t key) const {
  return static_cast<size_t>(uint64_t{key} * 0x9E3779B97F4A7C15u >> 32) &
         (slots_.size() - 1);
}

void NameTable::Grow() {
  std::vector<Slot> old(2 * slots_.size());
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.key == 0) continue;
    size_t i = Home(slot.key);
    while (slots_[i].key != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
  }
}

void NameTable::Add(size_t offset, std::string_view uri) {
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const size_t key = offset + 1;
  size_t i = Home(key);
  while (slots_[i].key != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = {key, uri};
  ++used_;
}

std::string_view NameTable::Find(size_t offset) const {
  const size_t key = offset + 1;
  for (size_t i = Home(key); slots_[i].key != 0;
       i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].key == key) return slots_[i].uri;
  }
  return {};
}

void NameTable::Declare(size_t offset, std::string_view prefix,
                        std::string_view uri) {
  declarations_.try_emplace({offset, prefix}, uri);
}

std::optional<std::string_view> NameTable::Declared(
    size_t offset, std::string_view prefix) const {
  const auto found = declarations_.find({offset, prefix});
  if (found == declarations_.end()) return std::nullopt;
  return found->second;
}

std::string_view NameTable::Keep(std::string uri) {
  return kept_.emplace_back(std::move(uri));
}

void Scopes::Declare(size_t depth, std::string_view prefix,
                     std::string_view uri) {
  if (scopes_.empty() || scopes_.back().depth != depth) {
    scopes_.push_back({depth, bindings_.size()});
  }
  const auto [it, added] = innermost_.try_emplace(prefix, bindings_.size());
  bindings_.push_back({prefix, uri, added ? kNoBinding : it->second});
  it->second = bindings_.size() - 1;
}

void Scopes::Leave(size_t depth) {
  if (scopes_.empty() || scopes_.back().depth != depth) return;
  for (size_t i = bindings_.size(); i-- > scopes_.back().first;) {
    const Binding& binding = bindings_[i];
    if (binding.shadowed == kNoBinding) {
      innermost_.erase(binding.prefix);
    } else {
      innermost_[binding.prefix] = binding.shadowed;
    }
  }
  bindings_.resize(scopes_.back().first);
  scopes_.pop_back();
}

std::optional<std::string_view> Scopes::Lookup(std::string_view prefix) const {
  if (prefix == "xml") return kXmlNamespace;
  if (prefix == "xmlns") return kXmlnsNamespace;
  if (bindings_.size() <= kScanned) {
    for (size_t i = bindings_.size(); i-- > 0;) {
      if (bindings_[i].prefix == prefix) return bindings_[i].uri;
    }
  } else if (const auto it = innermost_.find(prefix); it != innermost_.end()) {
    return bindings_[it->second].uri;
  }
  // Without a default namespace an unprefixed name is in none.
  if (prefix.empty()) return std::string_view{};
  return std::nullopt;
}

size_t XmlDocument::OffsetOf(const char* name) const {
  // Names point into the text parsed in place; anything else is no name of
  // this document.
  const uintptr_t at = reinterpret_cast<uintptr_t>(name);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(text_.data());
  return at >= begin && at - begin < text_.size() ? at - begin
                                                  : std::string_view::npos;
}

std::string_view XmlDocument::NamespaceUri(pugi::xml_node element) const {
  const size_t offset = OffsetOf(element.name());
  return names_ && offset != std::string_view::npos ? names_->Find(offset)
                                                    : std::string_view{};
}

bool XmlDocument::IsElement(pugi::xml_node element,
                            std::string_view namespace_uri,
                            std::string_view local) const {
  return element.type() == pugi::node_element && LocalName(element) == local &&
         NamespaceUri(element) == namespace_uri;
}

pugi::xml_attribute XmlDocument::FindAttribute(pugi::xml_node element,
                                               std::string_view namespace_uri,
                                               std::string_view local) const {
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    const std::string_view name = attribute.name();
    const std::string_view prefix = QNamePrefix(name);
    if (name == "xmlns" || prefix == "xmlns") continue;
    if (QNameLocal(name) != local) continue;
    // Unprefixed attributes are in no namespace, whatever the default is.
    std::string_view uri;
    if (!prefix.empty() && names_) {
      const size_t offset = OffsetOf(attribute.name());
      if (offset != std::string_view::npos) uri = names_->Find(offset);
    }
    if (uri == namespace_uri) return attribute;
  }
  return {};
}

// A walk up through the ancestors, each asked in the table: QName values
// are resolved at shallow elements, and the cost does not grow with the
// declarations in scope.
std::string_view XmlDocument::ResolvePrefix(pugi::xml_node context,
                                            std::string_view prefix) const {
  if (prefix == "xml") return kXmlNamespace;
  if (prefix == "xmlns") return kXmlnsNamespace;
  if (!names_) return {};
  for (pugi::xml_node node = context; node.type() == pugi::node_element;
       node = node.parent()) {
    const size_t offset = OffsetOf(node.name());
    if (offset == std::string_view::npos) return {};
    if (const auto uri = names_->Declared(offset, prefix)) return *uri;
  }
  return {};
}

}  // namespace vela::soap
