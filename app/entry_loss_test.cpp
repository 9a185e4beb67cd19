// The service on a Log folder whose disk fills up or turns read-only: each
// entry that cannot be written is counted as lost, a request whose entry is
// lost is still answered, and entries are written whole again once the disk
// takes them.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/untMain.h"
#include "base/exception.h"
#include "base/unique_fd.h"
#include "log/daily_log.h"
#include "testing/fake_log_folder.h"
#include "testing/relay_requests.h"
#include "testing/sockets.h"

namespace vela::app {
namespace {

class BusyPanelHandlers final : public relay::RequestHandler {
 public:
  uint16_t SendSMS(relay::ConnectionContext&, std::string_view,
                   std::string_view, std::string_view, std::string_view,
                   std::string_view) override {
    throw Exception("busy", 7);
  }
  int32_t GetDeliverState(relay::ConnectionContext&, uint16_t,
                          int32_t) override {
    throw Exception("busy", 7);
  }
};

// The day's file, whichever day it is: the folder holds only one.
std::string DayFileText(const std::string& log_folder) {
  for (const auto& entry : std::filesystem::directory_iterator(log_folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return {};
}

TEST(EntryLoss, UnwritableDiskCountsEachLostEntryAndStillAnswers) {
  const struct {
    const char* name;
    std::function<void(testing::FakeLogFolder&, bool)> make_unwritable;
  } cases[] = {
      {"full",
       [](testing::FakeLogFolder& disk, bool on) {
         disk.SetRoom(on ? std::optional<off_t>(0) : std::nullopt);
       }},
      {"room for part of an entry",
       [](testing::FakeLogFolder& disk, bool on) {
         disk.SetRoom(on ? std::optional<off_t>(9) : std::nullopt);
       }},
      {"read-only",
       [](testing::FakeLogFolder& disk, bool on) { disk.SetReadOnly(on); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = ::testing::TempDir() + "vela_entry_loss_" +
                               std::to_string(::getpid()) + "/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    testing::FakeLogFolder disk;
    BusyPanelHandlers handlers;
    THeronSMSService service(log::DailyLog(folder, SystemClock(), disk),
                             handlers);
    service.ADDLOG("Service Start", false, false);

    c.make_unwritable(disk, true);
    // A lifecycle step's entry fails the step; a request's entry does not
    // cost the client its reply.
    EXPECT_THROW(service.ADDLOG("Service Stop", false, false), EInOutError);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd client(fds[0]);
    UniqueFd server(fds[1]);
    relay::Connection connection(server.Get());
    ASSERT_TRUE(
        testing::SendAll(client.Get(), testing::DeliverStateRequest(1, 2) +
                                           testing::DeliverStateRequest(1, 3)));
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(service.IdTCPServer1Execute(connection));
      EXPECT_EQ(testing::ReadUpTo(client.Get(), 4), testing::ReplyBytes(-100));
    }
    EXPECT_EQ(service.Counters().LostLogEntries(), 3u);

    c.make_unwritable(disk, false);
    service.ADDLOG("Service Stop", false, false);
    EXPECT_EQ(service.Counters().LostLogEntries(), 3u);
    EXPECT_EQ(DayFileText(folder + "Log"), "Service Start\r\nService Stop\r\n");
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace vela::app
