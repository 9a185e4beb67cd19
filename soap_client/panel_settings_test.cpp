/*
 * Pins the addresses and waiting times of a default-constructed PanelSettings, so a changed
 * default shows up here; the body limit is compared with the settings' own field rather than with
 * a number.
 */
#include "soap_client/panel_settings.h"

#include <gtest/gtest.h>

namespace vela::soap_client {
namespace {

TEST(PanelSettings, DefaultsToLocalhostOverHttp) {
  const PanelSettings settings;
  EXPECT_EQ(settings.DescriptionLocation(),
            "http://localhost/webservice/soap/smsService.php?wsdl>0");
  EXPECT_EQ(settings.EndpointAddress(),
            "http://localhost/webservice/soap/smsService.php");
  EXPECT_EQ(settings.connect_timeout.count(), 30);
  EXPECT_EQ(settings.timeout.count(), 60);
  EXPECT_EQ(settings.TransportTimeouts().max_body_bytes,
            settings.max_body_bytes);
}

}  // namespace
}  // namespace vela::soap_client
