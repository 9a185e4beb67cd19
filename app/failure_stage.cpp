/*
 * Sorts a stored failure into the stage that the metrics count it under. FailureStage rethrows the
 * exception and lets the catch clauses pick the stage by type; an HTTP exception goes on to
 * HttpStage, which picks by its kind. What neither recognises ends as kOther.
 */
#include "app/failure_stage.h"

#include "app/panel_handlers.h"
#include "base/exception.h"
#include "soap/response.h"
#include "soap_client/http_transport.h"
#include "soap_client/wsdl.h"
#include "xml/reader.h"

namespace vela::app {
namespace {

using metrics::Stage;

Stage HttpStage(soap_client::HttpFailureKind kind) {
  switch (kind) {
    case soap_client::HttpFailureKind::kConnect:
      return Stage::kConnect;
    case soap_client::HttpFailureKind::kHttpStatus:
      return Stage::kHttpStatus;
    case soap_client::HttpFailureKind::kTimeout:
      return Stage::kTimeout;
    case soap_client::HttpFailureKind::kTooLarge:
      return Stage::kTooLarge;
    // Declared as plain text or HTML: not the XML a SOAP answer is.
    case soap_client::HttpFailureKind::kContentType:
      return Stage::kNotXml;
    case soap_client::HttpFailureKind::kEncoding:
      return Stage::kEncoding;
    case soap_client::HttpFailureKind::kDescription:
      return Stage::kBadDescription;
    case soap_client::HttpFailureKind::kOther:
      break;
  }
  // Reached by kOther and by a value outside the enumeration. With no default label, compilers can
  // warn about a new kind without a case.
  return Stage::kOther;
}

}  // namespace

metrics::Stage FailureStage(const std::exception_ptr& error) {
  // std::rethrow_exception requires a non-null pointer, so an empty one is answered first.
  if (!error) return Stage::kOther;
  try {
    std::rethrow_exception(error);
  } catch (const soap_client::ESOAPHTTPException& e) {
    return HttpStage(e.Kind());
  } catch (const soap_client::EWSDLLoadError&) {
    return Stage::kBadDescription;
  } catch (const xml::EDOMParseError&) {
    return Stage::kNotXml;
  } catch (const soap::ERemotableException&) {
    return Stage::kSoapFault;
  } catch (const soap::ESOAPDomConvertError&) {
    return Stage::kBadText;
  } catch (const EConvertError&) {
    return Stage::kNotANumber;
  } catch (const ENoResult&) {
    return Stage::kNoResult;
  } catch (...) {
    // Also takes thrown values of no exception class, such as an int.
    return Stage::kOther;
  }
}

}  // namespace vela::app
