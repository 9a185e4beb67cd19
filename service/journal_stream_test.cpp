/*
 * Checks the stream recognition against a temporary file's real device and inode, and the line
 * prefixes against a string buffer.
 */
#include "service/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <sstream>
#include <string>

namespace vela::service {
namespace {

TEST(JournalStream, OnlyTheDeviceAndInodeOfTheDescriptorCount) {
  const std::string path =
      ::testing::TempDir() + "/journal-" + std::to_string(getpid());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  const std::string device = std::to_string(status.st_dev);
  const std::string inode = std::to_string(status.st_ino);
  // Starting from the one matching value, the others change the inode, change the device, add a
  // trailing letter, drop the colon, drop the device or leave nothing.
  const struct {
    std::string value;
    bool journal;
  } cases[] = {
      {device + ":" + inode, true},
      {device + ":" + std::to_string(status.st_ino + 1), false},
      {std::to_string(status.st_dev + 1) + ":" + inode, false},
      {device + ":" + inode + "x", false},
      {device + inode, false},
      {":" + inode, false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsJournalStream(c.value.c_str(), fd), c.journal) << c.value;
  }
  EXPECT_FALSE(IsJournalStream(nullptr, fd));
  // The value is well formed here, so it is the failing fstat on descriptor -1 that gives false.
  EXPECT_FALSE(IsJournalStream((device + ":" + inode).c_str(), -1));
  ::close(fd);
  ::unlink(path.c_str());
}

TEST(JournalStream, PrefixesEveryLineAndWithoutAPrefixChangesNothing) {
  // The text is split in the middle of a line: after the flush, " part" continues "second" and
  // must get no prefix, while the empty line in the rest gets its own.
  const std::string text = "first line\nsecond";
  const std::string rest = " part\n\nlast\n";
  const struct {
    std::string_view prefix;
    std::string expected;
  } cases[] = {
      {"", text + rest},
      {kWarningPrefix, "<4>first line\n<4>second part\n<4>\n<4>last\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream inner;
    LinePrefixBuffer buffer(*inner.rdbuf(), c.prefix);
    std::ostream out(&buffer);
    out << text << std::flush;
    out << rest;
    EXPECT_EQ(inner.str(), c.expected) << c.prefix;
  }
}

}  // namespace
}  // namespace vela::service
