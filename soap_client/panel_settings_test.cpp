#include "soap_client/panel_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vela::soap {
namespace {

PanelSettings Load(const std::map<std::string, std::string>& environment,
                   std::string* warnings = nullptr) {
  std::ostringstream out;
  PanelSettings settings = LoadPanelSettings(
      [&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      out);
  if (warnings != nullptr) *warnings = out.str();
  return settings;
}

TEST(PanelSettings, DefaultsToLocalhostOverHttp) {
  std::string warnings;
  const PanelSettings settings = Load({}, &warnings);
  EXPECT_EQ(settings.DescriptionLocation(),
            "http://localhost/webservice/soap/smsService.php?wsdl>0");
  EXPECT_EQ(settings.EndpointAddress(),
            "http://localhost/webservice/soap/smsService.php");
  EXPECT_EQ(settings.connect_timeout.count(), 30);
  EXPECT_EQ(settings.timeout.count(), 60);
  EXPECT_EQ(warnings, "");
}

TEST(PanelSettings, HostSetsBothAddresses) {
  const struct {
    const char* value;
    const char* endpoint;
    bool warns;
  } cases[] = {
      {"panel.example:8080", "http://panel.example:8080", false},
      {"10.0.0.7", "http://10.0.0.7", false},
      {"[::1]:81", "http://[::1]:81", false},
      {"https://panel.example", "https://panel.example", false},
      {"HTTPS://panel.example:8443", "https://panel.example:8443", false},
      {"http://panel.example", "http://panel.example", false},
      {"", "http://localhost", false},
      {"https://", "http://localhost", true},
      {"panel.example/evil?x", "http://localhost", true},
      {"user@panel.example", "http://localhost", true},
      {"panel example", "http://localhost", true},
      {"ftp://panel.example", "http://localhost", true},
  };
  for (const auto& c : cases) {
    std::string warnings;
    const PanelSettings settings =
        Load({{"VELASMS_PANEL_HOST", c.value}}, &warnings);
    const std::string endpoint =
        std::string(c.endpoint) + "/webservice/soap/smsService.php";
    EXPECT_EQ(settings.EndpointAddress(), endpoint) << c.value;
    EXPECT_EQ(settings.DescriptionLocation(), endpoint + "?wsdl>0") << c.value;
    if (c.warns) {
      EXPECT_EQ(warnings,
                "VELASMS_PANEL_HOST '" + std::string(c.value) +
                    "' is not a host or host:port; using localhost\n");
    } else {
      EXPECT_EQ(warnings, "") << c.value;
    }
  }
}

TEST(PanelSettings, TimeoutsAreWholeSecondsAboveZero) {
  const struct {
    const char* value;
    int seconds;  // 0: the default, with a warning
  } cases[] = {
      {"5", 5},   {"007", 7},     {"2147483", 2147483},
      {"0", 0},   {"-3", 0},      {"+3", 0},
      {" 5", 0},  {"5 ", 0},      {"1.5", 0},
      {"abc", 0}, {"2147484", 0}, {"99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    std::string warnings;
    const PanelSettings settings =
        Load({{"VELASMS_PANEL_CONNECT_TIMEOUT", c.value},
              {"VELASMS_PANEL_TIMEOUT", c.value}},
             &warnings);
    if (c.seconds > 0) {
      EXPECT_EQ(settings.connect_timeout.count(), c.seconds) << c.value;
      EXPECT_EQ(settings.timeout.count(), c.seconds) << c.value;
      EXPECT_EQ(warnings, "");
    } else {
      EXPECT_EQ(settings.connect_timeout.count(), 30) << c.value;
      EXPECT_EQ(settings.timeout.count(), 60) << c.value;
      const std::string tail =
          "' is not a whole number of seconds from 1 to 2147483; using ";
      EXPECT_EQ(warnings, "VELASMS_PANEL_CONNECT_TIMEOUT '" +
                              std::string(c.value) + tail + "30\n" +
                              "VELASMS_PANEL_TIMEOUT '" + c.value + tail +
                              "60\n");
    }
  }
  std::string warnings;
  Load({{"VELASMS_PANEL_TIMEOUT", ""}}, &warnings);
  EXPECT_EQ(warnings, "");  // empty means unset
}

TEST(PanelSettings, CaFileMustBeReadable) {
  const std::string bundle =
      ::testing::TempDir() + "/panel-ca-" + std::to_string(getpid()) + ".pem";
  std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\n";
  const struct {
    std::string value;
    std::string ca_file;
    std::string warning;
  } cases[] = {
      {bundle, bundle, ""},
      {"", "", ""},
      {"/nonexistent/ca.pem", "",
       "VELASMS_PANEL_CA_FILE '/nonexistent/ca.pem' is not a readable file; "
       "using the system's certificate authorities\n"},
      {::testing::TempDir(), "",
       "VELASMS_PANEL_CA_FILE '" + ::testing::TempDir() +
           "' is not a readable file; using the system's certificate "
           "authorities\n"},
  };
  for (const auto& c : cases) {
    std::string warnings;
    const PanelSettings settings =
        Load({{"VELASMS_PANEL_CA_FILE", c.value}}, &warnings);
    EXPECT_EQ(settings.ca_file, c.ca_file) << c.value;
    EXPECT_EQ(warnings, c.warning);
  }
  EXPECT_EQ(Load({}).ca_file, "") << "the system's bundle by default";
  std::remove(bundle.c_str());
}

TEST(PanelSettings, BodyLimitIsWholeBytesAboveZero) {
  const struct {
    const char* value;
    size_t bytes;  // 0: the default, with a warning
  } cases[] = {
      {"1", 1},
      {"4096", 4096},
      {"4294967296", 4294967296},
      {"0", 0},
      {"-1", 0},
      {"16M", 0},
      {" 10", 0},
      {"1e6", 0},
      {"4294967297", 0},
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    std::string warnings;
    const PanelSettings settings =
        Load({{"VELASMS_PANEL_MAX_BYTES", c.value}}, &warnings);
    if (c.bytes > 0) {
      EXPECT_EQ(settings.max_body_bytes, c.bytes) << c.value;
      EXPECT_EQ(warnings, "");
    } else {
      EXPECT_EQ(settings.max_body_bytes, 16777216u) << c.value;
      EXPECT_EQ(warnings, "VELASMS_PANEL_MAX_BYTES '" + std::string(c.value) +
                              "' is not a whole number of bytes from 1 to "
                              "4294967296; using 16777216\n");
    }
    EXPECT_EQ(settings.TransportTimeouts().max_body_bytes,
              settings.max_body_bytes);
  }
  std::string warnings;
  EXPECT_EQ(Load({{"VELASMS_PANEL_MAX_BYTES", ""}}, &warnings).max_body_bytes,
            16777216u);
  EXPECT_EQ(warnings, "");
}

TEST(PanelSettings, DescriptionCacheIsOffUnlessWholeSecondsAboveZero) {
  const struct {
    const char* value;  // nullptr: unset
    int seconds;
    bool warns;
  } cases[] = {
      {nullptr, 0, false},  {"", 0, false},  {"0", 0, false},
      {"30", 30, false},    {"-1", 0, true}, {"1.5", 0, true},
      {"2147484", 0, true},
  };
  for (const auto& c : cases) {
    std::string warnings;
    const PanelSettings settings =
        c.value == nullptr
            ? Load({}, &warnings)
            : Load({{"VELASMS_WSDL_CACHE_SECONDS", c.value}}, &warnings);
    EXPECT_EQ(settings.wsdl_cache_seconds.count(), c.seconds);
    EXPECT_EQ(warnings, c.warns ? "VELASMS_WSDL_CACHE_SECONDS '" +
                                      std::string(c.value) +
                                      "' is not a whole number of seconds "
                                      "from 0 to 2147483; using 0\n"
                                : "");
  }
}

TEST(PanelSettings, ExchangeLimitIsWholeExchangesFromOneTo65535) {
  const struct {
    const char* value;  // nullptr: unset
    size_t exchanges;
    bool warns;
  } cases[] = {
      {nullptr, 1024, false},
      {"", 1024, false},
      {"1", 1, false},
      {"65535", 65535, false},
      {"0", 1024, true},
      {"65536", 1024, true},
      {"-5", 1024, true},
      {"100k", 1024, true},
      {"99999999999999999999", 1024, true},
  };
  for (const auto& c : cases) {
    std::string warnings;
    const PanelSettings settings =
        c.value == nullptr
            ? Load({}, &warnings)
            : Load({{"VELASMS_PANEL_MAX_EXCHANGES", c.value}}, &warnings);
    EXPECT_EQ(settings.max_exchanges, c.exchanges) << c.value;
    EXPECT_EQ(warnings, c.warns ? "VELASMS_PANEL_MAX_EXCHANGES '" +
                                      std::string(c.value) +
                                      "' is not a whole number of exchanges "
                                      "from 1 to 65535; using 1024\n"
                                : "");
  }
}

}  // namespace
}  // namespace vela::soap
