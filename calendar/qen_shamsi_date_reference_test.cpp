// The conversion against ICU's Persian calendar, day by day over 1900-2100.
#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <memory>
#include <string>

#include "calendar/qen_shamsi_date.h"

namespace vela::calendar {
namespace {

// SetShamshiDate passes through today's date, so a fixed clock keeps the runs independent of the
// machine's date.
class FixedClock final : public Clock {
 public:
  LocalTime Now() const override { return {2024, 3, 20, 12, 0, 0}; }
};

struct Day {
  int year;
  int month;  // 1-based
  int day;
};

std::string GregorianText(const Day& d) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d", d.year, d.month, d.day);
  return text;
}

// The year is not padded, which matches ShamsiDate() for the four-digit years used here.
std::string ShamsiText(const Day& d) {
  char text[40];
  std::snprintf(text, sizeof text, "%d/%02d/%02d", d.year, d.month, d.day);
  return text;
}

// ICU's Gregorian and Persian calendars in GMT, so that no day has a gap.
class Reference {
 public:
  Reference() {
    std::unique_ptr<icu::TimeZone> gmt(icu::TimeZone::createTimeZone("GMT"));
    // ICU switches from Julian to Gregorian rules in 1582 by default; the tested years lie after
    // that, so they agree with the proleptic days of the class.
    gregorian_ = std::make_unique<icu::GregorianCalendar>(*gmt, status_);
    // The locale keyword selects the Persian calendar, and the caller owns the returned object.
    persian_.reset(icu::Calendar::createInstance(
        *gmt, icu::Locale("en@calendar=persian"), status_));
    Check();
  }

  void SetGregorian(const Day& d) {
    // Clears fields left from an earlier date, which could otherwise mix with the new ones.
    gregorian_->clear();
    // ICU counts months from 0, hence the - 1 here and the + 1 in Fields.
    gregorian_->set(d.year, d.month - 1, d.day, 12, 0);
    persian_->setTime(gregorian_->getTime(status_), status_);
  }

  void SetShamsi(const Day& d) {
    persian_->clear();
    persian_->set(d.year, d.month - 1, d.day, 12, 0);
    gregorian_->setTime(persian_->getTime(status_), status_);
  }

  // Steps the Gregorian calendar (and the Persian one with it) by one day.
  void NextGregorianDay() {
    gregorian_->add(UCAL_DATE, 1, status_);
    persian_->setTime(gregorian_->getTime(status_), status_);
  }

  Day Gregorian() { return Fields(*gregorian_); }
  Day Shamsi() { return Fields(*persian_); }
  // 0 Saturday .. 6 Friday.
  int ShamsiWeekday() { return persian_->get(UCAL_DAY_OF_WEEK, status_) % 7; }

  // Whether the Shamsi year of the day set has 366 days.
  bool ShamsiLeapYear() {
    return persian_->getActualMaximum(UCAL_DAY_OF_YEAR, status_) == 366;
  }

  // Moves both calendars to the first of the month, so a caller has to set its own day again
  // afterwards.
  int ShamsiMonthLength(int year, int month) {
    SetShamsi({year, month, 1});
    return persian_->getActualMaximum(UCAL_DATE, status_);
  }

  // ICU calls do nothing once the status holds an error, so one check at the end reveals a failure
  // anywhere before it. The assertion sits in a void method because ASSERT_TRUE returns from its
  // function and cannot stand in a constructor.
  void Check() { ASSERT_TRUE(U_SUCCESS(status_)) << u_errorName(status_); }

 private:
  Day Fields(icu::Calendar& calendar) {
    return {calendar.get(UCAL_EXTENDED_YEAR, status_),
            calendar.get(UCAL_MONTH, status_) + 1,
            calendar.get(UCAL_DATE, status_)};
  }

  UErrorCode status_ = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> gregorian_;
  std::unique_ptr<icu::Calendar> persian_;
};

// Reports the first few of possibly thousands of mismatches.
class MismatchLimit {
 public:
  // Counts each call but returns true for the first five only, so callers must ask only after a
  // mismatch is found.
  bool Report() { return ++count_ <= 5; }
  int Count() const { return count_; }

 private:
  int count_ = 0;
};

TEST(QenShamsiDateReference, EveryGregorianDayFrom1900To2100) {
  Reference reference;
  reference.SetGregorian({1900, 1, 1});
  FixedClock clock;
  TQenShamsiDate stepping(clock);
  // One object is moved by Plus and the other is set from text each day, so the two ways of
  // reaching a day are checked against each other.
  stepping.SetEDate("1900/01/01");
  const std::string first = stepping.ShamsiDate();
  TQenShamsiDate direct(clock);
  MismatchLimit mismatches;
  int32_t index = 0;
  // No tested Shamsi year is 0, so the first pass always asks the reference for the leap flag;
  // after that it is asked once per year.
  int leap_year = 0;
  bool leap = false;
  for (;; ++index) {
    const Day g = reference.Gregorian();
    if (g.year > 2100) break;
    const Day s = reference.Shamsi();
    if (s.year != leap_year) {
      leap_year = s.year;
      leap = reference.ShamsiLeapYear();
    }
    const std::string text = GregorianText(g);
    direct.SetEDate(text);
    // INDEX is the number of days since the first one, so it is also the expected DiferenceDate,
    // with the sign turned when the arguments are swapped.
    const bool ok =
        stepping.EDate() == text && stepping.SYear() == s.year &&
        stepping.SMonth() == s.month && stepping.SDay() == s.day &&
        stepping.SDayOfWeek() == reference.ShamsiWeekday() &&
        stepping.IsKabise() == leap &&
        direct.ShamsiDate() == stepping.ShamsiDate() &&
        stepping.ShamsiDate() == ShamsiText(s) &&
        TQenShamsiDate::DiferenceDate(stepping.ShamsiDate(), first) == index &&
        TQenShamsiDate::DiferenceDate(first, stepping.ShamsiDate()) == -index;
    // Report comes second so that it runs, and counts, only for a mismatch.
    if (!ok && mismatches.Report()) {
      ADD_FAILURE() << text << ": reference " << ShamsiText(s) << " weekday "
                    << reference.ShamsiWeekday() << ", got " << stepping.EDate()
                    << " -> " << stepping.ShamsiDate() << " weekday "
                    << stepping.SDayOfWeek() << " leap " << stepping.IsKabise()
                    << " (reference " << leap << ", direct "
                    << direct.ShamsiDate() << ")";
    }
    // Both sides must advance together, or every later day would be compared with the wrong one.
    stepping.Plus(1);
    reference.NextGregorianDay();
  }
  reference.Check();
  // 201 * 365 = 73365, plus 49 leap days, as 1900 and 2100 have none.
  EXPECT_EQ(index, 73414);  // 201 years of days, so the loop covered them all
  EXPECT_EQ(mismatches.Count(), 0);
}

TEST(QenShamsiDateReference, EveryShamsiDayOfThoseYearsMapsBack) {
  Reference reference;
  FixedClock clock;
  TQenShamsiDate date(clock);
  MismatchLimit mismatches;
  // 1278 begins in March 1899 and 1479 ends in March 2101, so these years enclose 1900 to 2100.
  for (int year = 1278; year <= 1479; ++year) {
    const bool leap = reference.ShamsiMonthLength(year, 12) == 30;
    if (TQenShamsiDate::YearIsKabise(year) != leap && mismatches.Report()) {
      ADD_FAILURE() << "YearIsKabise(" << year << ") should be " << leap;
    }
    for (int month = 1; month <= 12; ++month) {
      const int length = reference.ShamsiMonthLength(year, month);
      // The day after the month's last must be refused, such as day 32 of Farvardin or day 30 of
      // Esfand in a common year.
      if (TQenShamsiDate::isValidShamsiDate(
              ShamsiText({year, month, length + 1})) &&
          mismatches.Report()) {
        ADD_FAILURE() << ShamsiText({year, month, length + 1}) << " accepted";
      }
      for (int day = 1; day <= length; ++day) {
        const std::string text = ShamsiText({year, month, day});
        // Needed for each day, since ShamsiMonthLength left the reference on the first of the
        // month.
        reference.SetShamsi({year, month, day});
        const std::string expected = GregorianText(reference.Gregorian());
        date.SetShamshiDate(text);
        // SetShamshiDate ignores a text it refuses and keeps the day before, so comparing the date
        // read back catches a wrong refusal.
        const bool ok = TQenShamsiDate::isValidShamsiDate(text) &&
                        date.ShamsiDate() == text && date.EDate() == expected;
        if (!ok && mismatches.Report()) {
          ADD_FAILURE() << text << ": reference " << expected << ", got "
                        << date.EDate() << " -> " << date.ShamsiDate();
        }
      }
    }
  }
  reference.Check();
  EXPECT_EQ(mismatches.Count(), 0);
}

}  // namespace
}  // namespace vela::calendar
