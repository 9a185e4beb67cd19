#include "app/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace vela::app {
namespace {

struct Loaded {
  Settings settings;
  std::string warnings;
};

Loaded Load(const std::map<std::string, std::string>& environment) {
  std::ostringstream out;
  Settings settings = LoadSettings(
      [&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      out);
  return {std::move(settings), out.str()};
}

const EffectiveSetting& Shown(const Settings& settings, std::string_view name) {
  for (const EffectiveSetting& setting : settings.effective) {
    if (setting.info->name == name) return setting;
  }
  static const EffectiveSetting kNone;
  ADD_FAILURE() << name << " not shown";
  return kNone;
}

// What -CHECK and --help show as defaults is what the service uses.
TEST(Settings, TheTablesDefaultsAreTheOnesInForce) {
  const Loaded loaded = Load({});
  EXPECT_EQ(loaded.warnings, "");
  EXPECT_TRUE(loaded.settings.errors.empty());
  EXPECT_EQ(loaded.settings.panel.DescriptionLocation(),
            soap_client::PanelSettings().DescriptionLocation());
  for (const SettingInfo& row : KnownSettings()) {
    if (row.kind == SettingKind::kClientOnly) continue;
    const EffectiveSetting& shown = Shown(loaded.settings, row.name);
    EXPECT_EQ(shown.value, row.default_value) << row.name;
    EXPECT_EQ(shown.source, SettingSource::kDefault) << row.name;
    const soap_client::PanelSettings defaults;
    if (row.seconds != nullptr) {
      EXPECT_EQ(std::to_string((defaults.*row.seconds).count()),
                row.default_value);
    }
    if (row.bytes != nullptr) {
      EXPECT_EQ(std::to_string(defaults.*row.bytes), row.default_value);
    }
    if (row.exchanges != nullptr) {
      EXPECT_EQ(std::to_string(defaults.*row.exchanges), row.default_value);
    }
  }
  EXPECT_EQ(Shown(loaded.settings, "VELASMS_PANEL_HOST").value, "localhost");
}

TEST(Settings, AUsableHostSetsBothAddresses) {
  const struct {
    const char* value;
    const char* endpoint;
  } cases[] = {
      {"panel.example:8080", "http://panel.example:8080"},
      {"10.0.0.7", "http://10.0.0.7"},
      {"[::1]:81", "http://[::1]:81"},
      {"[fe80::1]", "http://[fe80::1]"},
      {"https://panel.example", "https://panel.example"},
      {"HTTPS://panel.example:8443", "https://panel.example:8443"},
      {"http://panel.example", "http://panel.example"},
      {"my_panel:65535", "http://my_panel:65535"},
      {"", "http://localhost"},
  };
  for (const auto& c : cases) {
    const Loaded loaded = Load({{"VELASMS_PANEL_HOST", c.value}});
    const std::string endpoint =
        std::string(c.endpoint) + "/webservice/soap/smsService.php";
    EXPECT_EQ(loaded.settings.panel.EndpointAddress(), endpoint) << c.value;
    EXPECT_EQ(loaded.settings.panel.DescriptionLocation(), endpoint + "?wsdl>0")
        << c.value;
    EXPECT_EQ(loaded.warnings, "") << c.value;
    EXPECT_TRUE(loaded.settings.errors.empty()) << c.value;
  }
}

// An unusable host fell back to localhost, so requests went to whatever
// listened there.
TEST(Settings, AnUnusableHostIsAnErrorNamingTheValueAndTheForms) {
  const struct {
    const char* value;
    const char* shown;
  } cases[] = {
      {"https://", "https://"},
      {"panel.example/evil?x", "panel.example/evil?x"},
      {"user@panel.example", "user@panel.example"},
      {"panel example", "panel example"},
      {" ", " "},
      {"ftp://panel.example", "ftp://panel.example"},
      {"panel.example\r\nforged line", "panel.example\\r\\nforged line"},
      {"pa\x01nel\t", "pa\\x01nel\\t"},
      {":8080", ":8080"},
      {"panel.example:", "panel.example:"},
      {"panel.example:0", "panel.example:0"},
      {"panel.example:65536", "panel.example:65536"},
      {"panel.example:80x", "panel.example:80x"},
      {"::1", "::1"},
      {"[::1", "[::1"},
      {"[]:80", "[]:80"},
      {"[::1]x", "[::1]x"},
      {"p\xC3\xA4nel", "p\xC3\xA4nel"},
  };
  for (const auto& c : cases) {
    const Loaded loaded = Load({{"VELASMS_PANEL_HOST", c.value}});
    ASSERT_EQ(loaded.settings.errors.size(), 1u) << c.value;
    EXPECT_EQ(loaded.settings.errors[0],
              "VELASMS_PANEL_HOST '" + std::string(c.shown) +
                  "' is not usable: give host, host:port, "
                  "http://host[:port] or https://host[:port], host being a "
                  "name, an IPv4 address or an IPv6 address in brackets, and "
                  "port a number from 1 to 65535");
    EXPECT_EQ(loaded.warnings, "");
    const EffectiveSetting& shown =
        Shown(loaded.settings, "VELASMS_PANEL_HOST");
    EXPECT_FALSE(shown.usable);
    EXPECT_EQ(shown.value, c.shown);
  }
  // A 100,000-byte value is cut in the line as panel text is in the log.
  const Loaded long_host =
      Load({{"VELASMS_PANEL_HOST", std::string(100000, 'a') + "/"}});
  ASSERT_EQ(long_host.settings.errors.size(), 1u);
  EXPECT_LT(long_host.settings.errors[0].size(), 4400u);
  EXPECT_NE(long_host.settings.errors[0].find("bytes cut]"), std::string::npos);
}

TEST(Settings, TimeoutsAreWholeSecondsFromOneToADay) {
  const struct {
    const char* value;
    int seconds;  // 0: the default, with a warning
  } cases[] = {
      {"5", 5},   {"007", 7}, {"86400", 86400}, {"0", 0},
      {"-3", 0},  {"+3", 0},  {" 5", 0},        {"5 ", 0},
      {"1.5", 0}, {"abc", 0}, {"86401", 0},     {"99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    const Loaded loaded = Load({{"VELASMS_PANEL_CONNECT_TIMEOUT", c.value},
                                {"VELASMS_PANEL_TIMEOUT", c.value}});
    const soap_client::PanelSettings& panel = loaded.settings.panel;
    EXPECT_TRUE(loaded.settings.errors.empty());
    if (c.seconds > 0) {
      EXPECT_EQ(panel.connect_timeout.count(), c.seconds) << c.value;
      EXPECT_EQ(panel.timeout.count(), c.seconds) << c.value;
      EXPECT_EQ(loaded.warnings, "");
      EXPECT_EQ(Shown(loaded.settings, "VELASMS_PANEL_TIMEOUT").value,
                std::to_string(c.seconds));
    } else {
      EXPECT_EQ(panel.connect_timeout.count(), 30) << c.value;
      EXPECT_EQ(panel.timeout.count(), 60) << c.value;
      const std::string tail =
          "' is not a whole number of seconds from 1 to 86400; using ";
      EXPECT_EQ(loaded.warnings, "VELASMS_PANEL_CONNECT_TIMEOUT '" +
                                     std::string(c.value) + tail + "30\n" +
                                     "VELASMS_PANEL_TIMEOUT '" + c.value +
                                     tail + "60\n");
      const EffectiveSetting& shown =
          Shown(loaded.settings, "VELASMS_PANEL_TIMEOUT");
      EXPECT_EQ(shown.value, "60");
      EXPECT_EQ(shown.source, SettingSource::kDefault);
    }
  }
  // A CR LF in a warning forged a second line in the journal.
  EXPECT_EQ(Load({{"VELASMS_PANEL_TIMEOUT", "5\r\n<3>forged"}}).warnings,
            "VELASMS_PANEL_TIMEOUT '5\\r\\n<3>forged' is not a whole number "
            "of seconds from 1 to 86400; using 60\n");
  EXPECT_EQ(Load({{"VELASMS_PANEL_TIMEOUT", ""}}).warnings, "");
}

TEST(Settings, AnUnusableCaFileIsAnError) {
  const std::string bundle =
      ::testing::TempDir() + "/panel-ca-" + std::to_string(getpid()) + ".pem";
  std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\n";
  const std::string tail =
      "): give the path of a readable PEM file of certificate authorities, "
      "or leave it unset for the system's";
  const struct {
    std::string value;
    std::string ca_file;
    std::string error;
  } cases[] = {
      {bundle, bundle, ""},
      {"", "", ""},
      {"/nonexistent/ca.pem", "",
       "VELASMS_PANEL_CA_FILE '/nonexistent/ca.pem' is not usable (No such "
       "file or directory" +
           tail},
      {::testing::TempDir(), "",
       "VELASMS_PANEL_CA_FILE '" + ::testing::TempDir() +
           "' is not usable (Is a directory" + tail},
  };
  for (const auto& c : cases) {
    const Loaded loaded = Load({{"VELASMS_PANEL_CA_FILE", c.value}});
    EXPECT_EQ(loaded.settings.panel.ca_file, c.ca_file) << c.value;
    if (c.error.empty()) {
      EXPECT_TRUE(loaded.settings.errors.empty()) << c.value;
    } else {
      EXPECT_EQ(loaded.settings.errors, std::vector<std::string>{c.error});
    }
    EXPECT_EQ(loaded.warnings, "");
  }
  std::remove(bundle.c_str());
}

TEST(Settings, AMetricsAddressIsOptionalAndAnUnusableOneIsAnError) {
  const struct {
    std::string value;
    std::optional<std::string> listen;
    bool error;
  } cases[] = {
      {"", std::nullopt, false},
      {"127.0.0.1:9818", "127.0.0.1:9818", false},
      {"[::1]:9818", "[::1]:9818", false},
      {"localhost:9818", std::nullopt, true},
      {"127.0.0.1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const Loaded loaded = Load({{"VELASMS_METRICS_LISTEN", c.value}});
    EXPECT_EQ(loaded.settings.metrics_listen, c.listen) << c.value;
    if (c.error) {
      EXPECT_EQ(loaded.settings.errors,
                std::vector<std::string>{
                    "VELASMS_METRICS_LISTEN '" + c.value +
                    "' is not usable: give ADDRESS:PORT, ADDRESS being an "
                    "IPv4 address or an IPv6 address in brackets, and PORT a "
                    "number from 1 to 65535, or leave it unset for no metrics "
                    "endpoint"});
      EXPECT_FALSE(Shown(loaded.settings, "VELASMS_METRICS_LISTEN").usable);
    } else {
      EXPECT_TRUE(loaded.settings.errors.empty()) << c.value;
    }
    EXPECT_EQ(loaded.warnings, "");
  }
}

TEST(Settings, BodyLimitIsWholeBytesAboveZero) {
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
    const Loaded loaded = Load({{"VELASMS_PANEL_MAX_BYTES", c.value}});
    if (c.bytes > 0) {
      EXPECT_EQ(loaded.settings.panel.max_body_bytes, c.bytes) << c.value;
      EXPECT_EQ(loaded.warnings, "");
    } else {
      EXPECT_EQ(loaded.settings.panel.max_body_bytes, 16777216u) << c.value;
      EXPECT_EQ(loaded.warnings, "VELASMS_PANEL_MAX_BYTES '" +
                                     std::string(c.value) +
                                     "' is not a whole number of bytes from "
                                     "1 to 4294967296; using 16777216\n");
    }
  }
}

TEST(Settings, DescriptionCacheIsOffUnlessWholeSecondsAboveZero) {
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
    const Loaded loaded = c.value == nullptr
                              ? Load({})
                              : Load({{"VELASMS_WSDL_CACHE_SECONDS", c.value}});
    EXPECT_EQ(loaded.settings.panel.wsdl_cache_seconds.count(), c.seconds);
    EXPECT_EQ(loaded.warnings, c.warns ? "VELASMS_WSDL_CACHE_SECONDS '" +
                                             std::string(c.value) +
                                             "' is not a whole number of "
                                             "seconds from 0 to 2147483; "
                                             "using 0\n"
                                       : "");
  }
}

// -CHECK left out the proxy variables, which send every panel exchange
// elsewhere; shown now, without the password a proxy's address may hold.
TEST(Settings, ProxiesAreShownWithoutTheirPasswords) {
  const struct {
    const char* name;
    const char* value;
    const char* shown;
  } cases[] = {
      {"https_proxy", "http://proxy.example:3128", "http://proxy.example:3128"},
      {"HTTPS_PROXY", "http://ops:s3cret@proxy:3128",
       "http://ops:****@proxy:3128"},
      {"http_proxy", "ops:s3cret@proxy:3128", "ops:****@proxy:3128"},
      {"all_proxy", "socks5h://ops:se/cr@et@proxy", "socks5h://ops:****@proxy"},
      {"ALL_PROXY", "http://ops@proxy:3128", "http://ops@proxy:3128"},
      {"no_proxy", "localhost,.example", "localhost,.example"},
      {"NO_PROXY", "panel\r\nforged", "panel\\r\\nforged"},
      {"http_proxy", "http://proxy:3128/a:b@c", "http://proxy:****@c"},
  };
  for (const auto& c : cases) {
    const Loaded loaded = Load({{c.name, c.value}});
    const EffectiveSetting& shown = Shown(loaded.settings, c.name);
    EXPECT_EQ(shown.value, c.shown) << c.value;
    EXPECT_EQ(shown.source, SettingSource::kEnvironment) << c.value;
    EXPECT_TRUE(shown.usable) << c.value;
    EXPECT_EQ(loaded.warnings, "") << c.value;
    EXPECT_TRUE(loaded.settings.errors.empty()) << c.value;
  }
}

TEST(Settings, ExchangeLimitIsWholeExchangesFromOneTo65535) {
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
    const Loaded loaded =
        c.value == nullptr ? Load({})
                           : Load({{"VELASMS_PANEL_MAX_EXCHANGES", c.value}});
    EXPECT_EQ(loaded.settings.panel.max_exchanges, c.exchanges) << c.value;
    EXPECT_EQ(loaded.warnings, c.warns ? "VELASMS_PANEL_MAX_EXCHANGES '" +
                                             std::string(c.value) +
                                             "' is not a whole number of "
                                             "exchanges from 1 to 65535; "
                                             "using 1024\n"
                                       : "");
  }
}

// A mistyped name was ignored without a word.
TEST(Settings, EveryUnknownVelasmsVariableGetsOneWarning) {
  const char* environment[] = {"VELASMS_PANEL_HOTS=panel.example",
                               "VELASMS_PANEL_HOST=panel.example",
                               "VELASMS_UNIT_DIR=/tmp/units",
                               "VELASMS_SYSLOG_SOCKET=/tmp/log",
                               "VELASMS_PASSWORD=secret",
                               "PATH=/bin",
                               "velasms_panel_host=lower",
                               "VELASMS_=",
                               "VELASMS_X\n<3>Y=1",
                               "VELASMS_PANEL_TIMEOUT",
                               nullptr};
  std::ostringstream warnings;
  WarnUnknownSettings(environment, warnings);
  const std::string tail =
      " is not a setting of this service and is ignored (see VelaSMSService "
      "--help)\n";
  EXPECT_EQ(warnings.str(), "VELASMS_PANEL_HOTS" + tail + "VELASMS_" + tail +
                                "VELASMS_X\\n<3>Y" + tail);
}

}  // namespace
}  // namespace vela::app
