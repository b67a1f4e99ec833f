// The date helpers on every value: short dates of any packed date and
// layout code, long dates of any calendar date, day numbers of any month,
// day and year.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "template/dates.h"

namespace {

int32_t Take32(const uint8_t*& p, const uint8_t* end) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && p < end; ++i) v |= static_cast<uint32_t>(*p++) << (8 * i);
  return static_cast<int32_t>(v);
}

bool ValidDate(int month, int day, int year) { return volken::DayOfYear(month, day, year) > 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volken;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    const int32_t a = Take32(p, end);
    const int32_t b = Take32(p, end);
    const int32_t c = Take32(p, end);
    const int32_t d = Take32(p, end);

    // Short dates: any packed date, any code.
    char out[kShortDateMax + 8];
    std::memset(out, '?', sizeof out);
    const size_t n = FormatShortDate(out, static_cast<uint16_t>(a), b);
    FUZZ_CHECK(n <= kShortDateMax, "a short date longer than its room");
    for (size_t i = n; i < sizeof out; ++i)
      FUZZ_CHECK(out[i] == '?', "a short date wrote past its end");
    std::string s = "before";
    FormatShortDate(s, static_cast<uint16_t>(a), b);
    FUZZ_CHECK(n == 0 ? s == "before" : s == std::string(out, n),
               "the two forms of the short date differ");

    // Long dates: any calendar date.
    CalendarDate date;
    date.day = a;
    date.month = b;
    date.year = c;
    date.weekday = d;
    std::string long_date;
    FormatLongDate(long_date, date);
    FUZZ_CHECK(!long_date.empty() && long_date.size() < 64, "a long date out of its room");

    // Day numbers: errors below zero; valid dates count days.
    const int month = b % 16;
    const int day = c % 40;
    const int year = a % 100000;
    const int32_t number = DayNumber(month, day, year);
    FUZZ_CHECK(IsLeapYear(year) == ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0),
               "leap years");
    if (ValidDate(month, day, year) && year >= 1 && year < 100000) {
      FUZZ_CHECK(number > 0, "a valid date without a day number");
      // The next day is one more, the same day a year on 365 or 366 more.
      int nm = month, nd = day + 1, ny = year;
      if (!ValidDate(nm, nd, ny)) {
        nd = 1;
        if (++nm > 12) {
          nm = 1;
          ++ny;
        }
      }
      FUZZ_CHECK(DayNumber(nm, nd, ny) == number + 1, "the next day is not one day on");
      if (!(month == 2 && day == 29)) {
        const int32_t step = DayNumber(month, day, year + 1) - number;
        FUZZ_CHECK(step == 365 || step == 366, "a year is not 365 or 366 days");
      }
    } else {
      FUZZ_CHECK(number < 0 || year < 1, "an invalid date with a day number");
    }
  }
  return 0;
}
