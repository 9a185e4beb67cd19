/*
 * Checks the sorting of failures into stages with one table of ready-made exceptions. Thrown wraps
 * a value as the exception pointer that a real throw and catch would give, and the single test
 * passes each pointer to FailureStage. The table covers the HTTP kinds, the other recognised
 * types, and the leftovers that must come out as kOther.
 */
#include "app/failure_stage.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app/panel_handlers.h"
#include "base/exception.h"
#include "soap/response.h"
#include "soap_client/http_transport.h"
#include "soap_client/wsdl.h"
#include "xml/reader.h"

namespace vela::app {
namespace {

using metrics::Stage;
using soap_client::HttpFailureKind;

// The pointer holds a copy of E as the caller's static type names it. Pass the exact exception
// type: through a reference to a base class the copy would be sliced and match another catch
// clause.
template <typename E>
std::exception_ptr Thrown(const E& e) {
  return std::make_exception_ptr(e);
}

TEST(FailureStage, ComesFromTheFailuresTypeAndKindNotItsText) {
  // The texts mislead on purpose: only the type and the kind count.
  const struct {
    const char* name;
    // Empty in the last case, which checks that no failure at all is accepted and not rethrown.
    std::exception_ptr error;
    Stage stage;
  } cases[] = {
      {"connect",
       Thrown(soap_client::ESOAPHTTPException("Timeout", 7,
                                              HttpFailureKind::kConnect)),
       Stage::kConnect},
      {"status",
       Thrown(soap_client::ESOAPHTTPException("x", 503,
                                              HttpFailureKind::kHttpStatus)),
       Stage::kHttpStatus},
      {"time-out",
       Thrown(
           soap_client::ESOAPHTTPException("x", 28, HttpFailureKind::kTimeout)),
       Stage::kTimeout},
      {"too large",
       Thrown(soap_client::ESOAPHTTPException("x", 63,
                                              HttpFailureKind::kTooLarge)),
       Stage::kTooLarge},
      {"content type",
       Thrown(soap_client::ESOAPHTTPException("x", 0,
                                              HttpFailureKind::kContentType)),
       Stage::kNotXml},
      {"encoding",
       Thrown(soap_client::ESOAPHTTPException("x", 61,
                                              HttpFailureKind::kEncoding)),
       Stage::kEncoding},
      {"no endpoint in the description",
       Thrown(soap_client::ESOAPHTTPException("x", 0,
                                              HttpFailureKind::kDescription)),
       Stage::kBadDescription},
      {"HTTP, of no kind", Thrown(soap_client::ESOAPHTTPException("Timeout")),
       Stage::kOther},
      {"description",
       Thrown(soap_client::EWSDLLoadError("Timeout was reached")),
       Stage::kBadDescription},
      {"not XML", Thrown(xml::EDOMParseError("x")), Stage::kNotXml},
      {"fault", Thrown(soap::ERemotableException("not a valid integer")),
       Stage::kSoapFault},
      {"not SOAP", Thrown(soap::ESOAPDomConvertError("x")), Stage::kBadText},
      {"number", Thrown(EConvertError("x")), Stage::kNotANumber},
      {"no result", Thrown(ENoResult()), Stage::kNoResult},
      {"abort", Thrown(soap_client::EAbort()), Stage::kOther},
      {"ours, plain", Thrown(Exception("The SMS panel returned no result")),
       Stage::kOther},
      {"standard", Thrown(std::runtime_error("x")), Stage::kOther},
      {"not an exception", Thrown(42), Stage::kOther},
      {"none", nullptr, Stage::kOther},
  };
  // Compares the stages by name, so that a mismatch prints readable words, and adds the case's
  // name because many cases share the text "x".
  for (const auto& c : cases) {
    EXPECT_EQ(metrics::StageName(FailureStage(c.error)),
              metrics::StageName(c.stage))
        << c.name;
  }
}

}  // namespace
}  // namespace vela::app
