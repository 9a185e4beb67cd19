#include "service/unit_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "service/system_error.h"

namespace vela::service {
namespace {

TEST(UnitFile, WritesTheConfinedWatchedNotifyUnitWantedByMultiUser) {
  EXPECT_EQ(UnitFileText("HeronSMSService", "/opt/velasms/bin/VelaSMSService"),
            "[Unit]\n"
            "Description=HeronSMSService\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStartPre=+/bin/mkdir -p -m 0750 /opt/velasms/bin/Log\n"
            "ExecStart=/opt/velasms/bin/VelaSMSService\n"
            "Restart=on-failure\n"
            "RestartSec=2\n"
            "RestartPreventExitStatus=1\n"
            "WatchdogSec=30\n"
            "EnvironmentFile=-/etc/default/velasms\n"
            "UMask=0027\n"
            "ProtectSystem=strict\n"
            "PrivateDevices=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectProc=invisible\n"
            "ProcSubset=pid\n"
            "NoNewPrivileges=yes\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "RemoveIPC=yes\n"
            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
            "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallFilter=~@privileged @resources\n"
            "SystemCallErrorNumber=EPERM\n"
            "ReadWritePaths=-/opt/velasms/bin/Log\n"
            "ProtectHome=yes\n"
            "PrivateTmp=yes\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

bool Holds(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

// Hiding the folder the executable sits in makes every start fail before
// the service runs.
TEST(UnitFile, KeepsTheExecutablesOwnFolderVisible) {
  const struct {
    const char* path;
    bool protect_home;
    bool private_tmp;
  } cases[] = {
      {"/opt/velasms/bin/VelaSMSService", true, true},
      {"/usr/local/bin/VelaSMSService", true, true},
      {"/home/ops/VelaSMSService", false, true},
      {"/root/VelaSMSService", false, true},
      {"/run/user/1000/vela/VelaSMSService", false, true},
      {"/tmp/vela/VelaSMSService", true, false},
      {"/var/tmp/VelaSMSService", true, false},
      // Only whole folder names count.
      {"/homes/VelaSMSService", true, true},
      {"/tmpfs/VelaSMSService", true, true},
      {"/opt/tmp/VelaSMSService", true, true},
  };
  for (const auto& c : cases) {
    const std::string text = UnitFileText("HeronSMSService", c.path);
    EXPECT_EQ(Holds(text, "ProtectHome=yes"), c.protect_home) << c.path;
    EXPECT_EQ(Holds(text, "PrivateTmp=yes"), c.private_tmp) << c.path;
    EXPECT_TRUE(Holds(text, "ProtectSystem=strict")) << c.path;
  }
}

// The Log folder is a command-line word in ExecStartPre= but a path-list
// word in ReadWritePaths=, which expands specifiers but no variables; there
// its "-" (a missing folder is no error) belongs inside the quotes.
TEST(UnitFile, NamesTheLogFolderInBothSyntaxes) {
  const struct {
    const char* path;
    const char* mkdir_word;
    const char* read_write_word;
  } cases[] = {
      {"/opt/vela/V", "/opt/vela/Log", "-/opt/vela/Log"},
      {"/opt/my vela/V", "\"/opt/my vela/Log\"", "\"-/opt/my vela/Log\""},
      {"/opt/100%/V", "/opt/100%%/Log", "-/opt/100%%/Log"},
      {"/opt/$HOME/V", "/opt/$$HOME/Log", "-/opt/$HOME/Log"},
  };
  for (const auto& c : cases) {
    const std::string text = UnitFileText("HeronSMSService", c.path);
    EXPECT_TRUE(Holds(
        text,
        std::string("ExecStartPre=+/bin/mkdir -p -m 0750 ") + c.mkdir_word))
        << text;
    EXPECT_TRUE(Holds(text, std::string("ReadWritePaths=") + c.read_write_word))
        << text;
  }
}

TEST(UnitFile, EscapesThePathForSystemd) {
  const struct {
    const char* path;
    const char* value;
  } cases[] = {
      {"/opt/vela/VelaSMSService", "/opt/vela/VelaSMSService"},
      {"/opt/my vela/VelaSMSService", "\"/opt/my vela/VelaSMSService\""},
      {"/opt/100%/VelaSMSService", "/opt/100%%/VelaSMSService"},
      // systemd expands no variables in the program's path: "$$" there
      // named a folder that does not exist.
      {"/opt/$HOME/VelaSMSService", "/opt/$HOME/VelaSMSService"},
      {"/opt/a b %i ${X}/V", "\"/opt/a b %%i ${X}/V\""},
      {"/opt/\xD9\x88/V", "/opt/\xD9\x88/V"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExecStartValue(c.path), c.value) << c.path;
  }
}

// systemd refuses a program's path with a backslash or a single quote
// ("contains special characters") however they are escaped, so the unit
// that named one never started.
TEST(UnitFile, RefusesPathsNoUnitCanName) {
  for (const char* path : {"/opt/a\"b/V", "/opt/a\tb/V", "/opt/a\nb/V",
                           "/opt/a\\b/V", "/opt/it's/V", "/opt/a\\nb/V",
                           // systemd ignores a line that is not UTF-8.
                           "/opt/a\xFF/V", "/opt/\xD9/V",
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
    EXPECT_THROW(UnitFileText("HeronSMSService", path), SystemError) << path;
  }
}

}  // namespace
}  // namespace vela::service
