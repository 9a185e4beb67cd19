#include "soap_client/proxy.h"

#include <cassert>
#include <utility>

#include "base/exception.h"
#include "soap/envelope.h"
#include "soap_client/url.h"

namespace vela::soap {
namespace {

// Lends a proxy object that the caller keeps.
class BorrowedInvoker final : public SoapInvoker {
 public:
  explicit BorrowedInvoker(THTTPRIO& proxy) : proxy_(proxy) {}
  SoapResponse Invoke(const OperationInfo& op,
                      std::span<const Argument> args) override {
    return proxy_.Invoke(op, args);
  }

 private:
  THTTPRIO& proxy_;
};

}  // namespace

THTTPRIO::THTTPRIO(std::unique_ptr<HttpTransport> transport)
    : transport_(std::move(transport)) {
  assert(transport_ != nullptr);
}

THTTPRIO::~THTTPRIO() = default;

void THTTPRIO::SetWSDLLocation(std::string_view location) {
  if (location != wsdl_location_) description_.reset();
  wsdl_location_ = location;
  if (!location.empty()) {
    url_.clear();
    service_.clear();
    port_.clear();
  }
}

void THTTPRIO::SetService(std::string_view service) {
  if (!wsdl_location_.empty()) service_ = service;
}

void THTTPRIO::SetPort(std::string_view port) {
  if (!wsdl_location_.empty()) port_ = port;
}

void THTTPRIO::SetURL(std::string_view url) {
  url_ = url;
  if (!url.empty()) {
    wsdl_location_.clear();
    description_.reset();
  }
}

THTTPRIO::Target THTTPRIO::BindThroughDescription(const OperationInfo& op) {
  if (!description_) {
    description_ = ServiceDescription::Load(wsdl_location_, *transport_);
  }
  const PortBinding& port = description_->Port(service_, port_);
  Target target{port.endpoint, std::string(op.soap_action),
                std::string(kInterfaceNamespace)};
  if (std::optional<OperationBinding> binding = port.Operation(op.name)) {
    if (!binding->soap_action.empty()) {
      target.soap_action = std::move(binding->soap_action);
    }
    if (!binding->input_namespace.empty()) {
      target.operation_namespace = std::move(binding->input_namespace);
    }
  }
  if (target.endpoint.empty()) {
    throw ESOAPHTTPException(
        "Unable to retrieve the URL endpoint for Service/Port '" + service_ +
        "'/'" + port_ + "' from WSDL '" + wsdl_location_ + "'");
  }
  return target;
}

SoapResponse THTTPRIO::Invoke(const OperationInfo& op,
                              std::span<const Argument> args) {
  transport_->StartDeadline();
  Target target;
  if (!wsdl_location_.empty()) {
    target = BindThroughDescription(op);
  } else if (!url_.empty()) {
    target = {url_, std::string(op.soap_action),
              std::string(kInterfaceNamespace)};
  } else {
    throw ESOAPHTTPException(
        "No WSDL or URL property was set in the THTTPRIO component. You must "
        "set the WSDL or URL property before invoking the Web Service");
  }
  if (!IsHttpLocation(target.endpoint)) {
    throw ESOAPHTTPException(
        MessageBuilder()
            .Own("Invalid url '")
            .Panel(target.endpoint)
            .Own("' - only supports 'http' and 'https' schemes"));
  }
  const std::string envelope =
      BuildRequestEnvelope(op, target.operation_namespace, args);
  HttpReply reply =
      transport_->Post(target.endpoint, {target.soap_action, envelope});
  return SoapResponse::Parse(std::move(reply.body));
}

std::unique_ptr<SmsPanelWebservicePortType> CreateSmsPanelProxy(
    bool use_description, std::string_view address, THTTPRIO* proxy_object,
    const PanelSettings& settings, const TransportFactory& make_transport) {
  std::string location(address);
  if (location.empty()) {
    location = use_description ? settings.DescriptionLocation()
                               : settings.EndpointAddress();
  }
  std::unique_ptr<THTTPRIO> owned;
  THTTPRIO* proxy = proxy_object;
  if (proxy == nullptr) {
    owned = std::make_unique<THTTPRIO>(
        make_transport(settings.TransportTimeouts()));
    proxy = owned.get();
  }
  std::unique_ptr<SoapInvoker> invoker;
  if (owned) {
    invoker = std::move(owned);
  } else {
    invoker = std::make_unique<BorrowedInvoker>(*proxy);
  }
  std::unique_ptr<SmsPanelWebservicePortType> result =
      MakeSmsPanelClient(std::move(invoker));
  if (use_description) {
    proxy->SetWSDLLocation(location);
    proxy->SetService(kServiceName);
    proxy->SetPort(kPortName);
  } else {
    proxy->SetURL(location);
  }
  return result;
}

PanelProxyFactory MakePanelProxyFactory(PanelSettings settings,
                                        TransportFactory make_transport) {
  return [settings = std::move(settings),
          make_transport = std::move(make_transport)] {
    return CreateSmsPanelProxy(true, "", nullptr, settings, make_transport);
  };
}

}  // namespace vela::soap
