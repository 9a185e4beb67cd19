// log_load: THREADS threads append ENTRIES failure entries each to one daily
// log at once, then every file is read back and each entry checked whole:
// its message line, its date and time, and its separator line, each entry
// exactly once. Prints one line of results.
//
//   log_load [--threads 64] [--entries 200]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/log_entry.h"
#include "log/daily_log.h"

namespace {

struct Check {
  long whole = 0;
  long broken = 0;      // lines that belong to no whole entry
  long duplicates = 0;  // entries seen more than once
};

// Reads every file of FOLDER/Log and checks its entries against EXPECTED.
Check CheckEntries(const std::string& folder,
                   const std::set<std::string>& expected) {
  static const std::regex kStamp(
      R"((.*) at \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
  const std::string separator(64, '-');
  Check check;
  std::set<std::string> seen;
  for (const auto& file : std::filesystem::directory_iterator(folder + "Log")) {
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    std::vector<std::string_view> lines;
    std::string_view rest = content;
    while (!rest.empty()) {
      const size_t end = rest.find("\r\n");
      if (end == std::string_view::npos) {
        lines.push_back(rest);  // no line end: cut short
        ++check.broken;
        break;
      }
      lines.push_back(rest.substr(0, end));
      rest.remove_prefix(end + 2);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      std::match_results<std::string_view::const_iterator> match;
      const bool stamped =
          std::regex_match(lines[i].begin(), lines[i].end(), match, kStamp);
      if (stamped && i + 1 < lines.size() && lines[i + 1] == separator &&
          expected.count(match[1].str()) != 0) {
        if (!seen.insert(match[1].str()).second) ++check.duplicates;
        ++check.whole;
        ++i;
      } else {
        ++check.broken;
      }
    }
  }
  return check;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 64;
  long entries = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--threads") threads = std::atoi(argv[i + 1]);
    if (name == "--entries") entries = std::atol(argv[i + 1]);
  }
  char pattern[] = "/tmp/vela_log_load.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("log_load: mkdtemp");
    return 1;
  }
  const std::string folder = std::string(pattern) + "/";
  const vela::log::DailyLog log(folder);
  std::set<std::string> expected;
  for (int t = 0; t < threads; ++t) {
    for (long s = 0; s < entries; ++s) {
      expected.insert(vela::bench::FailureEntry(t, s));
    }
  }
  std::latch ready(threads + 1);
  std::vector<std::thread> workers;
  long failures = 0;
  std::vector<long> failed(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.arrive_and_wait();
      for (long s = 0; s < entries; ++s) {
        try {
          log.ADDLOG(vela::bench::FailureEntry(t, s), true, true);
        } catch (const std::exception&) {
          ++failed[t];
        }
      }
    });
  }
  ready.arrive_and_wait();
  const auto start = std::chrono::steady_clock::now();
  for (std::thread& w : workers) w.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  for (long f : failed) failures += f;
  const Check check = CheckEntries(folder, expected);
  std::filesystem::remove_all(folder);
  const long total = threads * entries;
  std::printf(
      "log threads=%d entries=%ld seconds=%.3f entries_per_s=%.0f whole=%ld "
      "broken=%ld duplicates=%ld failed=%ld\n",
      threads, total, seconds, total / seconds, check.whole, check.broken,
      check.duplicates, failures);
  return check.whole == total && check.broken == 0 && failures == 0 ? 0 : 1;
}
