// The Solar Hijri date texts: a Gregorian date write, a Shamsi date write,
// day arithmetic and the day difference must agree with each other for
// every text that they accept, and refuse the rest only with EConvertError.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "base/exception.h"
#include "calendar/qen_shamsi_date.h"

namespace {

using vela::calendar::TQenShamsiDate;

class FixedClock : public vela::Clock {
 public:
  vela::LocalTime Now() const override { return {2024, 3, 20, 12, 0, 0}; }
};

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// The same day by every reading a caller can make.
bool SameDay(const TQenShamsiDate& a, const TQenShamsiDate& b) {
  return a.ShamsiDate() == b.ShamsiDate() && a.SDayOfWeek() == b.SDayOfWeek() &&
         a.SDayName() == b.SDayName() && a.SMonthName() == b.SMonthName();
}

// A day that the ten-character Shamsi text can name: years 1000 and on
// (years before 1 get a "0" before their minus sign).
bool HasTenCharacterText(const TQenShamsiDate& date) {
  return date.SYear() >= 1000;
}

// Whatever SetEDate accepts reads back as the same day through its Shamsi
// text.
void CheckGregorianWrite(const std::string& text, const vela::Clock& clock) {
  TQenShamsiDate date(clock);
  try {
    date.SetEDate(text);
  } catch (const vela::EConvertError&) {
    return;
  }
  if (date.EDate() != text || !HasTenCharacterText(date)) return;
  Require(TQenShamsiDate::isValidShamsiDate(date.ShamsiDate()),
          "own Shamsi text refused");
  TQenShamsiDate again(clock);
  again.SetShamshiDate(date.ShamsiDate());
  Require(SameDay(date, again), "Shamsi text names another day");
}

// A Shamsi write that takes effect lands on the day its text names.
void CheckShamsiWrite(const std::string& text, const vela::Clock& clock) {
  TQenShamsiDate date(clock);
  int changes = 0;
  date.SetOnDateChange([&](TQenShamsiDate&) { ++changes; });
  bool valid = false;
  try {
    valid = TQenShamsiDate::isValidShamsiDate(text);
    date.SetShamshiDate(text);
  } catch (const vela::EConvertError&) {
    Require(changes == 0, "date changed by a refused text");
    return;
  }
  if (!valid) Require(changes == 0, "invalid text changed the date");
  if (changes == 0 || !HasTenCharacterText(date)) return;
  Require(TQenShamsiDate::DiferenceDate(text, date.ShamsiDate()) == 0,
          "set day differs from the text");
}

// Moving N days and back returns to the start; the weekday and the
// difference follow the move.
void CheckPlus(int32_t number, const vela::Clock& clock) {
  TQenShamsiDate start(clock);
  TQenShamsiDate moved(clock);
  moved.Plus(number);
  if (moved.EDate() == start.EDate()) return;  // outside the range
  const int64_t weekday = (int64_t{start.SDayOfWeek()} + number) % 7;
  Require(moved.SDayOfWeek() == (weekday + 7) % 7, "weekday after a move");
  if (HasTenCharacterText(moved)) {
    Require(TQenShamsiDate::DiferenceDate(moved.ShamsiDate(),
                                          start.ShamsiDate()) == number,
            "difference of a move");
  }
  moved.Plus(-number);
  Require(SameDay(moved, start), "move and back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FixedClock clock;
  FuzzedDataProvider input(data, size);
  const int32_t number = input.ConsumeIntegral<int32_t>();
  const std::string first = input.ConsumeRandomLengthString(64);
  const std::string second = input.ConsumeRemainingBytesAsString();
  CheckGregorianWrite(first, clock);
  CheckShamsiWrite(second, clock);
  CheckPlus(number, clock);
  try {
    TQenShamsiDate::DiferenceDate(first, second);
  } catch (const vela::EConvertError&) {
  }
  return 0;
}
