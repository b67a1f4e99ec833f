// The report window of the statistics reports on the status screen, cell
// by cell, and the screen image saved at the end of a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "installation_fixture.h"
#include "run/display.h"
#include "screen/screen.h"

namespace volken {
namespace {

class ReportWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A screen full of 'x' in attribute 0x4E, so that what the window
    // leaves alone shows.
    std::span<uint8_t, Screen::kBytes> b = display_.screen().MutableBytes();
    for (int i = 0; i < Screen::kCells; ++i) {
      b[2 * i] = 'x';
      b[2 * i + 1] = 0x4E;
    }
  }
  void TearDown() override { std::fclose(out_); }
  const Screen& screen() { return display_.screen(); }
  // Characters and attributes of a row's cells from `column` on.
  std::string Chars(int column, int row, int count) { return screen().Text(column, row, count); }
  std::string Attrs(int column, int row, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += static_cast<char>(screen().Attr(column + i, row));
    return out;
  }

  FILE* out_ = std::fopen("/dev/null", "w");
  ScreenDisplay display_{out_};
};

TEST_F(ReportWindow, ShadowBoxAndDivider) {
  display_.ReportWindow();
  const std::string inner(38, ' ');
  const std::string rule(38, '\xC4');
  EXPECT_EQ(Chars(20, 6, 40), "\xDA" + rule + "\xBF");
  EXPECT_EQ(Chars(20, 7, 40), "\xB3" + inner + "\xB3");
  EXPECT_EQ(Chars(20, 8, 40), "\xC3" + rule + "\xB4");
  EXPECT_EQ(Chars(20, 9, 40), "\xB3" + inner + "\xB3");
  EXPECT_EQ(Chars(20, 10, 40), "\xC0" + rule + "\xD9");
  for (int row = 6; row <= 10; ++row) {
    EXPECT_EQ(Attrs(20, row, 40), std::string(40, 25)) << row;
    // The shadow: two columns on the right, the characters kept.
    EXPECT_EQ(Chars(60, row, 2), "xx") << row;
    EXPECT_EQ(Attrs(60, row, 2), std::string(2, 7)) << row;
    EXPECT_EQ(Attrs(19, row, 1), "\x4E") << row;
    EXPECT_EQ(Attrs(62, row, 1), "\x4E") << row;
  }
  EXPECT_EQ(Attrs(20, 5, 42), std::string(42, 0x4E));
  EXPECT_EQ(Attrs(20, 11, 42), std::string(42, 0x4E));
}

TEST_F(ReportWindow, MessageAndBar) {
  display_.ReportWindow();
  display_.ReportMessage("Reading Statistics TMP file : 3");
  EXPECT_EQ(Chars(22, 7, 31), "Reading Statistics TMP file : 3");
  EXPECT_EQ(Attrs(22, 7, 31), std::string(31, 31));
  // A bar over 4 records: 9, 19, 28, 38 cells.
  display_.ReportProgress(0, 4);
  const int cells[] = {9, 19, 28, 38};
  for (int k = 1; k <= 4; ++k) {
    display_.ReportProgress(k, 4);
    const int n = cells[k - 1];
    EXPECT_EQ(Chars(21, 9, n), std::string(static_cast<size_t>(n), '\xB1')) << k;
    EXPECT_EQ(Attrs(21, 9, n), std::string(static_cast<size_t>(n), 76)) << k;
    EXPECT_EQ(Chars(21 + n, 9, 38 - n), std::string(static_cast<size_t>(38 - n), ' ')) << k;
  }
  EXPECT_EQ(Chars(59, 9, 1), "\xB3");
  // A new bar starts empty, in the window's colours.
  display_.ReportProgress(0, 10);
  EXPECT_EQ(Chars(21, 9, 38), std::string(38, ' '));
  EXPECT_EQ(Attrs(21, 9, 38), std::string(38, 25));
  display_.ReportProgress(1, 10);
  EXPECT_EQ(Chars(21, 9, 4), "\xB1\xB1\xB1 ");
}

// VOLKEN_SCREEN_IMAGE: the screen as it stands when the run ends, before
// it slides away.
TEST_F(ReportWindow, ScreenImageAtTheEnd) {
  test::TempDir dir;
  const std::string image = dir / "end.bin";
  display_.ReportWindow();
  const std::string before(reinterpret_cast<const char*>(screen().Bytes().data()), Screen::kBytes);
  setenv("VOLKEN_SCREEN_IMAGE", image.c_str(), 1);
  display_.SlideOutTo(std::nullopt);
  unsetenv("VOLKEN_SCREEN_IMAGE");
  EXPECT_EQ(test::ReadFile(image), before);
}

}  // namespace
}  // namespace volken
