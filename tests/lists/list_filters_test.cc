// Which areas and files a list takes: the selection tests and the age
// filters at their boundaries.
#include "lists/list_filters.h"

#include <gtest/gtest.h>

namespace volken {
namespace {

// The further groups default to zero, so a case names them only when its list selects by group; g1
// to g3 fill indexes 0 to 2.
AreaRecord MakeArea(uint8_t attr, int16_t security, uint16_t group, uint32_t flags = 0,
                    uint16_t g1 = 0, uint16_t g2 = 0, uint16_t g3 = 0) {
  AreaRecord a;
  a.set_name("A");
  a.set_attribute(attr);
  a.set_group(group);
  a.set_security(security);
  a.set_flags(flags);
  a.set_other_group(0, g1);
  a.set_other_group(1, g2);
  a.set_other_group(2, g3);
  return a;
}

// Each list below is a copy of security10 with one more filter set. The cases for those copies use
// areas of security 0, which pass the limit of 10, so the added filter alone decides the result.
TEST(ListFilters, AreaSelection) {
  FileListDef security10;
  security10.security = 10;
  FileListDef group3 = security10;
  group3.group = 3;
  FileListDef flag_a1 = security10;
  // An area is refused when it requires a bit the list lacks: flags 3 fail against 1 because bit 1
  // is missing, while flags 0 require nothing. A list whose own flags are 0 skips the test, even
  // for 0xFFFFFFFF.
  flag_a1.flags = 1;  // FLAGA X
  FileListDef by_list = security10;
  // Any one token is enough. Area 20 is the inclusive end of the range, 25 matches the single
  // number, and 30 gets in only through its group 4; area 21 in group 3 matches none.
  by_list.area_list = "1-20 25 G4 ";
  FileListDef odd_token = security10;
  odd_token.area_list = "A12 ";
  FileListDef new_days = security10;
  new_days.new_days = 7;
  FileListDef old_days = security10;
  // The age is negative for OLDDAYS and positive for NEWDAYS. Either one makes attribute bit 0 a
  // condition for the area; attribute 16 has only bit 4 set and is refused.
  old_days.old_days = -30;
  struct Case {
    const char* what;
    // A reference, so the lists must outlive the table and stay unchanged until the loop has run.
    const FileListDef& list;
    AreaRecord area;
    uint16_t number;
    bool taken;
  } cases[] = {
      {"security equal", security10, MakeArea(0, 10, 0), 1, true},
      {"security above", security10, MakeArea(0, 11, 0), 1, false},
      {"negative security", security10, MakeArea(0, -5, 0), 1, true},
      {"group itself", group3, MakeArea(0, 0, 3), 1, true},
      {"group among the further groups", group3, MakeArea(0, 0, 5, 0, 0, 0, 3), 1, true},
      {"group as the first further group", group3, MakeArea(0, 0, 5, 0, 3), 1, true},
      {"another group", group3, MakeArea(0, 0, 5, 0, 1, 2, 4), 1, false},
      {"no flags required", flag_a1, MakeArea(0, 0, 0, 0), 1, true},
      {"flag A1 required", flag_a1, MakeArea(0, 0, 0, 1), 1, true},
      {"flag A2 required", flag_a1, MakeArea(0, 0, 0, 2), 1, false},
      {"flags A1 and A2 required", flag_a1, MakeArea(0, 0, 0, 3), 1, false},
      {"a list without flags takes any", security10, MakeArea(0, 0, 0, 0xFFFFFFFF), 1, true},
      {"area list range", by_list, MakeArea(0, 0, 0), 20, true},
      {"area list single", by_list, MakeArea(0, 0, 0), 25, true},
      {"area list group", by_list, MakeArea(0, 0, 4), 30, true},
      {"area list none", by_list, MakeArea(0, 0, 3), 21, false},
      {"'A12' is area 12", odd_token, MakeArea(0, 0, 0), 12, true},
      {"NEWDAYS needs attribute bit 0", new_days, MakeArea(0, 0, 0), 1, false},
      {"NEWDAYS with bit 0", new_days, MakeArea(1, 0, 0), 1, true},
      {"OLDDAYS needs attribute bit 0", old_days, MakeArea(16, 0, 0), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ListTakesArea(c.list, c.area, c.number), c.taken);
  }
}

// With the date in the high 16 bits and the time in the low ones, comparing two values as numbers
// orders them by time. 10 March 1996 at 12:00:00 gives date 16 << 9 | 3 << 5 | 10 = 8298 and time
// 12 << 11 = 24576. The year must lie in 1980 to 2107 to fit its seven bits.
uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  // Seconds are kept in steps of two: 20 and 21 both become 10, 22 becomes 11.
  const uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
  return date << 16 | time;
}

LocalTime At(int year, int month, int day, int hour, int minute, int second) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

// NEWDAYS 1 puts the limit at 9 March 12:00:00 and takes only what is later, so 12:00:02 is the
// first packed time accepted. The OLDDAYS cases turn at midnight instead: 10 February is taken
// even at 23:00, 11 February is refused from 0:00. February has 29 days in 1996, which the day
// counts rely on.
TEST(ListFilters, AgeAtTheDayBoundaries) {
  // The run starts on 10 March 1996 at 12:00:00.
  const LocalTime now = At(1996, 3, 10, 12, 0, 0);
  const uint32_t now_packed = PackedTime(now);
  struct Case {
    const char* what;
    int days;
    // Zero stands for a file without a date: NEWDAYS refuses it, OLDDAYS takes it.
    uint32_t upload;
    bool taken;
  } cases[] = {
      {"NEWDAYS 1: today, early", 1, Packed(1996, 3, 10, 0, 0, 0), true},
      {"NEWDAYS 1: yesterday, later in the day", 1, Packed(1996, 3, 9, 12, 0, 2), true},
      {"NEWDAYS 1: yesterday, the same time", 1, Packed(1996, 3, 9, 12, 0, 0), false},
      {"NEWDAYS 1: yesterday, earlier", 1, Packed(1996, 3, 9, 11, 59, 58), false},
      {"NEWDAYS 1: two days ago", 1, Packed(1996, 3, 8, 23, 59, 58), false},
      {"NEWDAYS 1: tomorrow", 1, Packed(1996, 3, 11, 0, 0, 0), true},
      {"NEWDAYS 10: across the month", 10, Packed(1996, 2, 29, 13, 0, 0), true},
      {"OLDDAYS 30: 29 days ago", -30, Packed(1996, 2, 10, 23, 0, 0), true},
      {"OLDDAYS 30: 28 days ago", -30, Packed(1996, 2, 11, 0, 0, 0), false},
      {"NEWDAYS: no date is far in the past", 7, 0, false},
      {"OLDDAYS: no date is far in the past", -30, 0, true},
      {"no age filter", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsNewEnough(c.upload, c.days, now, now_packed), c.taken);
  }
}

// The upload must be strictly later than the stamp once both are in two-second steps, so 8:30:21
// counts as equal to 8:30:20 and is refused. The date outweighs the time: 23:00 on the day before
// is still too early.
TEST(ListFilters, AfterTheLastRun) {
  const LocalTime stamp = At(1996, 3, 10, 8, 30, 20);
  struct Case {
    const char* what;
    uint32_t upload;
    bool taken;
  } cases[] = {
      {"the stamp's day at its very time", Packed(1996, 3, 10, 8, 30, 20), false},
      {"two seconds later", Packed(1996, 3, 10, 8, 30, 22), true},
      {"the second after, the same packed time", Packed(1996, 3, 10, 8, 30, 21), false},
      {"earlier that day", Packed(1996, 3, 10, 8, 0, 0), false},
      {"the day before, later in its day", Packed(1996, 3, 9, 23, 0, 0), false},
      {"the day after, early", Packed(1996, 3, 11, 0, 0, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsAfterLastRun(c.upload, stamp), c.taken);
  }
}

}  // namespace
}  // namespace volken
