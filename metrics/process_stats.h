#pragma once

#include <cstdint>
#include <string_view>

// The process's own figures, read from /proc.
namespace vela::metrics {

struct ProcessStats {
  uint64_t resident_bytes = 0;
  uint64_t open_fds = 0;
  double start_time_seconds = 0;  // Unix time
};

// This process's figures; a figure that cannot be read is 0. Any thread.
ProcessStats ReadProcessStats();

// The start of a process in Unix seconds from STAT (the text of
// /proc/<pid>/stat), the system's boot time BOOT_SECONDS (btime of
// /proc/stat) and the clock ticks per second; 0 when STAT cannot be read.
double StartTimeSeconds(std::string_view stat, uint64_t boot_seconds,
                        long ticks_per_second);

}  // namespace vela::metrics
