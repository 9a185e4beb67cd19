/*
 * Turns a call of the panel's interface into one POST: an endpoint, action and namespace are
 * chosen from the service description or for the fixed URL, the envelope is built for them, and
 * the answer is parsed. A non-empty location and a non-empty URL displace each other. The
 * description is held in description_ without a cache and in shared_ with one, and both are
 * dropped when the location changes. The functions at the end join such an object to a transport
 * and to the typed client.
 */
#include "soap_client/proxy.h"

#include <utility>

#include "base/exception.h"
#include "soap/envelope.h"
#include "soap/response.h"
#include "soap_client/url.h"
#include "xml/encoding.h"

namespace vela::soap_client {
namespace {

// A proxy object made for one result, with the transport it borrows.
struct OwnedProxy {
  // rio takes *transport from the member, since MADE is already moved from; this works because
  // members are initialized in the order of their declaration.
  OwnedProxy(std::unique_ptr<HttpTransport> made,
             std::shared_ptr<DescriptionCache> cache)
      : transport(std::move(made)), rio(*transport, std::move(cache)) {}

  const std::unique_ptr<HttpTransport> transport;
  THTTPRIO rio;  // after the transport, so that it goes first
};

// An endpoint that a call can be sent to.
bool IsUsableEndpoint(std::string_view endpoint) {
  if (!IsHttpLocation(endpoint)) return false;
  try {
    // The throw becomes a plain false here, because the endpoint is only being judged, not used.
    CheckRequestTexts(endpoint, "");
  } catch (const ESOAPHTTPException&) {
    return false;
  }
  return true;
}

}  // namespace

THTTPRIO::THTTPRIO(HttpTransport& transport,
                   std::shared_ptr<DescriptionCache> cache)
    : transport_(transport), cache_(std::move(cache)) {}

THTTPRIO::~THTTPRIO() = default;

void THTTPRIO::SetWSDLLocation(std::string_view location) {
  // Setting the same location again keeps the description, so a proxy object that serves several
  // results loads it once.
  if (location != wsdl_location_) {
    description_.reset();
    shared_.reset();
  }
  wsdl_location_ = location;
  // This also runs for an unchanged location, so Service and Port have to be set again after each
  // non-empty one.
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

THTTPRIO::Target THTTPRIO::BindThroughDescription(
    const soap::OperationInfo& op) {
  if (cache_) {
    // Taken from the cache once and kept for this proxy's later calls, until the location changes
    // or an exchange fails.
    if (!shared_) {
      shared_ = cache_->Get(
          wsdl_location_, transport_, [this](ServiceDescription& description) {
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
    description_ = ServiceDescription::Load(wsdl_location_, transport_);
  }
  return Bind(*description_, op);
}

THTTPRIO::Target THTTPRIO::Bind(ServiceDescription& description,
                                const soap::OperationInfo& op) {
  const PortBinding& port = description.Port(service_, port_);
  // Starts from the client's fallbacks, and each non-empty text of the binding replaces its own. A
  // binding with the namespace "urn:ops" but no action for sms_deliver keeps
  // "sms_webservice_wsdl#sms_deliver" and changes only the namespace.
  Target target{port.endpoint, std::string(op.soap_action),
                std::string(soap::kInterfaceNamespace)};
  if (std::optional<OperationBinding> binding = port.Operation(op.name)) {
    if (!binding->soap_action.empty()) {
      target.soap_action = std::move(binding->soap_action);
    }
    if (!binding->input_namespace.empty()) {
      target.operation_namespace = std::move(binding->input_namespace);
    }
  }
  // Caught here, where the message can name service, port and location; the scheme check in Invoke
  // could quote only the empty address.
  if (target.endpoint.empty()) {
    throw ESOAPHTTPException(
        "Unable to retrieve the URL endpoint for Service/Port '" + service_ +
            "'/'" + port_ + "' from WSDL '" + wsdl_location_ + "'",
        0, HttpFailureKind::kDescription);
  }
  return target;
}

soap::SoapResponse THTTPRIO::Invoke(const soap::OperationInfo& op,
                                    std::span<const soap::Argument> args) {
  // Started before binding, so that a description fetch and the POST draw on the same budget.
  transport_.StartDeadline();
  Target target;
  if (!wsdl_location_.empty()) {
    target = BindThroughDescription(op);
  } else if (!url_.empty()) {
    target = {url_, std::string(op.soap_action),
              std::string(soap::kInterfaceNamespace)};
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
            .Own("' - only supports 'http' and 'https' schemes"),
        0, HttpFailureKind::kDescription);
  }
  const std::string envelope =
      soap::BuildRequestEnvelope(op, target.operation_namespace, args);
  // shared_ is set only when this call was bound through the cache. Without it a failure passes
  // straight on, and a description in description_ stays for the next call.
  if (!shared_) return Exchange(target, envelope);
  try {
    return Exchange(target, envelope);
  } catch (const soap::ERemotableException&) {
    throw;  // the panel answered: the description still holds
  } catch (...) {
    // The pointer tells the cache which description failed, so it is handed over before shared_
    // lets go. The failed call is not repeated; the next one asks the cache again.
    cache_->Discard(wsdl_location_, shared_.get());
    shared_.reset();
    throw;
  }
}

soap::SoapResponse THTTPRIO::Exchange(const Target& target,
                                      const std::string& envelope) {
  HttpReply reply =
      transport_.Post(target.endpoint, {target.soap_action, envelope});
  // CHARSET is a view, so REPLY has to stay until Parse returns; only its body is moved out.
  const std::string_view charset = xml::CharsetOf(reply.content_type);
  return soap::SoapResponse::Parse(std::move(reply.body), charset);
}

std::unique_ptr<soap::SmsPanelWebservicePortType> CreateSmsPanelProxy(
    bool use_description, std::string_view address, THTTPRIO* proxy_object,
    const PanelSettings& settings, const TransportFactory& make_transport,
    std::shared_ptr<DescriptionCache> cache) {
  std::string location(address);
  if (location.empty()) {
    location = use_description ? settings.DescriptionLocation()
                               : settings.EndpointAddress();
  }
  THTTPRIO* proxy = proxy_object;
  std::shared_ptr<soap::SoapInvoker> invoker;
  if (proxy == nullptr) {
    // Made here: it goes with the result, and its transport with it.
    auto owned = std::make_shared<OwnedProxy>(
        make_transport(settings.TransportTimeouts()), std::move(cache));
    proxy = &owned->rio;
    // The pointer aims at rio but shares ownership of the whole OwnedProxy, so the transport lives
    // as long as the invoker does.
    invoker = std::shared_ptr<soap::SoapInvoker>(std::move(owned), proxy);
  } else {
    // The caller's: called through without an owner.
    invoker =
        std::shared_ptr<soap::SoapInvoker>(std::shared_ptr<void>(), proxy);
  }
  std::unique_ptr<soap::SmsPanelWebservicePortType> result =
      soap::MakeSmsPanelClient(std::move(invoker));
  if (use_description) {
    // The location goes first: it clears Service and Port, and they are stored only while a
    // location is set.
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
  if (settings_.wsdl_cache_seconds.count() > 0) {
    cache_ = std::make_shared<DescriptionCache>(settings_.wsdl_cache_seconds);
  }
  exchanges_ = std::make_shared<PanelExchanges>(settings_.max_exchanges,
                                                std::move(make_transport),
                                                settings_.TransportTimeouts());
}

std::unique_ptr<soap::SmsPanelWebservicePortType> PanelProxyFactory::NewProxy()
    const {
  // The lambda ignores the time-outs it is given, because exchanges_ was built with those of the
  // same settings. It is called before CreateSmsPanelProxy returns, so capturing this does not tie
  // the proxy to the factory.
  return CreateSmsPanelProxy(
      true, "", nullptr, settings_,
      [this](const Timeouts&) { return exchanges_->NewCallTransport(); },
      cache_);
}

}  // namespace vela::soap_client
