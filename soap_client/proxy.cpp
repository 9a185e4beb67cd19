#include "soap_client/proxy.h"

#include <cassert>
#include <utility>

#include "base/exception.h"
#include "soap/envelope.h"
#include "soap/response.h"
#include "soap_client/url.h"
#include "xml/encoding.h"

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

// An endpoint that a call can be sent to.
bool IsUsableEndpoint(std::string_view endpoint) {
  if (!IsHttpLocation(endpoint)) return false;
  try {
    CheckRequestTexts(endpoint, "");
  } catch (const ESOAPHTTPException&) {
    return false;
  }
  return true;
}

}  // namespace

THTTPRIO::THTTPRIO(std::unique_ptr<HttpTransport> transport,
                   std::shared_ptr<DescriptionCache> cache)
    : transport_(std::move(transport)), cache_(std::move(cache)) {
  assert(transport_ != nullptr);
}

THTTPRIO::~THTTPRIO() = default;

void THTTPRIO::SetWSDLLocation(std::string_view location) {
  if (location != wsdl_location_) {
    description_.reset();
    shared_.reset();
  }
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
    shared_.reset();
  }
}

THTTPRIO::Target THTTPRIO::BindThroughDescription(const OperationInfo& op) {
  if (cache_) {
    if (!shared_) {
      shared_ = cache_->Get(
          wsdl_location_, *transport_, [this](ServiceDescription& description) {
            const PortBinding& port = description.Port(service_, port_);
            return port.binding_found && IsUsableEndpoint(port.endpoint);
          });
    }
    // The target's endpoint points into the description, which shared_
    // keeps.
    return shared_->With(
        [&](ServiceDescription& description) { return Bind(description, op); });
  }
  if (!description_) {
    description_ = ServiceDescription::Load(wsdl_location_, *transport_);
  }
  return Bind(*description_, op);
}

THTTPRIO::Target THTTPRIO::Bind(ServiceDescription& description,
                                const OperationInfo& op) {
  const PortBinding& port = description.Port(service_, port_);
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
  if (!shared_) return Exchange(target, envelope);
  try {
    return Exchange(target, envelope);
  } catch (const ERemotableException&) {
    throw;  // the panel answered: the description still holds
  } catch (...) {
    cache_->Discard(wsdl_location_, shared_.get());
    shared_.reset();
    throw;
  }
}

SoapResponse THTTPRIO::Exchange(const Target& target,
                                const std::string& envelope) {
  HttpReply reply =
      transport_->Post(target.endpoint, {target.soap_action, envelope});
  const std::string_view charset = xml::CharsetOf(reply.content_type);
  return SoapResponse::Parse(std::move(reply.body), charset);
}

std::unique_ptr<SmsPanelWebservicePortType> CreateSmsPanelProxy(
    bool use_description, std::string_view address, THTTPRIO* proxy_object,
    const PanelSettings& settings, const TransportFactory& make_transport,
    std::shared_ptr<DescriptionCache> cache) {
  std::string location(address);
  if (location.empty()) {
    location = use_description ? settings.DescriptionLocation()
                               : settings.EndpointAddress();
  }
  std::unique_ptr<THTTPRIO> owned;
  THTTPRIO* proxy = proxy_object;
  if (proxy == nullptr) {
    owned = std::make_unique<THTTPRIO>(
        make_transport(settings.TransportTimeouts()), std::move(cache));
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

PanelProxyFactory::PanelProxyFactory(PanelSettings settings,
                                     TransportFactory make_transport)
    : settings_(std::move(settings)) {
  const bool cached = settings_.wsdl_cache_seconds.count() > 0;
  if (cached) {
    cache_ = std::make_shared<DescriptionCache>(settings_.wsdl_cache_seconds);
  }
  if (!make_transport) {
    // A pooled transport serves many proxies; without the cache each
    // exchange still shows the panel a new connection, as a proxy of its
    // own would.
    const ConnectionUse use =
        cached ? ConnectionUse::kReused : ConnectionUse::kFreshEach;
    make_transport = [use,
                      ca_file = settings_.ca_file](const Timeouts& timeouts) {
      return MakeCurlTransportUsing(timeouts, use, ca_file);
    };
  }
  exchanges_ = std::make_shared<PanelExchanges>(settings_.max_exchanges,
                                                std::move(make_transport),
                                                settings_.TransportTimeouts());
}

std::unique_ptr<SmsPanelWebservicePortType> PanelProxyFactory::NewProxy()
    const {
  return CreateSmsPanelProxy(
      true, "", nullptr, settings_,
      [this](const Timeouts&) { return exchanges_->NewCallTransport(); },
      cache_);
}

}  // namespace vela::soap
