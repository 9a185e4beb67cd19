#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "soap/sms_panel_client.h"
#include "soap/sms_service.h"
#include "soap_client/curl_transport.h"
#include "soap_client/description_cache.h"
#include "soap_client/http_transport.h"
#include "soap_client/panel_exchanges.h"
#include "soap_client/panel_settings.h"
#include "soap_client/wsdl.h"

// The HTTP SOAP client of the SMS panel: binds each call through the
// panel's service description, or to a fixed address, and carries it over
// HTTP.
namespace vela::soap_client {

inline constexpr std::string_view kServiceName = "SmsPanelWebservice";
inline constexpr std::string_view kPortName = "SmsPanelWebservicePort";

// One proxy: a description location with service and port, or a fixed
// endpoint address. Used by one thread at a time.
class THTTPRIO : public soap::SoapInvoker {
 public:
  // TRANSPORT, which must outlive the proxy object, carries the exchanges.
  // With CACHE, a call bound through the description takes it from CACHE
  // (see Invoke).
  explicit THTTPRIO(HttpTransport& transport,
                    std::shared_ptr<DescriptionCache> cache = nullptr);
  ~THTTPRIO() override;
  THTTPRIO(const THTTPRIO&) = delete;
  THTTPRIO& operator=(const THTTPRIO&) = delete;

  // A non-empty location clears URL, Service and Port; any change discards
  // a description loaded before.
  void SetWSDLLocation(std::string_view location);
  const std::string& WSDLLocation() const { return wsdl_location_; }
  // Stored only while WSDLLocation is set.
  void SetService(std::string_view service);
  const std::string& Service() const { return service_; }
  void SetPort(std::string_view port);
  const std::string& Port() const { return port_; }
  // A non-empty address clears WSDLLocation (and the loaded description).
  void SetURL(std::string_view url);
  const std::string& URL() const { return url_; }

  // Makes one call. Each call has the transport's whole time budget, the
  // description fetch of a first call included. Bound through the
  // description (loaded at the first call, kept for later ones): the
  // endpoint is the port's address, the namespace the binding's (else
  // "sms_webservice_wsdl"), the action the binding's (else OP's registered
  // one, else empty). Bound to URL: that address, "sms_webservice_wsdl" and
  // OP's registered action. Throws ESOAPHTTPException "No WSDL or URL
  // property was set in the THTTPRIO component. You must set the WSDL or
  // URL property before invoking the Web Service" with neither set; the
  // load failure of ServiceDescription::Load; ESOAPHTTPException "Unable to
  // retrieve the URL endpoint for Service/Port '<service>'/'<port>' from
  // WSDL '<location>'" without an address; ESOAPHTTPException "Invalid url
  // '<endpoint>' - only supports 'http' and 'https' schemes"; and the
  // failures of the exchange and of SoapResponse::Parse.
  // With a cache, the description is the cache's (DescriptionCache::Get,
  // whose wait failure propagates), and a failure of the POST or of the
  // answer's parse other than ERemotableException (the panel did answer)
  // discards it from the cache.
  soap::SoapResponse Invoke(const soap::OperationInfo& op,
                            std::span<const soap::Argument> args) override;

 private:
  // The binding's texts are read for each call, so the target holds them.
  struct Target {
    std::string_view endpoint;
    std::string soap_action;
    std::string operation_namespace;
  };
  Target BindThroughDescription(const soap::OperationInfo& op);
  Target Bind(ServiceDescription& description, const soap::OperationInfo& op);
  soap::SoapResponse Exchange(const Target& target,
                              const std::string& envelope);

  HttpTransport& transport_;
  const std::shared_ptr<DescriptionCache> cache_;
  std::string wsdl_location_;
  std::string service_;
  std::string port_;
  std::string url_;
  std::unique_ptr<ServiceDescription> description_;  // loaded without cache
  std::shared_ptr<SharedDescription> shared_;        // lent by cache_
};

// A proxy for the panel's interface. USE_DESCRIPTION: ADDRESS is the
// description location (empty: SETTINGS' DescriptionLocation()) and the
// proxy binds to service "SmsPanelWebservice", port
// "SmsPanelWebservicePort"; otherwise ADDRESS is a fixed endpoint (empty:
// SETTINGS' EndpointAddress()). With PROXY_OBJECT the result calls through
// it and does not own it (it must outlive the result); without, the result
// owns a new THTTPRIO and the transport MAKE_TRANSPORT(SETTINGS' time-outs)
// that it borrows, with CACHE. Sends nothing; never returns null. Throws
// what MAKE_TRANSPORT throws.
std::unique_ptr<soap::SmsPanelWebservicePortType> CreateSmsPanelProxy(
    bool use_description, std::string_view address, THTTPRIO* proxy_object,
    const PanelSettings& settings,
    const TransportFactory& make_transport = MakeCurlTransport,
    std::shared_ptr<DescriptionCache> cache = nullptr);

// The proxies of the relay's calls to the panel. Each call gets a new proxy,
// CreateSmsPanelProxy(true, "", nullptr, ...), bound through the
// description at its default location, over a transport of the factory's
// PanelExchanges, which MAKE_TRANSPORT fills: at most SETTINGS'
// max_exchanges calls reach the panel at once, on transports (so their
// handles and kept connections) pooled across connections and released
// after a few idle seconds, so that a relay connection between requests
// holds nothing of the panel's.
// With SETTINGS' wsdl_cache_seconds above 0, the proxies share a
// DescriptionCache of that keep time. Copies share the pool and the cache.
// Safe from any number of threads at once.
class PanelProxyFactory {
 public:
  // MAKE_TRANSPORT (called from any thread) makes the pooled transports,
  // with the connection use that main chose for SETTINGS.
  PanelProxyFactory(PanelSettings settings, TransportFactory make_transport);

  // The proxy of one call; it holds its slot and transport from its first
  // exchange until it goes. Sends nothing; never returns null.
  std::unique_ptr<soap::SmsPanelWebservicePortType> NewProxy() const;

  // The shared description cache; null while it is off.
  const DescriptionCache* Cache() const { return cache_.get(); }

 private:
  PanelSettings settings_;
  std::shared_ptr<PanelExchanges> exchanges_;
  std::shared_ptr<DescriptionCache> cache_;  // null while the cache is off
};

}  // namespace vela::soap_client
