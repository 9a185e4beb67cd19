/*
 * Checks a date component that holds one day in both Gregorian and Shamsi form, through its text
 * setters, its day moves and its static helpers. The fixture tests drive one object over a fixed
 * clock, and its change callback fills a list that shows which writes were accepted. For refused
 * writes the tests compare a text snapshot of the object from before and after, and expect that
 * list to stay empty. The plain tests cover the static functions and construction from a clock.
 */
#include "calendar/qen_shamsi_date.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/exception.h"
#include "base/utf.h"

namespace vela::calendar {
namespace {

// Everything the component shows, to check that a refused write changed
// nothing.
std::string State(const TQenShamsiDate& date) {
  // The record and the separate getters both go into the text, so a write that changed one and not
  // the other would still show.
  const TQenShamsiDateR r = date.LoadDateToRecord();
  return date.EDate() + "|" + date.ShamsiDate() + "|" + std::to_string(r.Year) +
         "/" + std::to_string(r.Month) + "/" + std::to_string(r.Day) + "/" +
         std::to_string(r.DayOfWeek) + "|" + std::to_string(date.SYear()) +
         "/" + std::to_string(date.SMonth()) + "/" +
         std::to_string(date.SDay()) + "/" + std::to_string(date.SDayOfWeek()) +
         "|" + date.SDayName() + "|" + date.SMonthName() + "|" +
         (date.IsKabise() ? "leap" : "common");
}

class QenShamsiDateTest : public ::testing::Test {
 protected:
  QenShamsiDateTest() {
    // Registered in the constructor body, after date_ is built, so seen_ starts empty whatever
    // construction did.
    date_.SetOnDateChange([this](TQenShamsiDate& sender) {
      EXPECT_EQ(&sender, &date_);
      seen_.push_back(sender.ShamsiDate());
    });
  }

  // Must stay declared before date_: members are built in declaration order, and date_ takes this
  // clock in its constructor.
  FixedClock clock_{{2024, 12, 31, 23, 59, 59}};  // 1403/10/11
  TQenShamsiDate date_{clock_};
  std::vector<std::string> seen_;  // ShamsiDate at each OnDateChange
};

TEST_F(QenShamsiDateTest, ConvertsGregorianDays) {
  const struct {
    const char* gregorian;
    const char* shamsi;
    // Counts from Saturday as 0 to Friday as 6: 2026/03/21 is a Saturday and gives 0, 2025/03/21
    // is a Friday and gives 6.
    int weekday;
    std::u16string day_name;
    bool kabise;
  } cases[] = {
      {"2024/03/19", "1402/12/29", 3, u"\u0633\u0647 \u0634\u0646\u0628\u0647",
       false},
      {"2024/03/20", "1403/01/01", 4,
       u"\u0686\u0647\u0627\u0631 \u0634\u0646\u0628\u0647", true},
      {"2024/03/24", "1403/01/05", 1, u"\u06CC\u06A9\u0634\u0646\u0628\u0647",
       true},
      {"2024/09/23", "1403/07/02", 2, u"\u062F\u0648 \u0634\u0646\u0628\u0647",
       true},
      // Two Gregorian days that the first conversion folded into one date.
      {"2024/12/31", "1403/10/11", 3, u"\u0633\u0647 \u0634\u0646\u0628\u0647",
       true},
      {"2025/01/01", "1403/10/12", 4,
       u"\u0686\u0647\u0627\u0631 \u0634\u0646\u0628\u0647", true},
      // 1403 is the leap year, 1404 is not.
      {"2025/03/20", "1403/12/30", 5,
       u"\u067E\u0646\u062C \u0634\u0646\u0628\u0647", true},
      {"2025/03/21", "1404/01/01", 6, u"\u062C\u0645\u0639\u0647", false},
      {"2025/12/31", "1404/10/10", 4,
       u"\u0686\u0647\u0627\u0631 \u0634\u0646\u0628\u0647", false},
      {"2026/01/01", "1404/10/11", 5,
       u"\u067E\u0646\u062C \u0634\u0646\u0628\u0647", false},
      {"2026/03/20", "1404/12/29", 6, u"\u062C\u0645\u0639\u0647", false},
      {"2026/03/21", "1405/01/01", 0, u"\u0634\u0646\u0628\u0647", false},
      {"2021/03/20", "1399/12/30", 0, u"\u0634\u0646\u0628\u0647", true},
      {"2024/03/5", "1402/12/15", 3, u"\u0633\u0647 \u0634\u0646\u0628\u0647",
       false},
  };
  // The rows share one object, so each write must replace what the row before left, such as the
  // leap flag going from true at 1403/12/30 to false at 1404/01/01.
  for (const auto& c : cases) {
    date_.SetEDate(c.gregorian);
    // The text comes back as it was written: 2024/03/5 keeps its one-digit day.
    EXPECT_EQ(date_.EDate(), c.gregorian);
    EXPECT_EQ(date_.ShamsiDate(), c.shamsi) << c.gregorian;
    EXPECT_EQ(date_.SDayOfWeek(), c.weekday) << c.gregorian;
    EXPECT_EQ(date_.LoadDateToRecord().DayOfWeek, c.weekday) << c.gregorian;
    EXPECT_EQ(Utf8ToUtf16(date_.SDayName()), c.day_name) << c.gregorian;
    EXPECT_EQ(date_.IsKabise(), c.kabise) << c.gregorian;
    EXPECT_EQ(date_.IsKabise(), TQenShamsiDate::YearIsKabise(date_.SYear()));
  }
}

TEST_F(QenShamsiDateTest, NamesEveryMonth) {
  const std::u16string names[] = {
      u"\u0641\u0631\u0648\u0631\u062F\u06CC\u0646",
      u"\u0627\u0631\u062F\u06CC\u0628\u0647\u0634\u062A",
      u"\u062E\u0631\u062F\u0627\u062F",
      u"\u062A\u06CC\u0631",
      u"\u0645\u0631\u062F\u0627\u062F",
      u"\u0634\u0647\u0631\u06CC\u0648\u0631",
      u"\u0645\u0647\u0631",
      u"\u0622\u0628\u0627\u0646",
      u"\u0622\u0630\u0631",
      u"\u062F\u06CC",
      u"\u0628\u0647\u0645\u0646",
      u"\u0627\u0633\u0641\u0646\u062F",
  };
  for (int month = 1; month <= 12; ++month) {
    // The zero keeps the text at ten characters; a shorter one such as 1403/1/1 is not a valid
    // date, and the text has to read back unchanged.
    const std::string text = "1403/" + std::string(month < 10 ? "0" : "") +
                             std::to_string(month) + "/01";
    date_.SetShamshiDate(text);
    // Stops at a refused write, since the name check below would otherwise look at the month left
    // from the previous pass.
    ASSERT_EQ(date_.ShamsiDate(), text);
    EXPECT_EQ(date_.SMonth(), month);
    EXPECT_EQ(Utf8ToUtf16(date_.SMonthName()), names[month - 1]) << month;
  }
}

TEST_F(QenShamsiDateTest, BuildsTextsForShortYears) {
  const struct {
    const char* shamsi;
    // The Shamsi year is padded to two digits, so year 1 gives 01 and year 100 stays 100, while
    // the Gregorian year is padded to four.
    const char* shamsi_text;
    const char* gregorian_text;
    int year;
    int month;
    int day;
  } cases[] = {
      // Read as year 14, month 3, day 14; the Gregorian year keeps 4 digits
      // so that the text reads back.
      {"14/03/1403", "14/03/14", "0635/06/05", 14, 3, 14},
      {"0100/01/01", "100/01/01", "0721/03/21", 100, 1, 1},
      {"0001/01/01", "01/01/01", "0622/03/21", 1, 1, 1},
  };
  for (const auto& c : cases) {
    date_.SetShamshiDate(c.shamsi);
    EXPECT_EQ(date_.ShamsiDate(), c.shamsi_text) << c.shamsi;
    EXPECT_EQ(date_.EDate(), c.gregorian_text) << c.shamsi;
    const TQenShamsiDateR r = date_.LoadDateToRecord();
    EXPECT_EQ(r.Year, c.year);
    EXPECT_EQ(r.Month, c.month);
    EXPECT_EQ(r.Day, c.day);
  }
}

TEST(QenShamsiDate, ValidatesShamsiTexts) {
  // Texts of another length, such as the empty one or 1403/01/011 with eleven characters, are
  // invalid without raising. 1403/x1/01 passes because a leading x marks hexadecimal, which makes
  // x1 month 1. Day 30 of month 12 depends on the year: valid in 1403, a leap year, and not in
  // 1404.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"1403/12/30", true},   {"1404/12/30", false}, {"1404/12/29", true},
      {"1403/06/31", true},   {"1403/07/31", false}, {"1403/07/30", true},
      {"1403/13/01", false},  {"1403/00/10", false}, {"1403/01/00", false},
      {"1403/01/32", false},  {"1403/1/1", false},   {"14/03/1403", true},
      {"1403/01/011", false}, {"", false},           {"0000/01/01", true},
      {"-001/01/01", false},  {"1403/-1/01", false}, {"1403/x1/01", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TQenShamsiDate::isValidShamsiDate(c.text), c.valid) << c.text;
  }
}

// Ten-character texts whose pieces are no integers raise from every reader.
TEST_F(QenShamsiDateTest, RejectsPiecesThatAreNoIntegers) {
  // The message quotes the piece that failed, not the whole text. Without a slash, as in
  // 1403-01-01, the piece is empty and the quotes hold nothing.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"1403-01-01", "'' is not a valid integer value"},
      {"/403/01/01", "'' is not a valid integer value"},
      {"1403/ab/01", "'ab' is not a valid integer value"},
      {"1403/01/x ", "'x ' is not a valid integer value"},
      // Ten characters, twenty bytes: counted as characters.
      {"\u06F1\u06F4\u06F0\u06F3/\u06F0\u06F1/\u06F0\u06F1",
       "'\u06F1\u06F4\u06F0\u06F3' is not a valid integer value"},
  };
  const std::string before = State(date_);
  for (const auto& c : cases) {
    // Fails when the call returns, and compares the message when it raises. Another exception type
    // is not caught here and fails the test.
    const auto expect_throw = [&](auto call) {
      try {
        call();
        ADD_FAILURE() << c.text << " did not raise";
      } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), c.message) << c.text;
      }
    };
    expect_throw([&] { TQenShamsiDate::isValidShamsiDate(c.text); });
    // The bad text goes in on either side in turn, because both arguments have to be read.
    expect_throw([&] { TQenShamsiDate::DiferenceDate(c.text, "1403/01/01"); });
    expect_throw([&] { TQenShamsiDate::DiferenceDate("1403/01/01", c.text); });
    expect_throw([&] { date_.SetShamshiDate(c.text); });
  }
  EXPECT_EQ(State(date_), before);
  EXPECT_TRUE(seen_.empty());
}

TEST(QenShamsiDate, CountsDaysBetweenTexts) {
  const struct {
    const char* start;
    const char* end;
    // The first text minus the second, so a later first date gives a positive count: 1403/01/10
    // against 1403/01/01 is 9. From 1403/12/29 to 1404/01/01 is 2, as 1403 has a day 30. The
    // missing 1404/12/30 counts as the day after 12/29, which is 1405/01/01, hence 0.
    int32_t days;
  } cases[] = {
      {"1403/01/10", "1403/01/01", 9},
      {"1403/01/01", "1403/01/10", -9},
      {"1403/01/01", "1403/01/01", 0},
      {"1400/01/01", "1399/01/01", 366},
      {"1404/01/01", "1403/12/29", 2},
      {"1405/01/01", "1404/12/29", 1},
      {"1479/10/10", "1278/10/11", 73413},
      // Texts whose order is not the order of their days.
      {"1000/01/01", "999/12/29x", 2},
      {"14/03/1403", "0014/03/14", 0},
      // Texts that are no existing day still count, and return.
      {"1405/01/01", "1404/12/30", 0},
      {"1344/01/01", "1343/12/29", 1},
      {"0000/01/01", "short", 365},
      {"short", "other", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TQenShamsiDate::DiferenceDate(c.start, c.end), c.days)
        << c.start << " - " << c.end;
  }
}

TEST(QenShamsiDate, FollowsTheOfficialLeapYears) {
  // Leap years are mostly four years apart but sometimes five, as from 1370 to 1375 and from 1403
  // to 1408, so a plain test for every fourth year would fail here.
  const struct {
    uint16_t year;
    bool kabise;
  } cases[] = {
      {1370, true},  {1375, true},  {1399, true}, {1400, false}, {1403, true},
      {1404, false}, {1407, false}, {1408, true}, {1436, true},  {1437, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TQenShamsiDate::YearIsKabise(c.year), c.kabise) << c.year;
  }
}

TEST_F(QenShamsiDateTest, WritesGregorianTextsOrRefusesThem) {
  // Three outcomes are covered. Readable numbers that name no day, like 2024/02/30, are ignored
  // silently. A piece that is no integer raises with that piece quoted. Pieces that read as
  // integers inside a malformed text raise with the whole text quoted: $7E8 is hexadecimal for
  // 2024, so it passes as a number and is refused as a date.
  const struct {
    const char* text;
    const char* error;  // nullptr: ignored without error
  } cases[] = {
      {"2024/02/30", nullptr},
      {"2023/02/29", nullptr},
      {"2024/13/01", nullptr},
      {"0000/01/01", nullptr},
      {"2024/0x/01", "'0x' is not a valid integer value"},
      {"2024/03/", "'' is not a valid integer value"},
      {"202", "'' is not a valid integer value"},
      {"2024/03/ 5", "'2024/03/ 5' is not a valid date"},
      {"2024-03-20", "'2024-03-20' is not a valid date"},
      {"2024/03/20 ", "'2024/03/20 ' is not a valid date"},
      {"$7E8/03/20", "'$7E8/03/20' is not a valid date"},
  };
  const std::string before = State(date_);
  for (const auto& c : cases) {
    try {
      date_.SetEDate(c.text);
      EXPECT_EQ(c.error, nullptr) << c.text << " did not raise";
    } catch (const EConvertError& e) {
      // A row that expects silence is compared with (none), so an unexpected error fails and
      // prints its message.
      EXPECT_STREQ(e.what(), c.error ? c.error : "(none)") << c.text;
    }
    // Runs whether the write raised or was ignored, as neither may change the object.
    EXPECT_EQ(State(date_), before) << c.text;
  }
  EXPECT_TRUE(seen_.empty());
}

TEST_F(QenShamsiDateTest, RaisesOnDateChangeForEachAcceptedWrite) {
  // Called twice because moving to the day already held still raises the event.
  EXPECT_EQ(date_.ToDay(), "1403/10/11");
  EXPECT_EQ(date_.ToDay(), "1403/10/11");
  date_.SetEDate("2024/03/20");
  date_.Plus(-1);
  // From 1402/12/29, one day reaches 1403/01/01 and the other 365 reach 1403/12/30, the last day
  // of a leap year.
  date_.Plus(366);
  // Gives two events in the list below: first the clock's day, 1403/10/11, then the date asked
  // for.
  date_.SetShamshiDate("1404/12/29");
  date_.SetShamshiDate("1404/12/30");  // names no day: nothing at all
  EXPECT_EQ(seen_, (std::vector<std::string>{
                       "1403/10/11", "1403/10/11", "1403/01/01", "1402/12/29",
                       "1403/12/30", "1403/10/11", "1404/12/29"}));
  EXPECT_EQ(date_.EDate(), "2026/03/20");
}

TEST_F(QenShamsiDateTest, IgnoresMovesPastTheGregorianRange) {
  const struct {
    const char* start;
    // The first two rows step one day over either end of the range; the INT32 limits are moves of
    // more than five million years.
    int32_t days;
  } moves[] = {
      {"9999/12/31", 1},
      {"0001/01/01", -1},
      {"2024/03/20", INT32_MAX},
      {"2024/03/20", INT32_MIN},
  };
  for (const auto& m : moves) {
    date_.SetEDate(m.start);
    const std::string before = State(date_);
    // Setting the start raises the event too, so the list is emptied before the move under test.
    seen_.clear();
    date_.Plus(m.days);
    EXPECT_EQ(State(date_), before) << m.start << " " << m.days;
    EXPECT_TRUE(seen_.empty());
  }
  date_.SetShamshiDate("9999/01/01");  // beyond 9999-12-31
  // Still the start of the last row above, since neither that move nor this write was accepted.
  EXPECT_EQ(date_.EDate(), "2024/03/20");
  EXPECT_TRUE(seen_.empty());
  date_.SetEDate("0001/01/01");
  // The Shamsi year is -621, and it gets the same leading zero that turns year 1 into 01.
  EXPECT_EQ(date_.ShamsiDate(), "0-621/10/11");
}

TEST(QenShamsiDate, HoldsTheClocksDay) {
  const FixedClock clock({2024, 3, 20, 0, 0, 0});
  TQenShamsiDate date(clock);
  EXPECT_EQ(date.EDate(), "2024/03/20");
  EXPECT_EQ(date.ShamsiDate(), "1403/01/01");
  EXPECT_EQ(date.SYear(), 1403);
  EXPECT_EQ(date.SMonth(), 1);
  EXPECT_EQ(date.SDay(), 1);
  // February 2024 has 29 days, so this clock names no existing day and the object falls back to
  // 0001/01/01.
  const FixedClock broken({2024, 2, 30, 0, 0, 0});
  TQenShamsiDate fallback(broken);
  EXPECT_EQ(fallback.EDate(), "0001/01/01");
  // No result is checked; the call just has to return without throwing.
  date.Show();
}

}  // namespace
}  // namespace vela::calendar
