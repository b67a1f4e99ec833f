// The JSON forms of dates and descriptions that --json prints.
#include "json_lines.h"

#include <gtest/gtest.h>

namespace volken {
namespace {

// Packs a DOS date into the high 16 bits and the time into the low 16, seconds in steps of two. 7
// January 1996 is 16 << 9 | 1 << 5 | 7 = 0x2027, so midnight of that day is 0x20270000. No part is
// checked, which lets the cases below build a month 13 or an hour 24.
uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  const uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
  return date << 16 | time;
}

TEST(JsonLines, DateTimes) {
  struct Case {
    uint32_t dos;
    const char* iso;  // nullptr: null
  } cases[] = {
      {0, nullptr},
      {Dos(1996, 1, 7, 0, 0, 0), "1996-01-07T00:00:00"},
      {Dos(1980, 1, 1, 0, 0, 0), "1980-01-01T00:00:00"},
      {Dos(2107, 12, 31, 23, 59, 58), "2107-12-31T23:59:58"},
      {Dos(1996, 2, 29, 12, 30, 14), "1996-02-29T12:30:14"},
      {Dos(1997, 2, 29, 12, 30, 14), nullptr},
      {Dos(2000, 4, 31, 0, 0, 0), nullptr},
      {Dos(1996, 0, 7, 0, 0, 0), nullptr},
      {Dos(1996, 13, 7, 0, 0, 0), nullptr},
      {Dos(1996, 1, 0, 0, 0, 0), nullptr},
      {Dos(1996, 1, 7, 24, 0, 0), nullptr},
      {Dos(1996, 1, 7, 23, 60, 0), nullptr},
      {Dos(1996, 1, 7, 23, 59, 60), nullptr},
      {0x0000A5E4, nullptr},  // a time without a date
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    // A case without a date must give JSON null, not an empty string.
    EXPECT_EQ(JsonDateTime(c.dos), c.iso ? Json(c.iso) : Json());
  }
}

// CR LF and a bare LF both become one newline, and a single line end at the very end is dropped:
// "one\r\n\r\n" keeps the first of its two.
TEST(JsonLines, DescriptionsJoinTheirLinesAndShowEveryOtherByteAsItsGlyph) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"one", "one"},
      {"one\r\ntwo", "one\ntwo"},
      {"one\ntwo\r\n", "one\ntwo"},
      {"one\r\n\r\n", "one\n"},
      {"\r\n", ""},
      {"a\rb",
       "a\xE2\x99\xAA"
       "b"},  // a lone CR is its glyph
      {"\x01\x1b[2J\x7f\x81\xff", "\xE2\x98\xBA\xE2\x86\x90[2J\xE2\x8C\x82\xC3\xBC\xC2\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(JsonDescription(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace volken
