/*
 * Checks MatchAreaList, which tells whether a blank-separated list covers an area by its number or
 * by its group. A case gives the list, the area and the group, and compares the yes or no that
 * comes back. The tokens tried are single numbers, low-high ranges and a G with a group number.
 */
#include "template/area_list.h"

#include <gtest/gtest.h>

#include <string>

namespace volken {
namespace {

TEST(AreaListTest, Selection) {
  struct Case {
    std::string list;
    int area;
    uint16_t group;
    bool want;
  } cases[] = {
      {"1-10 15 G3 ", 1, 0, true},  {"1-10 15 G3 ", 10, 0, true}, {"1-10 15 G3 ", 11, 0, false},
      {"1-10 15 G3 ", 15, 0, true}, {"1-10 15 G3 ", 20, 3, true}, {"1-10 15 G3 ", 20, 4, false},
      {"5-9 ", 5, 0, true},         {"5-9 ", 9, 0, true},         {"5-9 ", 10, 0, false},
      {"5- ", 5, 0, false},  // the high end reads as 0
      {"5- ", 0, 0, false},         {"10-5 ", 7, 0, false},       {"", 1, 0, false},
      {"A12 ", 12, 0, true},        {"G ", 8, 0, true},  // group 0
      {"G ", 8, 1, false},          {"g3 ", 8, 3, true},          {"G3.0 ", 8, 3, true},
      {"G3.5 ", 8, 3, false},       {"12x ", 12, 0, true},  // reading stops at the first non-digit
      {"1 2", 2, 0, true},                                  // last token without its blank
      {"1-2", 2, 0, true},          {"G2", 5, 2, true},           {"30000-40000 ", 35000, 0, true},
      {"65535 ", 65535, 0, true},   {"65535 ", 32767, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchAreaList(c.list, c.area, c.group), c.want)
        << "'" << c.list << "' area " << c.area << " group " << c.group;
  }
}

TEST(AreaListTest, LongTokensAreReadWhole) {
  // With 150 zeros in front, a reader that cut long tokens would see 0 instead of 7 or 9.
  std::string zeros(150, '0');
  EXPECT_TRUE(MatchAreaList(zeros + "7 ", 7, 0));
  EXPECT_TRUE(MatchAreaList("3-" + zeros + "9", 9, 0));
  std::string nines(300, '9');
  EXPECT_FALSE(MatchAreaList(nines + " " + nines, 9, 0));
  // As a high end, 300 nines must still reach 65535.
  EXPECT_TRUE(MatchAreaList("1-" + nines, 65535, 0));
  EXPECT_FALSE(MatchAreaList("G" + nines, 9, 9));
}

}  // namespace
}  // namespace volken
