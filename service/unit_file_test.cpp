#include "service/unit_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "service/system_error.h"

namespace vela::service {
namespace {

TEST(UnitFile, WritesTheNotifyUnitWantedByMultiUser) {
  EXPECT_EQ(UnitFileText("HeronSMSService", "/opt/vela/VelaSMSService"),
            "[Unit]\n"
            "Description=HeronSMSService\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=/opt/vela/VelaSMSService\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(UnitFile, EscapesThePathForSystemd) {
  const struct {
    const char* path;
    const char* value;
  } cases[] = {
      {"/opt/vela/VelaSMSService", "/opt/vela/VelaSMSService"},
      {"/opt/my vela/VelaSMSService", "\"/opt/my vela/VelaSMSService\""},
      {"/opt/100%/VelaSMSService", "/opt/100%%/VelaSMSService"},
      {"/opt/$HOME/VelaSMSService", "/opt/$$HOME/VelaSMSService"},
      {"/opt/a b %i ${X}/V", "\"/opt/a b %%i $${X}/V\""},
      {"/opt/a\\nb/V", "/opt/a\\\\nb/V"},
      {"/opt/it's/V", "\"/opt/it's/V\""},
      {"/opt/\xD9\x88/V", "/opt/\xD9\x88/V"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExecStartValue(c.path), c.value) << c.path;
  }
}

TEST(UnitFile, RefusesPathsNoUnitCanName) {
  for (const char* path : {"/opt/a\"b/V", "/opt/a\tb/V", "/opt/a\nb/V",
                           "/opt/a\x7F"
                           "b/V",
                           "/opt/a\x01/V"}) {
    try {
      ExecStartValue(path);
      ADD_FAILURE() << "accepted " << path;
    } catch (const SystemError& e) {
      EXPECT_EQ(e.Code(), EINVAL);
      EXPECT_STREQ(e.what(), "System Error.  Code: 22.\r\nInvalid argument");
    }
  }
}

}  // namespace
}  // namespace vela::service
