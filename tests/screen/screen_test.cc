/*
 * Checks the drawing primitives on an 80 by 25 buffer of character and attribute pairs: boxes,
 * text, block moves, saved rectangles, image files and the slide-out animation. Many tests first
 * mark the whole screen with one pair, draw, and then collect the cells that no longer hold it, so
 * a stray write shows as well as a missing one. The file-loading tests write their images into a
 * temporary directory of their own. For the animation a recorder registers as the screen's
 * observer, counts change notices and copies the buffer at each step.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace volken {
namespace {

constexpr uint8_t kMark = 'x';
constexpr uint8_t kMarkAttr = 0x42;

// Every cell 'x' in attribute 0x42, so that untouched cells are recognisable.
void Mark(Screen& s) { FillBox(s, 0, 0, 80, 25, kMarkAttr, kMark); }

// Both halves must match, so a cell whose attribute alone was changed counts as touched.
bool Marked(const Screen& s, int column, int row) {
  return s.Char(column, row) == kMark && s.Attr(column, row) == kMarkAttr;
}

// Cells not marked any more, as (column, row) pairs.
std::vector<std::pair<int, int>> Touched(const Screen& s) {
  // The pairs come row by row. A cell redrawn with 'x' in 0x42 would pass as untouched, so a test
  // that counts cells has to draw with some other pair.
  std::vector<std::pair<int, int>> t;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      if (!Marked(s, c, r)) t.emplace_back(c, r);
  return t;
}

TEST(ScreenTest, StartsBlankInPlainAttribute) {
  Screen s;
  ASSERT_EQ(s.Bytes().size(), 4000u);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(s.Bytes()[2 * i], ' ');
    EXPECT_EQ(s.Bytes()[2 * i + 1], 7);
  }
}

TEST(ScreenTest, CellsAreLaidOutAsVideoMemory) {
  Screen s;
  PutText(s, 3, 2, 0x1F, "A");
  // A row is 80 cells of 2 bytes, 160 in all, with the character before its attribute: column 3 of
  // row 2 is at bytes 326 and 327.
  EXPECT_EQ(s.Bytes()[2 * 160 + 2 * 3], 'A');
  EXPECT_EQ(s.Bytes()[2 * 160 + 2 * 3 + 1], 0x1F);
}

TEST(ScreenTest, DrawBoxWithFrameAndFill) {
  Screen s;
  Mark(s);
  // Column, row, width and height come first, so the last column is 20 + 40 - 1 = 59 and the last
  // row 6 + 5 - 1 = 10. The 25 is the attribute, the blank the fill and 0 the frame set.
  DrawBox(s, 20, 6, 40, 5, 25, ' ', 0);
  EXPECT_EQ(s.Char(20, 6), 218);
  EXPECT_EQ(s.Char(59, 6), 191);
  EXPECT_EQ(s.Char(20, 10), 192);
  EXPECT_EQ(s.Char(59, 10), 217);
  for (int x = 21; x <= 58; ++x) {
    EXPECT_EQ(s.Char(x, 6), 196) << x;
    EXPECT_EQ(s.Char(x, 10), 196) << x;
  }
  for (int y = 7; y <= 9; ++y) {
    EXPECT_EQ(s.Char(20, y), 179);
    EXPECT_EQ(s.Char(59, y), 179);
    for (int x = 21; x <= 58; ++x) EXPECT_EQ(s.Char(x, y), ' ');
  }
  // Exactly the 40 x 5 rectangle changed, all of it in attribute 25.
  auto t = Touched(s);
  EXPECT_EQ(t.size(), 200u);
  for (auto [x, y] : t) {
    EXPECT_TRUE(x >= 20 && x <= 59 && y >= 6 && y <= 10) << x << "," << y;
    EXPECT_EQ(s.Attr(x, y), 25);
  }
}

TEST(ScreenTest, DrawBoxFillZeroLeavesInterior) {
  Screen s;
  Mark(s);
  // Fill 0 means no fill, not a zero character: the 4 by 2 cells inside the frame keep what they
  // held, and only 24 - 8 = 16 cells change.
  DrawBox(s, 10, 3, 6, 4, 31, 0, 1);
  for (int y = 4; y <= 5; ++y)
    for (int x = 11; x <= 14; ++x) EXPECT_TRUE(Marked(s, x, y)) << x << "," << y;
  EXPECT_EQ(s.Char(10, 3), 201);
  EXPECT_EQ(s.Char(15, 6), 188);
  EXPECT_EQ(Touched(s).size(), 6u * 4u - 4u * 2u);
}

TEST(ScreenTest, DrawBoxPlacesEachFramePart) {
  // Set 2 differs on every side, so a swapped part shows.
  Screen s;
  // The middle row reads as blanks because a new screen is blank and fill 0 leaves it so.
  DrawBox(s, 0, 0, 4, 3, 7, 0, 2);
  EXPECT_EQ(s.Text(0, 0, 4), "\xD6\xC4\xC4\xBF");
  EXPECT_EQ(s.Text(0, 1, 4), "\xBA  \xB3");
  EXPECT_EQ(s.Text(0, 2, 4), "\xD3\xC4\xC4\xD9");
}

TEST(ScreenTest, DrawBoxWithoutFrameOnlyFills) {
  Screen s;
  Mark(s);
  // Without a frame the edge is still left out of the fill: of the 4 by 4 box only the inner 2 by
  // 2 cells change.
  DrawBox(s, 5, 5, 4, 4, 0x70, '#', std::nullopt);
  auto t = Touched(s);
  ASSERT_EQ(t.size(), 4u);
  for (auto [x, y] : t) {
    EXPECT_TRUE(x >= 6 && x <= 7 && y >= 6 && y <= 7);
    EXPECT_EQ(s.Char(x, y), '#');
  }
  DrawBox(s, 5, 5, 4, 4, 0x70, 0, 9);  // no such set: nothing
  EXPECT_EQ(Touched(s).size(), 4u);
}

TEST(ScreenTest, SetAttrKeepsCharacters) {
  Screen s;
  PutText(s, 0, 1, 7, "shadow");
  // Covers columns 2 to 4; columns 1 and 5 are checked below to catch a width that is off by one.
  SetAttr(s, 2, 1, 3, 1, 0x08);
  EXPECT_EQ(s.Text(0, 1, 6), "shadow");
  EXPECT_EQ(s.Attr(1, 1), 7);
  EXPECT_EQ(s.Attr(2, 1), 8);
  EXPECT_EQ(s.Attr(4, 1), 8);
  EXPECT_EQ(s.Attr(5, 1), 7);
}

TEST(ScreenTest, PutTextRunsOnAndStopsAtTheEnd) {
  Screen s;
  // Five characters fit in columns 75 to 79 and the other five go on at column 0 of the next row,
  // as cells are numbered through the whole screen.
  PutText(s, 75, 0, 15, "0123456789");
  EXPECT_EQ(s.Text(75, 0, 5), "01234");
  EXPECT_EQ(s.Text(0, 1, 6), "56789 ");
  EXPECT_EQ(s.Attr(4, 1), 15);

  Screen t;
  Mark(t);
  // The text starts at cell 24 * 80 + 75 = 1995, so five cells are left before the end at 2000 and
  // the rest is dropped.
  PutText(t, 75, 24, 15, "0123456789");
  EXPECT_EQ(t.Text(75, 24, 5), "01234");
  EXPECT_EQ(Touched(t).size(), 5u);
  PutText(t, 0, 30, 15, "beyond");
  PutText(t, -5, 0, 15, "12345ab");  // the first five lie before cell 0
  EXPECT_EQ(t.Text(0, 0, 3), "abx");
}

TEST(ScreenTest, PutTextStopsAtZeroByte) {
  Screen s;
  // The length 5 is given because a string_view made from the bare literal would itself end at the
  // zero byte, and PutText would have nothing to stop at.
  PutText(s, 0, 0, 15, std::string_view("ab\0cd", 5));
  EXPECT_EQ(s.Text(0, 0, 5), "ab   ");
}

TEST(ScreenTest, PrintAtFormatsIntoAtMost255Cells) {
  Screen s;
  const std::string ext = "100%s\x1b";
  // The argument has 6 characters, so it is padded with 4 blanks to 10 before the bar. Its own
  // percent sign must come out as text, not be taken as a format a second time.
  PrintAt(s, 1, 23, 15, "%-10.10s|", ext.c_str());
  EXPECT_EQ(s.Text(1, 23, 11), "100%s\x1b    |");

  Screen t;
  Mark(t);
  PrintAt(t, 0, 0, 15, "%s", std::string(300, 'z').c_str());
  EXPECT_EQ(Touched(t).size(), 255u);
}

// Huge, negative and overflowing rectangles stay inside the buffer and cost
// no more than the cells they meet.
TEST(ScreenTest, RectanglesAreClippedToTheBuffer) {
  struct Case {
    int x, y, w, h;
    size_t cells;
  } cases[] = {
      {70, 24, 20, 1, 10},             // runs past the last cell
      {0, 23, 80, 5, 160},             // rows below the screen
      {-10, 0, 20, 1, 10},             // before cell 0
      {0, -3, 80, 4, 80},              // rows above the screen
      {0, 0, INT_MAX, INT_MAX, 2000},  // everything, quickly
      {INT_MAX, INT_MAX, 5, 5, 0},
      {INT_MIN, INT_MIN, INT_MAX, 3, 0},
      {10, 10, -4, 3, 0},
      {10, 10, 0, 0, 0},
  };
  // The screen is marked afresh before each counted call. FillBox and SetAttr must reach the same
  // cells, and attribute 1 differs from 0x42, so the same count serves for both.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    Screen s;
    Mark(s);
    FillBox(s, c.x, c.y, c.w, c.h, 1, '.');
    EXPECT_EQ(Touched(s).size(), c.cells);
    Mark(s);
    SetAttr(s, c.x, c.y, c.w, c.h, 1);
    EXPECT_EQ(Touched(s).size(), c.cells);
    Mark(s);
    // Nothing is expected of the result here: the calls have only to return, with sizes and
    // offsets whose sums do not fit an int and a saved buffer that does not match the rectangle.
    DrawBox(s, c.x, c.y, c.w, c.h, 1, '.', 0);
    RestoreRect(s, SaveRect(s, 0, 0, 80, 25), c.x, c.y, c.w, c.h);
    MoveBlock(s, c.x, c.y, c.w, c.h, c.w, c.h);
    MoveBlock(s, 0, 0, 80, 25, c.x, c.y);
  }
  Screen s;
  EXPECT_FALSE(SaveRect(s, 0, 0, INT_MAX, INT_MAX));
  EXPECT_FALSE(SaveRect(s, 0, 0, 0, 5));
}

TEST(ScreenTest, MoveBlockScrollsTheMessageArea) {
  Screen s;
  Mark(s);
  for (int row = 18; row <= 24; ++row) {
    PutText(s, 0, row, 0x1B, "\xBA");
    PutText(s, 79, row, 0x1B, "\xBA");
  }
  for (int i = 0; i < 5; ++i)
    PrintAt(s, 1, 19 + i, 15, "%-78.78s", ("message " + std::to_string(i)).c_str());
  // The last two arguments are an offset, not a target: rows 20 to 23 go up by one, onto 19 to 22,
  // and message 0 is overwritten. The width of 78 keeps the frame in columns 0 and 79 out of the
  // move.
  ASSERT_EQ(MoveBlock(s, 1, 20, 78, 4, 0, -1), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(s.Text(1, 19 + i, 10), "message " + std::to_string(i + 1) + " ");
  EXPECT_EQ(s.Text(1, 23, 10), "message 4 ");  // the copy's source row stays
  for (int row = 18; row <= 24; ++row) {
    EXPECT_EQ(s.Char(0, row), 0xBA);
    EXPECT_EQ(s.Char(79, row), 0xBA);
  }
  EXPECT_TRUE(Marked(s, 1, 18));
}

TEST(ScreenTest, MoveBlockDownOverlapping) {
  Screen s;
  for (int r = 0; r < 3; ++r) PutText(s, 0, r, 7, std::string(1, static_cast<char>('a' + r)));
  // Column 0, rows 0 to 2, goes two columns right and one row down, to column 2, rows 1 to 3.
  MoveBlock(s, 0, 0, 1, 3, 2, 1);
  EXPECT_EQ(s.Text(2, 1, 1) + s.Text(2, 2, 1) + s.Text(2, 3, 1), "abc");
}

TEST(ScreenTest, SaveAndRestoreRect) {
  Screen s;
  PutText(s, 10, 5, 0x1E, "ab");
  PutText(s, 10, 6, 0x2F, "cd");
  // The buffer is laid out like the screen, but with rows only as wide as the rectangle: 2 * 2
  // cells of 2 bytes make 8, and 'd', second in the second row, is at 4 + 2 = 6.
  std::optional<RectBuffer> r = SaveRect(s, 10, 5, 2, 2);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 8u);
  EXPECT_EQ((*r)[0], 'a');
  EXPECT_EQ((*r)[1], 0x1E);
  EXPECT_EQ((*r)[6], 'd');
  Screen t;
  RestoreRect(t, r, 0, 24, 2, 2);  // the second row falls off the screen
  EXPECT_EQ(t.Text(0, 24, 2), "ab");
  EXPECT_EQ(t.Attr(1, 24), 0x1E);
  Screen u;
  Mark(u);
  RestoreRect(u, std::nullopt, 0, 0, 2, 2);
  // One cell's worth of bytes for a rectangle of four: the first cell is restored and the other
  // three stay as they are.
  RestoreRect(u, RectBuffer{'q', 7}, 0, 0, 2, 2);  // shorter than the rectangle
  EXPECT_EQ(Touched(u).size(), 1u);
}

class LoadScreenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep tests that run at the same time out of each
    // other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("screen_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(LoadScreenFileTest, MissingFileLeavesScreen) {
  Screen s;
  Mark(s);
  EXPECT_EQ(LoadScreenFile(s, (dir_ / "nope.bin").string()), 1);
  EXPECT_TRUE(Touched(s).empty());
  EXPECT_EQ(LoadScreenFile(s, dir_.string()), 1);  // a directory cannot be read
  EXPECT_TRUE(Touched(s).empty());
}

TEST_F(LoadScreenFileTest, WholeImage) {
  std::string image;
  for (int i = 0; i < 2000; ++i) {
    image += static_cast<char>(i % 256);
    image += static_cast<char>((i * 7) % 256);
  }
  Screen s;
  // The image fills all 4000 bytes; the 8 bytes after it must be ignored without an error.
  EXPECT_EQ(LoadScreenFile(s, Write("logo.bin", image + "trailing")), 0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), s.Bytes().begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}

TEST_F(LoadScreenFileTest, ShortImageLeavesTheRestBlank) {
  Screen s;
  Mark(s);
  // The literal is split because "\x1FB" would be read as one hex escape. The file is 3 bytes
  // long, so cell 1 gets its character but keeps the blank screen's attribute 7.
  EXPECT_EQ(LoadScreenFile(s, Write("short.bin",
                                    "A\x1F"
                                    "B")),
            0);
  EXPECT_EQ(s.Char(0, 0), 'A');
  EXPECT_EQ(s.Attr(0, 0), 0x1F);
  EXPECT_EQ(s.Char(1, 0), 'B');
  EXPECT_EQ(s.Attr(1, 0), 7);
  for (int i = 2; i < 2000; ++i) {
    EXPECT_EQ(s.Bytes()[2 * i], ' ');
    EXPECT_EQ(s.Bytes()[2 * i + 1], 7);
  }
}

// Records the screen at every animation step.
class FrameRecorder : public ScreenObserver {
 public:
  // The destructor unregisters the recorder, so it must be declared after the screen it watches
  // and be destroyed first.
  explicit FrameRecorder(Screen& s) : screen_(s) { s.SetObserver(this); }
  ~FrameRecorder() override { screen_.SetObserver(nullptr); }
  void ScreenChanged() override { ++changes; }
  void ScreenFrame(int step, int steps) override {
    EXPECT_EQ(step, static_cast<int>(frames.size()));
    EXPECT_EQ(steps, 26);
    frames.emplace_back(screen_.Bytes().begin(), screen_.Bytes().end());
  }
  Screen& screen_;
  int changes = 0;
  std::vector<std::vector<uint8_t>> frames;
};

TEST(ScreenTest, SlideOutSinksRowByRow) {
  Screen s;
  std::optional<RectBuffer> saved = SaveRect(s, 0, 0, 80, 25);  // blank
  for (int r = 0; r < 25; ++r) PutText(s, 0, r, 0x1F, "row " + std::to_string(r));
  // Registered only after the rows are written, or their change notices would be counted too.
  FrameRecorder rec(s);
  SlideOut(s, 0, 0, 80, 25, 1, saved);
  ASSERT_EQ(rec.frames.size(), 26u);
  EXPECT_EQ(rec.changes, 0);  // only whole steps are shown
  for (size_t i = 0; i < rec.frames.size(); ++i) {
    const auto& f = rec.frames[i];
    auto text = [&](int row) {
      return std::string(1, static_cast<char>(f[row * 160])) + static_cast<char>(f[row * 160 + 2]);
    };
    // After i steps the top i rows show the saved screen and the old picture starts at row i. Step
    // 0 is the picture unmoved, and step 25 has nothing of it left, which makes 26 frames.
    for (int row = 0; row < static_cast<int>(i) && row < 25; ++row) EXPECT_EQ(text(row), "  ");
    if (i < 25) {
      EXPECT_EQ(text(static_cast<int>(i)), "ro") << i;
      EXPECT_EQ(f[i * 160 + 8], '0');  // the status screen's first row is on top
    }
  }
  EXPECT_TRUE(std::equal(saved->begin(), saved->end(), s.Bytes().begin()));

  Screen t;
  PutText(t, 0, 0, 7, "stays");
  FrameRecorder rec2(t);
  // With 3 in place of 1 the call does nothing: no frame is reported and the saved screen is not
  // put back.
  SlideOut(t, 0, 0, 80, 25, 3, saved);
  EXPECT_TRUE(rec2.frames.empty());
  EXPECT_EQ(t.Text(0, 0, 5), "stays");
}

TEST(ScreenTest, ObserverHearsOncePerPrimitive) {
  Screen s;
  FrameRecorder rec(s);
  FillBox(s, 0, 0, 80, 25, 7, 'a');
  EXPECT_EQ(rec.changes, 1);
  // Moving the cursor sets cursor_row but sends no change notice, so the count stays at 1.
  SetCursorPos(s, 0, 0, 24);
  EXPECT_EQ(s.cursor_row, 24);
  EXPECT_EQ(rec.changes, 1);
}

}  // namespace
}  // namespace volken
