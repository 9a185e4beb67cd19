#pragma once

#include <memory>
#include <span>

#include "soap/envelope.h"
#include "soap/response.h"
#include "soap/sms_service.h"

namespace vela::soap {

// Carries one call to the panel: builds the request for OP and ARGS (through
// BuildRequestEnvelope, with the endpoint, action and namespace it found),
// exchanges it and returns the parsed, checked answer (SoapResponse::Parse).
// Throws the exchange's failures. ARGS point into the caller's values, which
// live for the call. Used by one thread at a time.
class SoapInvoker {
 public:
  virtual ~SoapInvoker() = default;
  virtual SoapResponse Invoke(const OperationInfo& op,
                              std::span<const Argument> args) = 0;
};

// The interface over INVOKER (not null): each operation marshals its
// parameters into Arguments in declared order, calls Invoke once, and
// decodes the answer by the operation's declared result type. The result
// keeps INVOKER's owner for its life; an invoker that the caller keeps comes
// with no owner. Never returns null.
std::unique_ptr<SmsPanelWebservicePortType> MakeSmsPanelClient(
    std::shared_ptr<SoapInvoker> invoker);

}  // namespace vela::soap
