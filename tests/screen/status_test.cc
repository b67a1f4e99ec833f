/*
 * Checks the text that the status functions write at fixed positions, cell by cell and with its
 * attribute. Cells next to a field are checked too, so a field that is too wide or too narrow is
 * noticed. The progress bar tests pass the length returned by one call into the next, because that
 * value decides which cells still have to be drawn.
 */
#include "screen/status.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace volken {
namespace {

std::string Pad(std::string s, size_t n) {
  // resize also cuts a string longer than n, so the result is exactly n cells wide.
  s.resize(n, ' ');
  return s;
}

// The attribute is compared on blanks as well. A new screen is blank in attribute 7, so the
// padding of a field only passes if it was really written.
void ExpectText(const Screen& s, int column, int row, const std::string& text, uint8_t attr = 15) {
  EXPECT_EQ(s.Text(column, row, static_cast<int>(text.size())), text) << column << "," << row;
  for (int i = 0; i < static_cast<int>(text.size()); ++i)
    EXPECT_EQ(s.Attr(column + i, row), attr) << column + i << "," << row;
}

TEST(ShowAreaStatusTest, AreaLine) {
  // A line is the number in at least three digits, a blank and the name, held to 50 cells. "012 "
  // takes 4 and the forty N take 40, so 6 cells are left and the name ends at "abcdef".
  struct Case {
    int number;
    std::string name;
    std::string line;
  } cases[] = {
      {7, "Utilities", Pad("007 Utilities", 50)},
      // Cut at the 50th character of the line.
      {12, std::string(40, 'N') + "abcdefghij", "012 " + std::string(40, 'N') + "abcdef"},
      {1234, "x", Pad("1234 x", 50)},
      // A zero byte ends the name; "%*.*s" pads it on the left.
      {3, std::string("ab\0cd", 5), Pad("003    ab", 50)},
      {4, "", Pad("004 ", 50)},
  };
  for (const Case& c : cases) {
    Screen s;
    // The field covers columns 18 to 67. The bar in column 68 and the blank in column 17 are its
    // neighbours and must survive.
    PutText(s, 68, 2, 0x1E, "|");
    AreaStatusValues v;
    v.area_number = c.number;
    v.area_name = c.name;
    ShowAreaStatus(s, v);
    ExpectText(s, 18, 2, c.line);
    EXPECT_EQ(s.Char(68, 2), '|');
    EXPECT_EQ(s.Char(17, 2), ' ');
    EXPECT_EQ(s.Attr(17, 2), 7);
  }
}

TEST(ShowAreaStatusTest, IndicatorsCountersAndFixedText) {
  Screen s;
  AreaStatusValues v;
  v.area_number = 1;
  // Any value other than 0 shows as ON, which is why -1 and 2 are tried beside 1.
  v.wrap = 0;
  v.strip_high = 1;
  v.export_files_bbs = -1;
  v.add_header_ra = 0;
  v.do_wrap = 1;
  v.update_file_base = 2;
  ShowAreaStatus(s, v);
  ExpectText(s, 27, 8, "OFF");
  ExpectText(s, 51, 8, " ON");
  ExpectText(s, 69, 8, " ON");
  ExpectText(s, 43, 11, "OFF");
  ExpectText(s, 64, 11, " ON");
  ExpectText(s, 42, 13, " ON");
  ExpectText(s, 58, 13, "***");
  // Without /N both counters are 0.
  ExpectText(s, 40, 16, "  0");
  ExpectText(s, 60, 16, "  0");

  v.list_count = 12;
  v.lists_for_area = 3;
  // The same screen is drawn again, so the new counters must replace the old ones; each is
  // right-aligned in three cells.
  ShowAreaStatus(s, v);
  ExpectText(s, 40, 16, " 12");
  ExpectText(s, 60, 16, "  3");
}

TEST(ShowAreaStatusTest, BlanksTheBarRowInside) {
  Screen s;
  FillBox(s, 0, 6, 80, 1, 76, 177);
  ShowAreaStatus(s, AreaStatusValues{});
  // The blanks are written in attribute 15 over columns 1 to 78, while columns 0 and 79 keep what
  // was there.
  ExpectText(s, 1, 6, std::string(78, ' '));
  EXPECT_EQ(s.Char(0, 6), 177);
  EXPECT_EQ(s.Char(79, 6), 177);
}

TEST(ShowAreaTotalsTest, Fields) {
  Screen s;
  ShowAreaTotals(s, 42, 1234, 0, 7);
  ExpectText(s, 12, 4, "    42");
  ExpectText(s, 28, 4, "   1234");
  ExpectText(s, 47, 4, "      0");
  ExpectText(s, 70, 4, "     7");
  // Columns 18 and 76 are the first cells after the two six-digit fields, so attribute 7 shows
  // that the fields end in time.
  EXPECT_EQ(s.Attr(18, 4), 7);
  EXPECT_EQ(s.Attr(76, 4), 7);
}

TEST(ShowAreaTotalsTest, WideValuesRunOnToTheRight) {
  Screen s;
  // Seven digits of files overwrite the blank after the field.
  ShowAreaTotals(s, 1234567, 1, 2, 3);
  ExpectText(s, 12, 4, "1234567");
  ExpectText(s, 28, 4, "      1");
  // So wide that it reaches the next field, which is written after it.
  ShowAreaTotals(s, 12345678901234567L, 5, 6, 12345678901L);
  // The 17 digits cover columns 12 to 28. The second field starts at column 28 and is written
  // later, so its padding replaces the last digit and 16 remain visible.
  ExpectText(s, 12, 4, "1234567890123456");
  ExpectText(s, 28, 4, "      5");
  ExpectText(s, 70, 4, "1234567890");
  ExpectText(s, 0, 5, "1");  // past the end of row 4
  ShowAreaTotals(s, -5, 0, 0, 0);
  // The minus sign counts toward the six cells.
  ExpectText(s, 12, 4, "    -5");
}

TEST(ProgressBarTest, ThreeRecordsReach26_52_78) {
  Screen s;
  int drawn = 0;
  const int expected[] = {26, 52, 78};
  for (int i = 1; i <= 3; ++i) {
    // The length is 78 * i / 3, and the value returned goes back in as the last argument, so each
    // call adds only the 26 cells that are new.
    drawn = ProgressBar(s, 1, 6, 76, 78, 177, i, 3, drawn);
    EXPECT_EQ(drawn, expected[i - 1]);
    for (int k = 0; k < 78; ++k) {
      const bool on = k < drawn;
      EXPECT_EQ(s.Char(1 + k, 6), on ? 177 : ' ') << k;
      EXPECT_EQ(s.Attr(1 + k, 6), on ? 76 : 7) << k;
    }
  }
  EXPECT_EQ(s.Char(0, 6), ' ');
  EXPECT_EQ(s.Char(79, 6), ' ');
}

TEST(ProgressBarTest, NeverRedrawsDrawnCells) {
  Screen s;
  int drawn = ProgressBar(s, 21, 9, 76, 38, 177, 1, 2, 0);
  ASSERT_EQ(drawn, 19);
  // The 19 drawn cells (38 * 1 / 2) are replaced by 'o'. The full bar must add only the cells
  // after them, so any redrawing would wipe out the letters.
  PutText(s, 21, 9, 0x1F, std::string(19, 'o'));  // mark what is drawn
  drawn = ProgressBar(s, 21, 9, 76, 38, 177, 2, 2, drawn);
  EXPECT_EQ(drawn, 38);
  EXPECT_EQ(s.Text(21, 9, 20), std::string(19, 'o') + "\xB1");
  // A smaller bar writes nothing and still reports its length.
  EXPECT_EQ(ProgressBar(s, 21, 9, 0x70, 38, '#', 1, 4, drawn), 9);
  // A quarter of 38 is 9.5, cut to 9. That is less than the 38 cells already drawn, so nothing is
  // written or erased.
  EXPECT_EQ(s.Text(21, 9, 19), std::string(19, 'o'));
}

TEST(ProgressBarTest, OddCounts) {
  // The returned length and the number of cells drawn are listed apart because they can differ: -1
  // of 3 returns -26 but draws nothing. With a total of 0 the drawn value comes back unchanged.
  // Half of 60000000 also needs 64 bits, as 30000000 * 78 is 2340000000.
  struct Case {
    int32_t current, total;
    int drawn, result, cells;
  } cases[] = {
      {5, 0, 0, 0, 0},  // no records: nothing, no crash
      {5, 0, 7, 7, 0},
      {1, 3, 0, 26, 26},  // cut toward zero
      {2, 3, 0, 52, 52},
      {9, 3, 0, 78, 78},  // more than the total: full, no further
      {-1, 3, 0, -26, 0},
      {INT32_MAX, INT32_MAX, 0, 78, 78},  // would wrap in 32 bits
      {30000000, 60000000, 0, 39, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + "/" + std::to_string(c.total));
    Screen s;
    EXPECT_EQ(ProgressBar(s, 1, 6, 76, 78, 177, c.current, c.total, c.drawn), c.result);
    int cells = 0;
    for (int x = 0; x < 80; ++x) cells += s.Char(x, 6) == 177;
    EXPECT_EQ(cells, c.cells);
  }
}

}  // namespace
}  // namespace volken
