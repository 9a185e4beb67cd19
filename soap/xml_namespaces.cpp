// The table of names resolved as the text was read (well_formed.cpp), and
// the namespace lookups of XmlDocument in it.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "soap/well_formed.h"
#include "soap/xml.h"

namespace vela::soap {

NameTable::NameTable(size_t text_size) {
  // Room for a name every 32 bytes, more than markup usually holds: the
  // list need not be moved as it fills.
  capacity_ = text_size / 32 + 1;
  names_ = std::make_unique_for_overwrite<Name[]>(capacity_);
  first_ =
      std::make_unique_for_overwrite<size_t[]>((text_size >> kStretchBits) + 1);
}

void NameTable::Grow() {
  auto grown = std::make_unique_for_overwrite<Name[]>(2 * capacity_);
  std::copy(names_.get(), names_.get() + size_, grown.get());
  names_ = std::move(grown);
  capacity_ *= 2;
}

std::string_view NameTable::Find(size_t offset) const {
  const size_t stretch = offset >> kStretchBits;
  if (stretch >= indexed_) return {};
  for (size_t i = first_[stretch]; i < size_ && names_[i].offset <= offset;
       ++i) {
    if (names_[i].offset == offset) return names_[i].uri;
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
  last_[0] = last_[1] = nullptr;
  if (scopes_.empty() || scopes_.back().depth != depth) {
    scopes_.push_back({depth, bindings_.size()});
  }
  const auto [it, added] = innermost_.try_emplace(prefix, bindings_.size());
  bindings_.push_back({prefix, uri, added ? kNoBinding : it->second});
  it->second = bindings_.size() - 1;
}

void Scopes::Pop() {
  last_[0] = last_[1] = nullptr;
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

std::optional<std::string_view> Scopes::LookupMany(
    std::string_view prefix) const {
  if (const auto it = innermost_.find(prefix); it != innermost_.end()) {
    return bindings_[it->second].uri;
  }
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
