/*
 * Checks the date helpers: short dates from a packed 16-bit value, long dates in words, the leap
 * year rule, and day numbers that count 1 January of year 1 as 1. The formatters get a target
 * string from the caller. Packed and CalendarDate put the day first, while DayNumber and DayOfYear
 * take the month first.
 */
#include "template/dates.h"

#include <gtest/gtest.h>

#include <string>

namespace volken {
namespace {

// Day in bits 0 to 4, month in bits 5 to 8, years since 1980 above: 7 January 1996 is 16 * 512 +
// 32 + 7 = 8231. Seven bits of year end at 2107.
constexpr uint16_t Packed(int day, int month, int year) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// The tens digit of a code picks the order (1 day first, 2 month first, 3 year first), the units
// digit a month name (1) or number (2).
TEST(DatesTest, ShortDateLayouts) {
  static_assert(Packed(7, 1, 1996) == 8231);
  struct Case {
    uint16_t date;
    int code;
    const char* want;
  } cases[] = {
      {8231, 11, "07-Jan-96"},
      {8231, 12, "07-01-96"},
      {8231, 21, "Jan-07-96"},
      {8231, 22, "01-07-96"},
      {8231, 31, "96-Jan-07"},
      {8231, 32, "96-01-07"},
      {Packed(29, 2, 2000), 12, "29-02-00"},
      {Packed(31, 12, 2107), 31, "07-Dec-31"},
      {8231, 13, "07--96"},                 // no month form: empty month text
      {Packed(7, 13, 1996), 11, "07--96"},  // no such month name
      {Packed(7, 13, 1996), 12, "07-13-96"},
  };
  for (const Case& c : cases) {
    std::string target = "old";
    EXPECT_EQ(FormatShortDate(target, c.date, c.code), c.want) << c.code;
  }
}

TEST(DatesTest, ShortDateWithoutLayoutLeavesTheTarget) {
  for (int code : {0, 1, 41, 111, -11}) {
    std::string target = "as it was";
    FormatShortDate(target, 8231, code);
    EXPECT_EQ(target, "as it was") << code;
  }
}

// The fourth number is the weekday, 0 for Sunday; it is taken as given, so 9 yields an empty name.
TEST(DatesTest, LongDate) {
  struct Case {
    CalendarDate date;
    const char* want;
  } cases[] = {
      {{1, 9, 1996, 0}, "Sunday 1st September 1996"},
      {{31, 8, 1996, 6}, "Saturday 31th Augustus 1996"},
      {{1, 1, 1996, 1}, "Monday 1st January 1996"},
      {{2, 1, 1996, 2}, "Tuesday 2th January 1996"},
      {{21, 1, 1996, 0}, "Sunday 21th January 1996"},
      {{3, 13, 1996, 9}, " 3th  1996"},  // out of range: empty names
  };
  for (const Case& c : cases) {
    std::string target;
    EXPECT_EQ(FormatLongDate(target, c.date), c.want);
  }
}

TEST(DatesTest, LeapYears) {
  EXPECT_TRUE(IsLeapYear(1996));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(1999));
}

TEST(DatesTest, DayNumbers) {
  EXPECT_EQ(DayNumber(1, 1, 1980), 722815);
  EXPECT_EQ(DayNumber(1, 1, 1), 1);
  EXPECT_EQ(DayNumber(3, 1, 2000) - DayNumber(2, 28, 2000), 2);
  EXPECT_EQ(DayNumber(3, 1, 1900) - DayNumber(2, 28, 1900), 1);
  EXPECT_EQ(DayNumber(1, 1, 1997) - DayNumber(1, 1, 1996), 366);
  EXPECT_EQ(DayOfYear(12, 31, 1996), 366);
  EXPECT_EQ(DayOfYear(3, 1, 1999), 60);

  EXPECT_EQ(DayNumber(2, 29, 1900), kBadDay);
  EXPECT_EQ(DayNumber(13, 1, 1996), kBadMonth);
  EXPECT_EQ(DayNumber(4, 31, 1996), kBadDay);
  EXPECT_EQ(DayNumber(1, 1, -5), kNegativeYear);
  // The checks come in order: the day below 1 first, then the month.
  EXPECT_EQ(DayNumber(13, 0, -1), kBadDay);
  // Day 40 is not below 1, so the month is reported first; the next case shows the day's upper
  // limit coming before the negative year.
  EXPECT_EQ(DayNumber(13, 40, -1), kBadMonth);
  EXPECT_EQ(DayNumber(1, 40, -1), kBadDay);
}

}  // namespace
}  // namespace volken
