// Dates as file entries and list headers show them, and day numbers.
//
// A packed date is a DOS date: year - 1980 in bits 9 to 15, month in bits 5
// to 8, day in bits 0 to 4. File headers hold 32-bit date-times with the
// packed date in the high 16 bits and the packed time in the low 16 bits.
#ifndef VOLKEN_TEMPLATE_DATES_H_
#define VOLKEN_TEMPLATE_DATES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace volken {

// A calendar date as the clock gives it.
struct CalendarDate {
  int day = 0;      // 1 to 31
  int month = 0;    // 1 to 12
  int year = 0;     // full year, e.g. 1996
  int weekday = 0;  // 0 = Sunday, 1 = Monday ... 6 = Saturday
};

// Day numbers below zero are these errors.
inline constexpr int32_t kNegativeYear = -2;
inline constexpr int32_t kBadMonth = -3;
inline constexpr int32_t kBadDay = -4;

// Writes `date` into `target` in the layout of the ULDATE code `code`: the
// tens digit orders the parts (1: day-month-yy, 2: month-day-yy, 3:
// yy-month-day), the units digit gives the month (1: "Jan", 2: "01"). The
// month text is empty for any other units digit, and for a name when the
// month is outside 1 to 12. With another tens digit `target` is left as it
// was. Returns `target`.
std::string& FormatShortDate(std::string& target, uint16_t date, int code);
// The same into `out` (room for kShortDateMax characters); the number of
// characters written, 0 when the tens digit is not 1, 2 or 3.
inline constexpr size_t kShortDateMax = 10;
size_t FormatShortDate(char* out, uint16_t date, int code);

// Writes e.g. "Monday 1st January 1996" or "Sunday 21th January 1996" into
// `target` ("st" for day 1 alone, "th" for every other day). A weekday
// outside 0 to 6 or a month outside 1 to 12 gives an empty name. Returns
// `target`.
std::string& FormatLongDate(std::string& target, const CalendarDate& date);

// Gregorian: divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int year);

// 1 to 366 for a valid date; kBadDay, kBadMonth or kNegativeYear otherwise,
// checked in that order (a day below 1 first).
int DayOfYear(int month, int day, int year);

// Days since 31 December of year 0 in the proleptic Gregorian calendar
// (1 January 1980 is 722815), or the error of DayOfYear. The difference of
// two day numbers is the number of days between the dates.
int32_t DayNumber(int month, int day, int year);

}  // namespace volken

#endif  // VOLKEN_TEMPLATE_DATES_H_
