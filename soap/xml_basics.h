#pragma once

#include <string_view>

#include "base/exception.h"

// What the text reader and the parsed-document helpers share: the failure of
// a body that is not XML and the two namespaces that XML reserves.
namespace vela::soap {

inline constexpr std::string_view kXmlnsNamespace =
    "http://www.w3.org/2000/xmlns/";
inline constexpr std::string_view kXmlNamespace =
    "http://www.w3.org/XML/1998/namespace";

// A body that is not well-formed XML.
class EDOMParseError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vela::soap
