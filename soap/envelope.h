#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "soap/sms_service.h"

// The request envelope of one operation call: SOAP 1.1, RPC style, section 5
// encoding, UTF-8.
namespace vela::soap {

inline constexpr std::string_view kSoapEnvelopeNamespace =
    "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kSoap12EnvelopeNamespace =
    "http://www.w3.org/2003/05/soap-envelope";

// One parameter value, matching the ParamInfo type at its position:
// kString → string_view (UTF-8), kInt → int32_t, kArrayOfString →
// const ArrayOfString*, kArrayOfInteger → const ArrayOfInteger*. The
// pointed-to values must outlive the call that takes them.
using Argument = std::variant<std::string_view, int32_t, const ArrayOfString*,
                              const ArrayOfInteger*>;

// The request envelope of OP with ARGS (one per parameter, in declared
// order), the operation element in OPERATION_NAMESPACE (prefix NS1; with an
// empty namespace the element is written unprefixed in no namespace). The
// text is exactly:
//   <?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="…" xmlns:xsd="…"
//   xmlns:xsi="…" xmlns:SOAP-ENC="…"><SOAP-ENV:Body
//   SOAP-ENV:encodingStyle="…" xmlns:NS1="ns"><NS1:op>params</NS1:op>
//   </SOAP-ENV:Body></SOAP-ENV:Envelope>
// with no white space between tags (the line breaks above are for reading
// only; attributes are separated by one blank), attributes in that order,
// <NS1:op/> for an operation without parameters, and per parameter
//   <name xsi:type="xsd:string">text</name>     (empty: <name …/>)
//   <name xsi:type="xsd:int">-1</name>
//   <name xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[2]">
//   <item>a</item><item>b</item></name>         (empty: […[0]"/>)
// with "xsd:long[n]" for ArrayOfInteger. Text is escaped (& < > as entity
// references, CR as &#13; so that it survives end-of-line handling, " in
// attributes as &quot;); what XML 1.0 cannot carry (C0 controls other than
// TAB, LF and CR, U+FFFE, U+FFFF, ill-formed UTF-8 such as encoded
// surrogates) becomes U+FFFD, one per maximal subpart (DecodeUtf8). Throws
// std::invalid_argument when ARGS do not match OP's parameters (a
// programming error). Safe from any thread.
std::string BuildRequestEnvelope(const OperationInfo& op,
                                 std::string_view operation_namespace,
                                 std::span<const Argument> args);

}  // namespace vela::soap
