#pragma once

#include <string>
#include <string_view>

// The few URL rules the panel client needs.
namespace vela::soap_client {

// True when LOCATION starts with "http://" or "https://", letter case
// ignored.
bool IsHttpLocation(std::string_view location);

// LOCATION without surrounding blanks and control characters.
std::string_view TrimLocation(std::string_view location);

// REFERENCE resolved against BASE (an http or https URL) by the rules of
// relative references (RFC 3986, section 5.2), dot segments removed and the
// fragment dropped. A REFERENCE with a scheme of its own is returned as it
// stands (without its fragment), and so is any REFERENCE when BASE is not an
// http or https URL.
std::string ResolveReference(std::string_view base, std::string_view reference);

}  // namespace vela::soap_client
