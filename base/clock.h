#pragma once

namespace vela {

// A moment of local civil time, as the log and the calendar read it.
struct LocalTime {
  int year;    // Gregorian, e.g. 2024
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..60
};

// The source of "now". Tests substitute a fixed or stepping clock.
// Implementations must be safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
};

// Always the one moment it was made with: one reading of another clock,
// held so that everything made from it agrees (and a test's fixed time).
class FixedClock final : public Clock {
 public:
  explicit FixedClock(LocalTime now) : now_(now) {}
  LocalTime Now() const override { return now_; }

 private:
  LocalTime now_;
};

// The system's local time (localtime_r; TZ applies). Lives for the process.
const Clock& SystemClock();

}  // namespace vela
