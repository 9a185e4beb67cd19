#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"

namespace vela::calendar {

// One Solar Hijri day with its weekday; a plain value copied whole.
struct TQenShamsiDateR {
  int16_t Year;
  uint8_t Month;      // 1 Farvardin .. 12 Esfand
  uint8_t Day;        // 1..31
  uint8_t DayOfWeek;  // 0 Saturday, 1 Sunday, .. 6 Friday
};

// One calendar day held both as a Gregorian date text and as the official
// Solar Hijri date, with its weekday and the Persian names of weekday and
// month (UTF-8). The conversion is the calendar's own arithmetic (its 33-year
// leap cycle); no calendar of the system is consulted and instances share no
// state. Gregorian days are proleptic, 0001-01-01 to 9999-12-31.
//
// An instance is used by one thread at a time; separate instances may run on
// any threads. Every change of the date goes through SetEDate, which raises
// OnDateChange after each accepted write.
class TQenShamsiDate {
 public:
  using DateChangeHandler = std::function<void(TQenShamsiDate& sender)>;

  // Holds today's date by CLOCK, which must outlive the instance. A clock
  // that names no valid day leaves the date at 0001/01/01.
  explicit TQenShamsiDate(const Clock& clock = SystemClock());

  // Sets today's date (raising OnDateChange) and returns ShamsiDate().
  std::string ToDay();

  // The Gregorian date text last accepted, as written ("2024/03/20").
  const std::string& EDate() const { return e_date_; }

  // The Gregorian-date write. Characters 1-4, 6-7 and 9-10 (UTF-16 units,
  // as far as the text reaches) are year, month and day by the integer rule
  // of base/integer_text.h. Throws EConvertError "'PIECE' is not a valid
  // integer value" for a piece that is no integer. A text whose numbers name
  // no Gregorian day is ignored silently. A text that names a day but is not
  // "yyyy/mm/dd" (or "yyyy/mm/d") in plain digits throws EConvertError
  // "'TEXT' is not a valid date". Nothing changes when it throws or ignores.
  void SetEDate(std::string_view text);

  // Moves the date by NUMBER Gregorian days; a result outside the Gregorian
  // range is ignored.
  void Plus(int32_t number);

  // Whether Shamsi YEAR has 366 days (Esfand 30) in the official calendar.
  static bool YearIsKabise(uint16_t year);

  // True when S_DATE has ten characters and reads as an existing Shamsi day:
  // the year is the text before the first "/", the month the two characters
  // after it, the day the two characters from the fourth after it (so
  // "14/03/1403" is year 14, month 3, day 14). Throws EConvertError "'PIECE'
  // is not a valid integer value" when a piece of a ten-character text is no
  // integer (also when the text has no "/" or starts with one).
  static bool isValidShamsiDate(std::string_view s_date);

  // Sets the date to the Shamsi day S_DATE names: OnDateChange is raised for
  // today and then for that day. Does nothing for a text isValidShamsiDate
  // refuses or a day outside the Gregorian range; throws as it does.
  void SetShamshiDate(std::string_view s_date);

  // "1403/01/05": the year (one "0" before it when below 10), the month and
  // the day in two digits.
  const std::string& ShamsiDate() const { return s_date_; }

  // The number of days from END_DATE to START_DATE, read as isValidShamsiDate
  // reads them (throws as it does). Texts that are no existing day count by
  // the month lengths all the same; a text that is not ten characters long
  // counts as 1 Farvardin of year -1. Always returns.
  static int32_t DiferenceDate(std::string_view start_date,
                               std::string_view end_date);

  TQenShamsiDateR LoadDateToRecord() const { return dat_; }
  void Show() const {}  // does nothing

  int SYear() const { return dat_.Year; }
  int SMonth() const { return dat_.Month; }
  int SDay() const { return dat_.Day; }
  int SDayOfWeek() const { return dat_.DayOfWeek; }
  const std::string& SDayName() const { return day_name_; }
  const std::string& SMonthName() const { return month_name_; }
  bool IsKabise() const { return is_kabise_; }  // of SYear()

  const DateChangeHandler& OnDateChange() const { return on_date_change_; }
  void SetOnDateChange(DateChangeHandler handler) {
    on_date_change_ = std::move(handler);
  }

 private:
  void Assign(int64_t day_number, std::string e_date);

  const Clock& clock_;
  int64_t day_number_ = 0;  // Julian day number of the day held
  TQenShamsiDateR dat_{};
  std::string day_name_;
  std::string month_name_;
  std::string s_date_;
  std::string e_date_;
  bool is_kabise_ = false;
  DateChangeHandler on_date_change_;
};

}  // namespace vela::calendar
