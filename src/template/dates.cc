/*
 * Turns packed dates and clock dates into text, and calendar dates into day counts. The short form
 * makes its month text first and then puts the three parts in the order the code asks for; the
 * string overload wraps the one that fills a buffer. DayNumber builds on DayOfYear and hands its
 * errors on, so both share one check of the date.
 */
#include "template/dates.h"

#include <cstdio>
#include <cstring>

namespace volken {
namespace {

constexpr const char* kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthName[12] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "Augustus",
                                        "September", "October",  "November", "December"};
// Monday first: weekday 0 (Sunday) is the last entry.
constexpr const char* kWeekdayName[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                         "Friday", "Saturday", "Sunday"};

// For a year without 29 February; DayOfYear adds that day itself from March on.
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

// For example, 0x2021 unpacks to year 16 + 1980 = 1996, month 1, day 1; code 11 writes "01-Jan-96"
// and code 32 "96-01-01". No zero byte ends the text.
size_t FormatShortDate(char* out, uint16_t date, int code) {
  const int year = (date >> 9) + 1980;
  const int month = (date >> 5) & 0x0f;
  const int day = date & 0x1f;
  const int yy = year % 100;
  // Two digits with a leading zero; every part is below 100.
  auto two = [](char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
  };
  char month_text[3];
  size_t month_size = 0;
  // A month name outside 1 to 12 stays empty but both dashes are written, as in "05--96"; a
  // numeric month is not checked, so 0 gives "00".
  if (code % 10 == 1) {
    if (month >= 1 && month <= 12) {
      std::memcpy(month_text, kMonthAbbrev[month - 1], 3);
      month_size = 3;
    }
  } else if (code % 10 == 2) {
    two(month_text, month);
    month_size = 2;
  }
  auto put_month = [&](char* p) {
    std::memcpy(p, month_text, month_size);
    return p + month_size;
  };
  char* p = out;
  switch (code / 10) {
    case 1:
      p = two(p, day);
      *p++ = '-';
      p = put_month(p);
      *p++ = '-';
      p = two(p, yy);
      break;
    case 2:
      p = put_month(p);
      *p++ = '-';
      p = two(p, day);
      *p++ = '-';
      p = two(p, yy);
      break;
    case 3:
      p = two(p, yy);
      *p++ = '-';
      p = put_month(p);
      *p++ = '-';
      p = two(p, day);
      break;
    default:
      return 0;
  }
  return static_cast<size_t>(p - out);
}

std::string& FormatShortDate(std::string& target, uint16_t date, int code) {
  char out[kShortDateMax];
  const size_t n = FormatShortDate(out, date, code);
  // Each layout writes at least two dashes and four digits, so 0 can only mean an unknown tens
  // digit.
  if (n > 0) target.assign(out, n);
  return target;
}

std::string& FormatLongDate(std::string& target, const CalendarDate& date) {
  const char* weekday = "";
  // Sunday (0) moves to index 6 and Monday (1) to index 0.
  if (date.weekday >= 0 && date.weekday <= 6) weekday = kWeekdayName[(date.weekday + 6) % 7];
  const char* month = "";
  if (date.month >= 1 && date.month <= 12) month = kMonthName[date.month - 1];
  // Enough for any input: two names of at most 9 characters, two ints of at most 11, and 5
  // characters between them make 45.
  char out[64];
  std::snprintf(out, sizeof out, date.day == 1 ? "%s %dst %s %d" : "%s %dth %s %d", weekday,
                date.day, month, date.year);
  target.assign(out);
  return target;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DayOfYear(int month, int day, int year) {
  if (day < 1) return kBadDay;
  if (month < 1 || month > 12) return kBadMonth;
  int length = 31;
  if (month == 4 || month == 6 || month == 9 || month == 11) length = 30;
  if (month == 2) length = IsLeapYear(year) ? 29 : 28;
  if (day > length) return kBadDay;
  // 1 March 1996 gives 59 + 1 = 60, and the leap day added below makes it 61.
  int n = kDaysBefore[month - 1] + day;
  if (year < 0) return kNegativeYear;
  if (IsLeapYear(year) && month >= 3) ++n;
  return n;
}

int32_t DayNumber(int month, int day, int year) {
  int n = DayOfYear(month, day, year);
  if (n < 0) return n;
  // Counts the full years before this one and their leap days. For 1 January 1980, y is 1979: 1 +
  // 722335 + 494 - 19 + 4 = 722815.
  int64_t y = static_cast<int64_t>(year) - 1;
  return static_cast<int32_t>(n + 365 * y + y / 4 - y / 100 + y / 400);
}

}  // namespace volken
