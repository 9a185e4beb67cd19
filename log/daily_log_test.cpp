#include "log/daily_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "testing/fake_log_folder.h"

namespace vela::log {
namespace {

const std::string kDashes(64, '-');

class SettableClock final : public Clock {
 public:
  explicit SettableClock(LocalTime now) : now_(now) {}
  LocalTime Now() const override { return now_; }
  void Set(LocalTime now) { now_ = now; }  // only while no entry is written

 private:
  LocalTime now_;
};

// Gives TIMES one per read, then keeps giving the last.
class SequenceClock final : public Clock {
 public:
  explicit SequenceClock(std::vector<LocalTime> times)
      : times_(std::move(times)) {}
  LocalTime Now() const override {
    return times_[std::min(reads_++, times_.size() - 1)];
  }

 private:
  std::vector<LocalTime> times_;
  mutable std::atomic<size_t> reads_{0};
};

std::string MakeTempDir() {
  char path[] = "/tmp/vela-daily-log-XXXXXX";
  if (::mkdtemp(path) == nullptr) throw std::runtime_error("mkdtemp failed");
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

size_t OpenDescriptorCount() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// What one entry gives: "ok" or "code N: message".
std::string Outcome(const DailyLog& daily_log,
                    std::string_view msg = "Service Start") {
  try {
    daily_log.ADDLOG(msg, true, true);
    return "ok";
  } catch (const EInOutError& e) {
    return "code " + std::to_string(e.Code()) + ": " + e.what();
  }
}

// Runs BODY in a forked child and returns the text it reports.
std::string RunInChild(const std::function<std::string()>& body) {
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return "error: pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report_pipe[0]);
    std::string report;
    try {
      report = body();
    } catch (const std::exception& e) {
      report = std::string("error: ") + e.what();
    }
    const ssize_t written =
        ::write(report_pipe[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(report_pipe[1]);
  std::string report;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(report_pipe[0], buffer, sizeof buffer)) > 0) {
    report.append(buffer, static_cast<size_t>(got));
  }
  ::close(report_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  return report;
}

// "skip: ..." when the process lacks the privilege, "error: ..." otherwise.
std::string SetupFailure(const char* step) {
  const int error = errno;
  return std::string(error == EPERM ? "skip: " : "error: ") + step + ": " +
         std::strerror(error);
}

// In the child: a mount namespace of its own whose mounts do not propagate.
std::string EnterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) return SetupFailure("unshare(CLONE_NEWNS)");
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return SetupFailure("making mounts private");
  }
  return {};
}

bool NamespaceUnavailable(const std::string& report) {
  return report.rfind("skip: ", 0) == 0;
}

class DailyLogTest : public ::testing::Test {
 protected:
  ~DailyLogTest() override { std::filesystem::remove_all(dir_); }

  std::string LogPath(std::string_view name) const {
    return folder_ + "Log/" + std::string(name);
  }
  std::string TodaysFile() const { return LogPath("VelaSMS-1403-10-11.txt"); }
  void MakeLogFolder() const {
    std::filesystem::create_directory(folder_ + "Log");
  }

  // The report of BODY run in a child in a private mount namespace, or a
  // "skip: " report when the namespace cannot be made.
  std::string RunInMountNamespace(const std::function<std::string()>& body) {
    return RunInChild([&] {
      const std::string failure = EnterPrivateMountNamespace();
      return failure.empty() ? body() : failure;
    });
  }

  const std::string dir_ = MakeTempDir();
  const std::string folder_ = dir_ + "/";
  SettableClock clock_{{2024, 12, 31, 14, 5, 31}};  // 1403/10/11
  DailyLog log_{folder_, clock_};
};

TEST_F(DailyLogTest, NamesTheFileByTheShamsiDayUnpadded) {
  const struct {
    LocalTime now;
    const char* file;
    const char* line;
  } cases[] = {
      {{2024, 3, 24, 9, 5, 7},
       "VelaSMS-1403-1-5.txt",
       "Service Start at 1403/01/05 09:05:07"},
      {{2024, 12, 31, 23, 59, 59},
       "VelaSMS-1403-10-11.txt",
       "Service Start at 1403/10/11 23:59:59"},
      // The next day has a file of its own (no longer shared with the
      // day before).
      {{2025, 1, 1, 0, 0, 1},
       "VelaSMS-1403-10-12.txt",
       "Service Start at 1403/10/12 00:00:01"},
      {{2025, 3, 20, 12, 0, 0},
       "VelaSMS-1403-12-30.txt",
       "Service Start at 1403/12/30 12:00:00"},
      {{2026, 1, 1, 18, 30, 0},
       "VelaSMS-1404-10-11.txt",
       "Service Start at 1404/10/11 18:30:00"},
  };
  for (const auto& c : cases) {
    clock_.Set(c.now);
    ASSERT_EQ(Outcome(log_), "ok");
  }
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(folder_ + "Log"), {}),
      std::ssize(cases));
  for (const auto& c : cases) {
    EXPECT_EQ(ReadFile(LogPath(c.file)),
              std::string(c.line) + "\r\n" + kDashes + "\r\n")
        << c.file;
  }
}

TEST_F(DailyLogTest, CreatesTheFolderAndFilesForOwnerAndGroupOnly) {
  const auto mode = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  // Whatever the umask: neither a loose nor a tight one decides.
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    std::filesystem::remove_all(folder_ + "Log");
    const mode_t previous = ::umask(mask);
    const std::string outcome = Outcome(log_);
    ::umask(previous);
    ASSERT_EQ(outcome, "ok");
    EXPECT_EQ(mode(folder_ + "Log"), 0750u) << mask;
    EXPECT_EQ(mode(TodaysFile()), 0640u) << mask;
  }
  // An existing file keeps the mode its owner gave it.
  ::chmod(TodaysFile().c_str(), 0600);
  ASSERT_EQ(Outcome(log_), "ok");
  EXPECT_EQ(mode(TodaysFile()), 0600u);
}

// Root writes entries too (an -INSTALL run, a -CONSOLE run): a day file it
// creates in a folder of the service's account must stay appendable by that
// account; one that exists keeps its owner, and a folder of root's own
// keeps root's files.
TEST_F(DailyLogTest, ADayFileRootCreatesGoesToTheFolderOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files by others";
  const auto owner = [](const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return std::pair{info.st_uid, info.st_gid};
  };
  MakeLogFolder();
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  const std::pair<uid_t, gid_t> service{65534, 4};  // nobody, adm
  ASSERT_EQ(::chown((folder_ + "Log").c_str(), service.first, service.second),
            0);
  ASSERT_EQ(Outcome(log_), "ok");
  EXPECT_EQ(owner(TodaysFile()), service);
  const std::string report = RunInChild([&]() -> std::string {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      return SetupFailure("setuid");
    }
    return Outcome(log_);
  });
  EXPECT_EQ(report, "ok") << "the service's account appends to it";

  ASSERT_EQ(::chown(TodaysFile().c_str(), 0, 0), 0);
  ASSERT_EQ(Outcome(log_), "ok");
  EXPECT_EQ(owner(TodaysFile()), (std::pair<uid_t, gid_t>{0, 0}));

  ASSERT_EQ(::chown((folder_ + "Log").c_str(), 0, 0), 0);
  clock_.Set({2025, 1, 1, 0, 0, 1});  // a new day, a new file
  ASSERT_EQ(Outcome(log_), "ok");
  EXPECT_EQ(owner(LogPath("VelaSMS-1403-10-12.txt")),
            (std::pair<uid_t, gid_t>{0, 0}));
}

TEST_F(DailyLogTest, AppendsEachEntryExactly) {
  const struct {
    std::string_view msg;
    bool dt1;
    bool dt2;
    std::string bytes;
  } cases[] = {
      {"Service Start", true, true,
       "Service Start at 1403/10/11 14:05:31\r\n" + kDashes + "\r\n"},
      {"Service Stop", false, true, "Service Stop\r\n" + kDashes + "\r\n"},
      {"Service Execute", true, false,
       "Service Execute at 1403/10/11 14:05:31\r\n"},
      {"two\r\nlines", false, false, "two\r\nlines\r\n"},
      {"\xD8\xAE\xD8\xB7\xD8\xA7 0", false, false,
       "\xD8\xAE\xD8\xB7\xD8\xA7 0\r\n"},
      {"bad \xFF byte", false, false, "bad \xEF\xBF\xBD byte\r\n"},
      // One U+FFFD for the cut-short euro sign, not one per byte.
      {"cut \xE2\x82 short", false, false, "cut \xEF\xBF\xBD short\r\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    log_.ADDLOG(c.msg, c.dt1, c.dt2);
    expected += c.bytes;
    EXPECT_EQ(ReadFile(TodaysFile()), expected) << c.msg;
  }
}

// The day and the time came from three readings of the clock: an entry made
// as midnight passed went to the old day's file, stamped 00:00:00, 24 hours
// early. One reading gives both.
TEST_F(DailyLogTest, ReadsTheClockOnceForTheDayAndTheTime) {
  // 23:59:59.999 on the first reading, midnight on any later one.
  const SequenceClock clock(
      {{2024, 12, 31, 23, 59, 59}, {2025, 1, 1, 0, 0, 0}});
  const DailyLog daily_log(folder_, clock);
  daily_log.ADDLOG("Service Stop", true, true);
  daily_log.ADDLOG("Service Start", true, true);
  EXPECT_EQ(ReadFile(TodaysFile()),
            "Service Stop at 1403/10/11 23:59:59\r\n" + kDashes + "\r\n");
  EXPECT_EQ(ReadFile(LogPath("VelaSMS-1403-10-12.txt")),
            "Service Start at 1403/10/12 00:00:00\r\n" + kDashes + "\r\n");
}

// Opening for appending once cut the file at a Ctrl+Z byte in its last 128
// bytes, deleting what had been logged after it.
TEST_F(DailyLogTest, KeepsEverythingAfterACtrlZByte) {
  MakeLogFolder();
  const std::string old = "old entry\r\n\x1A kept\r\n" + std::string(200, 'x');
  WriteFile(TodaysFile(), old);
  log_.ADDLOG("Service Start", true, true);
  EXPECT_EQ(
      ReadFile(TodaysFile()),
      old + "Service Start at 1403/10/11 14:05:31\r\n" + kDashes + "\r\n");
}

TEST_F(DailyLogTest, FailsWithTheFileErrorCodes) {
  const std::string long_folder = folder_ + std::string(300, 'a') + "/";
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string folder;
    std::string outcome;
  } cases[] = {
      {"plain file named Log", [&] { WriteFile(folder_ + "Log", ""); }, folder_,
       "code 3: Invalid file name - " + TodaysFile()},
      {"folder name too long", [] {}, long_folder,
       "code 3: Invalid file name - " + long_folder +
           "Log/VelaSMS-1403-10-11.txt"},
      {"directory in the file's place",
       [&] { std::filesystem::create_directories(TodaysFile()); }, folder_,
       "code 21: I/O error 21"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder_ + "Log");
    c.setup();
    const DailyLog daily_log(c.folder, clock_);
    const size_t descriptors = OpenDescriptorCount();
    EXPECT_EQ(Outcome(daily_log), c.outcome) << c.name;
    EXPECT_EQ(Outcome(daily_log), c.outcome) << c.name << ", again";
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << c.name;
    if (std::filesystem::is_regular_file(folder_ + "Log")) {
      EXPECT_EQ(ReadFile(folder_ + "Log"), "") << c.name;
    }
  }
}

TEST_F(DailyLogTest, FailsOnAReadOnlyFileSystem) {
  const struct {
    const char* name;
    bool folder;
    bool file;
    std::string outcome;
  } cases[] = {
      {"existing file", true, true, "code 5: File access denied"},
      {"new file", true, false, "code 5: File access denied"},
      {"no Log folder", false, false,
       "code 3: Invalid file name - " + TodaysFile()},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder_ + "Log");
    if (c.folder) MakeLogFolder();
    if (c.file) WriteFile(TodaysFile(), "old\r\n");
    const std::string report = RunInMountNamespace([&]() -> std::string {
      if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, dir_.c_str(), nullptr,
                  MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return SetupFailure("read-only bind mount");
      }
      return Outcome(log_);
    });
    if (NamespaceUnavailable(report)) {
      GTEST_SKIP() << "cannot make a private mount namespace (needs root): "
                   << report;
    }
    EXPECT_EQ(report, c.outcome) << c.name;
    EXPECT_EQ(std::filesystem::exists(TodaysFile()), c.file) << c.name;
    if (c.file) {
      EXPECT_EQ(ReadFile(TodaysFile()), "old\r\n");
    }
  }
}

TEST_F(DailyLogTest, FailsWithoutWriteRights) {
  MakeLogFolder();
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  std::filesystem::permissions(folder_ + "Log", std::filesystem::perms(0555));
  const std::string report = RunInChild([&]() -> std::string {
    // Root passes every permission check; nobody does not.
    if (::geteuid() == 0 && ::setuid(65534) != 0) return SetupFailure("setuid");
    return Outcome(log_);
  });
  EXPECT_EQ(report, "code 5: File access denied");
  EXPECT_FALSE(std::filesystem::exists(TodaysFile()));
}

TEST_F(DailyLogTest, FailsOnAFullDisk) {
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=16k") != 0) {
      return SetupFailure("mounting a tmpfs");
    }
    const size_t descriptors = OpenDescriptorCount();
    const std::string outcome = Outcome(log_, std::string(64 * 1024, 'x'));
    return OpenDescriptorCount() == descriptors ? outcome
                                                : outcome + ", file left open";
  });
  if (NamespaceUnavailable(report)) {
    GTEST_SKIP() << "cannot make a private mount namespace (needs root): "
                 << report;
  }
  EXPECT_EQ(report, "code 112: I/O error 112");
}

// A full disk cut one entry inside its separator line and glued the next
// entry onto it: an entry is written whole or not at all.
TEST_F(DailyLogTest, FullDiskLeavesOnlyWholeEntries) {
  const std::string entry_text(1000, 'e');
  const std::string entry =
      entry_text + " at 1403/10/11 14:05:31\r\n" + kDashes + "\r\n";
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=16k") != 0) {
      return SetupFailure("mounting a tmpfs");
    }
    std::string outcome;
    int written = 0;
    while ((outcome = Outcome(log_, entry_text)) == "ok") ++written;
    const std::string bytes = ReadFile(TodaysFile());
    const std::string whole = [&] {
      std::string all;
      for (int i = 0; i < written; ++i) all += entry;
      return all;
    }();
    // Another attempt on the full disk leaves the file as it was.
    const std::string again = Outcome(log_, entry_text);
    if (ReadFile(TodaysFile()) != bytes) return "changed by a failed entry";
    return outcome + "; " + again + "; " +
           (written > 0 && bytes == whole
                ? "whole entries"
                : std::to_string(bytes.size()) + " bytes after " +
                      std::to_string(written));
  });
  if (NamespaceUnavailable(report)) {
    GTEST_SKIP() << "cannot make a private mount namespace (needs root): "
                 << report;
  }
  EXPECT_EQ(report,
            "code 112: I/O error 112; code 112: I/O error 112; whole entries");
}

// The event log names what the log's own message leaves out.
TEST_F(DailyLogTest, FailureNamesThePathAndTheSystemsText) {
  WriteFile(folder_ + "Log", "");
  try {
    log_.ADDLOG("Service Start", true, true);
    FAIL() << "no failure";
  } catch (const ELogWriteError& e) {
    EXPECT_EQ(e.Code(), 3);
    EXPECT_EQ(e.Path(), TodaysFile());
    EXPECT_EQ(e.Detail(), "Not a directory: " + TodaysFile());
  }
}

TEST_F(DailyLogTest, FailsWhenNoDescriptorIsLeft) {
  const std::string report = RunInChild([&]() -> std::string {
    // An entry and a failure while descriptors remain: the sanitizers' first
    // checks of these calls need descriptors of their own.
    WriteFile(folder_ + "blocked", "");
    const DailyLog blocked(folder_ + "blocked/", clock_);
    std::string outcomes = Outcome(log_) + ", " + Outcome(blocked).substr(0, 6);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      return SetupFailure("setrlimit");
    while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
    if (errno != EMFILE) return SetupFailure("filling the descriptor table");
    return outcomes + ", " + Outcome(log_);
  });
  EXPECT_EQ(report, "ok, code 3, code 4: Too many open files");
}

TEST_F(DailyLogTest, FailsWhileAnotherProcessHoldsTheFile) {
  MakeLogFolder();
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd =
        ::open(TodaysFile().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) {
      const ssize_t sent = ::write(ready[1], "L", 1);
      char byte = 0;
      // Holds the lock until the parent closes its end.
      const ssize_t got = ::read(release[0], &byte, 1);
      ::_exit(sent == 1 && got == 0 ? 0 : 1);
    }
    ::_exit(2);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not lock";
  const size_t descriptors = OpenDescriptorCount();
  EXPECT_EQ(Outcome(log_), "code 32: I/O error 32");
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(ReadFile(TodaysFile()), "");
  ::close(release[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Outcome(log_), "ok");
}

TEST_F(DailyLogTest, KeepsEveryEntryOfManyThreadsWhole) {
  constexpr int kThreads = 64;
  constexpr int kEntries = 20;
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int e = 0; e < kEntries; ++e) {
        if (Outcome(log_, "thread " + std::to_string(t) + " entry " +
                              std::to_string(e)) != "ok") {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  std::istringstream lines(ReadFile(TodaysFile()));
  std::set<std::string> messages;
  std::string line;
  std::string separator;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(std::getline(lines, separator)) << "cut after " << line;
    EXPECT_EQ(separator, kDashes + "\r");
    const std::string stamp = " at 1403/10/11 14:05:31\r";
    ASSERT_GT(line.size(), stamp.size());
    EXPECT_EQ(line.substr(line.size() - stamp.size()), stamp) << line;
    EXPECT_TRUE(
        messages.insert(line.substr(0, line.size() - stamp.size())).second)
        << "repeated " << line;
  }
  EXPECT_EQ(messages.size(), size_t{kThreads * kEntries});
}

// The same log on a disk that fills up, turns read-only or fails a call of
// its own, as a mount would make it but without root.
class DailyLogOnFakeDiskTest : public DailyLogTest {
 protected:
  using Call = testing::FakeLogFolder::Call;

  // "ok", or the code, the message and the system's text of the failure.
  std::string Written(std::string_view msg = "Service Start") {
    try {
      faked_.ADDLOG(msg, true, true);
      return "ok";
    } catch (const ELogWriteError& e) {
      return "code " + std::to_string(e.Code()) + ": " + e.what() + " (" +
             e.SystemText() + ")";
    }
  }

  static std::string Entry(std::string_view msg) {
    return std::string(msg) + " at 1403/10/11 14:05:31\r\n" + kDashes + "\r\n";
  }

  testing::FakeLogFolder disk_;
  DailyLog faked_{folder_, clock_, disk_};
};

// A write that the full disk took only in part left the start of the entry
// in the file, for the next one to be glued onto.
TEST_F(DailyLogOnFakeDiskTest, FullDiskCutsTheFileBackToWhereTheEntryBegan) {
  const std::string entry = Entry("Service Start");
  const struct {
    const char* name;
    off_t room;
    std::string outcome;
  } cases[] = {
      {"no room", 0, "code 112: I/O error 112 (No space left on device)"},
      {"room for a few bytes", 5,
       "code 112: I/O error 112 (No space left on device)"},
      {"room for all but the last byte", off_t(entry.size() - 1),
       "code 112: I/O error 112 (No space left on device)"},
      {"room for the entry exactly", off_t(entry.size()), "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_ + "Log");
    disk_.SetRoom(std::nullopt);
    ASSERT_EQ(Written("old"), "ok");
    disk_.SetRoom(c.room);
    const size_t descriptors = OpenDescriptorCount();
    EXPECT_EQ(Written(), c.outcome);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    const bool written = c.outcome == "ok";
    EXPECT_EQ(ReadFile(TodaysFile()), Entry("old") + (written ? entry : ""));
    // The room given back, the next entry follows whole.
    disk_.SetRoom(std::nullopt);
    ASSERT_EQ(Written("next"), "ok");
    EXPECT_EQ(ReadFile(TodaysFile()),
              Entry("old") + (written ? entry : "") + Entry("next"));
  }
}

// A disk that fills up entry by entry: each entry is either in the file
// whole or lost with a failure its caller can count.
TEST_F(DailyLogOnFakeDiskTest, FillingDiskLosesWholeEntriesOnly) {
  const std::string entry = Entry("entry");
  disk_.SetRoom(off_t(entry.size() * 5 / 2));
  std::string outcomes;
  for (int i = 0; i < 5; ++i) {
    outcomes += Written("entry") == "ok" ? 'w' : 'l';
  }
  EXPECT_EQ(outcomes, "wwlll");
  EXPECT_EQ(ReadFile(TodaysFile()), entry + entry);
}

TEST_F(DailyLogOnFakeDiskTest, ReadOnlyDiskRefusesWithTheSystemsText) {
  const struct {
    const char* name;
    bool folder;
    bool file;
    std::string outcome;
  } cases[] = {
      {"existing file", true, true,
       "code 5: File access denied (Read-only file system)"},
      {"new file", true, false,
       "code 5: File access denied (Read-only file system)"},
      {"no Log folder", false, false,
       "code 3: Invalid file name - " + TodaysFile() +
           " (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_ + "Log");
    if (c.folder) MakeLogFolder();
    if (c.file) WriteFile(TodaysFile(), "old\r\n");
    disk_.SetReadOnly(true);
    const size_t descriptors = OpenDescriptorCount();
    EXPECT_EQ(Written(), c.outcome);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(std::filesystem::exists(folder_ + "Log"), c.folder);
    EXPECT_EQ(std::filesystem::exists(TodaysFile()), c.file);
    if (c.file) {
      EXPECT_EQ(ReadFile(TodaysFile()), "old\r\n");
    }
    disk_.SetReadOnly(false);
    EXPECT_EQ(Written(), "ok") << "writable again";
  }
}

// Whichever call fails, the failure names the system's text, no descriptor
// stays open and no part of the entry stays in the file.
TEST_F(DailyLogOnFakeDiskTest, EachFailingCallIsReportedAndLeavesNoTrace) {
  const struct {
    Call call;
    int error;
    std::string outcome;
    bool written;  // the entry reached the file before the failure
  } cases[] = {
      {Call::kOpenToAppend, EMFILE,
       "code 4: Too many open files (Too many open files)", false},
      {Call::kOpenToAppend, EACCES,
       "code 5: File access denied (Permission denied)", false},
      {Call::kTryLock, EWOULDBLOCK,
       "code 32: I/O error 32 (Resource temporarily unavailable)", false},
      {Call::kSize, EIO, "code 5: I/O error 5 (Input/output error)", false},
      {Call::kWrite, EDQUOT, "code 112: I/O error 112 (Disk quota exceeded)",
       false},
      {Call::kWrite, EFBIG, "code 27: I/O error 27 (File too large)", false},
      // Data the file system could not keep shows only when it is closed.
      {Call::kClose, EIO, "code 5: I/O error 5 (Input/output error)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    std::filesystem::remove_all(folder_ + "Log");
    ASSERT_EQ(Written("old"), "ok");
    disk_.Fail(c.call, c.error);
    const size_t descriptors = OpenDescriptorCount();
    EXPECT_EQ(Written(), c.outcome);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ReadFile(TodaysFile()),
              Entry("old") + (c.written ? Entry("Service Start") : ""));
    disk_.Fail(c.call, 0);
  }
}

// Another process made the day's file between our look and our creating it:
// the entry goes to that file, after what it holds.
TEST_F(DailyLogOnFakeDiskTest, AppendsToADayFileMadeMeanwhile) {
  MakeLogFolder();
  WriteFile(TodaysFile(), "theirs\r\n");
  disk_.Fail(Call::kOpenToAppend, ENOENT, 1);
  EXPECT_EQ(Written(), "ok");
  EXPECT_EQ(ReadFile(TodaysFile()), "theirs\r\n" + Entry("Service Start"));
}

// A failed cut is no reason to report anything but the write's failure.
TEST_F(DailyLogOnFakeDiskTest, FailedCutStillReportsTheFullDisk) {
  ASSERT_EQ(Written("old"), "ok");
  disk_.SetRoom(3);
  disk_.Fail(Call::kTruncate, EIO);
  EXPECT_EQ(Written(), "code 112: I/O error 112 (No space left on device)");
  EXPECT_EQ(ReadFile(TodaysFile()), Entry("old") + "Ser");
}

}  // namespace
}  // namespace vela::log
