/*
 * Converts between Gregorian and Solar Hijri dates by way of a Julian day number, the count both
 * calendars share. ToDay, Plus and SetShamshiDate turn their goal into a Gregorian text and end in
 * SetEDate, which checks it and calls Assign; Assign derives the Shamsi date, the names and the
 * leap flag, then raises the handler. Shamsi texts are read by StrToShamsiRecord, which does not
 * judge whether the day exists; isValidShamsiDate does that.
 */
#include "calendar/qen_shamsi_date.h"

#include <array>
#include <cstdio>

#include "base/exception.h"
#include "base/integer_text.h"
#include "base/utf.h"

namespace vela::calendar {
namespace {

// Julian day number of 1 Farvardin 1 (21 March 622, proleptic Gregorian).
constexpr int64_t kShamsiEpoch = 1948320;
// Julian day number of 1 January 1970.
constexpr int64_t kUnixEpochDay = 2440588;

// Indexed by DayOfWeek, so Saturday stands first, in step with the weekday formula in
// DayNumberToShamsi.
constexpr std::array<const char*, 7> kDayNames = {
    "شنبه", "یکشنبه", "دو شنبه", "سه شنبه", "چهار شنبه", "پنج شنبه", "جمعه"};

constexpr std::array<const char*, 12> kMonthNames = {
    "فروردین", "اردیبهشت", "خرداد", "تیر", "مرداد", "شهریور",
    "مهر",     "آبان",     "آذر",   "دی",  "بهمن",  "اسفند"};

// Rounds down where C++ division rounds toward zero, so that days and years before an epoch fall
// in the right cycle: FloorDiv(-1, 33) is -1, while -1 / 33 is 0.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Stays in 0..B-1 for a positive B even when A is negative: FloorMod(-1, 7) is 6.
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

bool IsGregorianLeap(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int GregorianMonthLength(int64_t year, int64_t month) {
  static constexpr std::array<int, 12> kLengths = {31, 28, 31, 30, 31, 30,
                                                   31, 31, 30, 31, 30, 31};
  return kLengths[month - 1] + (month == 2 && IsGregorianLeap(year) ? 1 : 0);
}

bool IsGregorianDay(int64_t year, int64_t month, int64_t day) {
  // The month is tested before the day because GregorianMonthLength uses it as an array index.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= GregorianMonthLength(year, month);
}

// Days from 1 March of year 0 counted in 400-year eras of 146097 days.
constexpr int64_t GregorianToDayNumber(int64_t year, int64_t month,
                                       int64_t day) {
  // The counted year starts in March, so January and February belong to the year before and a leap
  // day falls at the very end.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(year, 400);
  const int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  const int64_t day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 days lie between 1 March of year 0 and 1 January 1970. For 2024/03/20 the era is 5 and
  // the day of the era 8785, so the result is 730485 + 8785 - 719468 + 2440588 = 2460390.
  return era * 146097 + day_of_era - 719468 + kUnixEpochDay;
}

struct GregorianDay {
  int64_t year;
  int month;
  int day;
};

GregorianDay DayNumberToGregorian(int64_t day_number) {
  const int64_t z = day_number - kUnixEpochDay + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t day_of_era = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era this is 146096 - 100
  // + 4 - 1 = 145999, which gives year 399; without the last term it would give 400.
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 +
                               day_of_era / 36524 - day_of_era / 146096) /
                              365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula above: day 30 gives 152 / 153 = 0 (March), day 31 gives 157 / 153 =
  // 1 (April).
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int day =
      static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3
                                                        : shifted_month - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr int64_t kFirstGregorianDay = GregorianToDayNumber(1, 1, 1);
constexpr int64_t kLastGregorianDay = GregorianToDayNumber(9999, 12, 31);

// The 33-year cycle: eight leap years per cycle, placed where
// (8 * year + 29) mod 33 < 8 (1399, 1403, 1408, ...).
bool IsShamsiLeap(int64_t year) { return FloorMod(8 * year + 29, 33) < 8; }

// Day number of 1 Farvardin. The FloorDiv term grows by one from YEAR to YEAR + 1 exactly when
// IsShamsiLeap(YEAR) holds, so the two formulas must change together. For 1403 it is 1948320 +
// 511730 + 340 = 2460390, the day 2024/03/20.
int64_t FarvardinOne(int64_t year) {
  return kShamsiEpoch + 365 * (year - 1) + FloorDiv(8 * year + 21, 33);
}

// Day of the year of (MONTH, DAY), 1 Farvardin being 1. Months past their
// length and month numbers outside 1..12 continue the same rule, so that any
// record has a day number.
int64_t DayOfShamsiYear(int64_t month, int64_t day) {
  return month <= 6 ? (month - 1) * 31 + day : 186 + (month - 7) * 30 + day;
}

int64_t ShamsiToDayNumber(int64_t year, int64_t month, int64_t day) {
  return FarvardinOne(year) + DayOfShamsiYear(month, day) - 1;
}

// The estimate divides by 12053 / 33, the mean year length, as 33 years hold 33 * 365 + 8 = 12053
// days.
TQenShamsiDateR DayNumberToShamsi(int64_t day_number) {
  // The estimate is exact or one year off; the checks below settle it.
  int64_t year = FloorDiv(33 * (day_number - kShamsiEpoch) + 3, 12053) + 1;
  while (FarvardinOne(year) > day_number) --year;
  while (FarvardinOne(year + 1) <= day_number) ++year;
  int64_t index = day_number - FarvardinOne(year);
  int64_t month = 0;
  // The first six months have 31 days each, 186 together; the index counts from 0.
  if (index < 186) {
    month = index / 31 + 1;
    index %= 31;
  } else {
    // The month needs the whole index, so it is taken before the index is reduced. The last day of
    // a leap year, index 365, gives month 179 / 30 + 7 = 12 and day 179 % 30 + 1 = 30.
    month = (index - 186) / 30 + 7;
    index = (index - 186) % 30;
  }
  return {static_cast<int16_t>(year), static_cast<uint8_t>(month),
          static_cast<uint8_t>(index + 1),
          static_cast<uint8_t>(FloorMod(day_number + 2, 7))};
}

// Pads the year to four digits because SetEDate reads the pieces at fixed positions.
std::string GregorianText(const GregorianDay& day) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d", static_cast<int>(day.year),
                day.month, day.day);
  return text;
}

std::string ShamsiRecordToStr(const TQenShamsiDateR& record) {
  char text[40];
  std::snprintf(text, sizeof text, "%s%d/%02d/%02d",
                record.Year < 10 ? "0" : "", record.Year, record.Month,
                record.Day);
  return text;
}

// The characters FROM (0-based) to FROM + COUNT - 1 as far as UNITS reach.
std::string Piece(std::u16string_view units, size_t from, size_t count) {
  // substr throws when its start lies past the end, so a short text yields an empty piece here
  // instead.
  if (from >= units.size()) return {};
  return Utf16ToUtf8(units.substr(from, count));
}

int64_t PieceValue(std::u16string_view units, size_t from, size_t count) {
  return ParseInteger(Piece(units, from, count), INT32_MIN, INT32_MAX);
}

bool IsDigits(std::u16string_view units) {
  for (const char16_t unit : units) {
    if (unit < u'0' || unit > u'9') return false;
  }
  return !units.empty();
}

// The form in which a Gregorian text reads back as the day it names.
bool IsPlainGregorianText(std::u16string_view units) {
  // The length is tested first, since the indexes and pieces after it need at least nine units.
  return (units.size() == 9 || units.size() == 10) &&
         IsDigits(units.substr(0, 4)) && units[4] == u'/' &&
         IsDigits(units.substr(5, 2)) && units[7] == u'/' &&
         IsDigits(units.substr(8));
}

// A text that is not ten characters long yields year -1 (1 Farvardin).
TQenShamsiDateR StrToShamsiRecord(std::string_view text) {
  TQenShamsiDateR record{-1, 1, 1, 0};
  const std::u16string units = Utf8ToUtf16(text);
  if (units.size() != 10) return record;
  const size_t slash = units.find(u'/');
  // Without a "/" the year piece is empty and fails to convert.
  const size_t year_length = slash == std::u16string::npos ? 0 : slash;
  const size_t after = year_length + 1;
  record.Year = static_cast<int16_t>(PieceValue(units, 0, year_length));
  record.Month = static_cast<uint8_t>(PieceValue(units, after, 2));
  record.Day = static_cast<uint8_t>(PieceValue(units, after + 3, 2));
  return record;
}

}  // namespace

TQenShamsiDate::TQenShamsiDate(const Clock& clock) : clock_(clock) {
  // Gives every field a valid value first, as ToDay changes nothing when the clock names no valid
  // day. No handler can be set yet, so none is called.
  Assign(kFirstGregorianDay, "0001/01/01");
  ToDay();
}

std::string TQenShamsiDate::ToDay() {
  const LocalTime now = clock_.Now();
  if (IsGregorianDay(now.year, now.month, now.day)) {
    SetEDate(GregorianText({now.year, now.month, now.day}));
  }
  return s_date_;
}

void TQenShamsiDate::SetEDate(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  const int64_t year = PieceValue(units, 0, 4);
  const int64_t month = PieceValue(units, 5, 2);
  const int64_t day = PieceValue(units, 8, 2);
  if (!IsGregorianDay(year, month, day)) return;
  // Reached only when the numbers name a day: "2024-03-20" throws here for its separators, while
  // "2024-13-20" was already ignored above.
  if (!IsPlainGregorianText(units)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid date");
  }
  Assign(GregorianToDayNumber(year, month, day), std::string(text));
}

void TQenShamsiDate::Plus(int32_t number) {
  // Added in 64 bits, so that no NUMBER can overflow the sum before the range test.
  const int64_t target = day_number_ + number;
  if (target < kFirstGregorianDay || target > kLastGregorianDay) return;
  SetEDate(GregorianText(DayNumberToGregorian(target)));
}

bool TQenShamsiDate::YearIsKabise(uint16_t year) { return IsShamsiLeap(year); }

bool TQenShamsiDate::isValidShamsiDate(std::string_view s_date) {
  if (Utf8ToUtf16(s_date).size() != 10) return false;
  const TQenShamsiDateR record = StrToShamsiRecord(s_date);
  const int month = record.Month;
  const int day = record.Day;
  // Esfand 30 passes in leap years only: "1403/12/30" is accepted, "1402/12/30" is not.
  return record.Year >= 0 && month >= 1 && month <= 12 && day >= 1 &&
         day <= 31 && (month < 7 || day <= 30) &&
         (month < 12 || day <= 29 || IsShamsiLeap(record.Year));
}

void TQenShamsiDate::SetShamshiDate(std::string_view s_date) {
  if (!isValidShamsiDate(s_date)) return;
  const TQenShamsiDateR record = StrToShamsiRecord(s_date);
  const int64_t target =
      ShamsiToDayNumber(record.Year, record.Month, record.Day);
  // Tested before ToDay, so that a refused day leaves the date untouched and raises nothing.
  if (target < kFirstGregorianDay || target > kLastGregorianDay) return;
  ToDay();
  // The distance is measured after ToDay has run, from whatever day is then held, so it reaches
  // the target even if the clock named no valid day.
  Plus(static_cast<int32_t>(target - day_number_));
}

int32_t TQenShamsiDate::DiferenceDate(std::string_view start_date,
                                      std::string_view end_date) {
  const TQenShamsiDateR start = StrToShamsiRecord(start_date);
  const TQenShamsiDateR end = StrToShamsiRecord(end_date);
  // Years, months and days are 16 and 8 bits wide: the count fits 32 bits.
  return static_cast<int32_t>(
      ShamsiToDayNumber(start.Year, start.Month, start.Day) -
      ShamsiToDayNumber(end.Year, end.Month, end.Day));
}

void TQenShamsiDate::Assign(int64_t day_number, std::string e_date) {
  day_number_ = day_number;
  e_date_ = std::move(e_date);
  dat_ = DayNumberToShamsi(day_number);
  s_date_ = ShamsiRecordToStr(dat_);
  day_name_ = kDayNames[dat_.DayOfWeek];
  month_name_ = kMonthNames[dat_.Month - 1];
  is_kabise_ = IsShamsiLeap(dat_.Year);
  // Raised last, so that the handler sees all fields already describing the new day.
  if (on_date_change_) on_date_change_(*this);
}

}  // namespace vela::calendar
