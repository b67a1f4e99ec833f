/*
 * Draws on an in-memory text screen, a row-major array of cells that each hold a character byte
 * and an attribute byte. Rectangles pass through ForEachRun, which clips them against the linear
 * buffer, and their cells are then written by PutCell or PutAttr, which count changes. The drawing
 * functions finish with Touched, which tells the observer once per operation instead of once per
 * cell. SlideOut animates instead with Frame, one notification per step. Code that writes through
 * MutableBytes must call Touched itself afterwards.
 */
#include "screen/screen.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace volken {

namespace {

// Signed, so that a negative cell number compares as below zero in the bounds checks.
constexpr long kCells = Screen::kCells;
constexpr long kColumns = Screen::kColumns;

// A saved rectangle larger than this many cells is refused like a failed
// allocation: no caller needs one, and zero-filling it could exhaust memory.
constexpr int64_t kMaxRectCells = int64_t{1} << 22;

// C++ division rounds toward zero, which would pick the wrong row for cells before the buffer: -5
// / 80 gives 0, while the floor is -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Calls fn(rect_row, first_rect_column, first_index, count) for every row of
// the rectangle whose cells touch the buffer, with the part that lies inside.
// Rows are 80 cells apart in the linear buffer whatever the width.
template <class Fn>
void ForEachRun(int64_t x, int64_t y, int64_t w, int64_t h, Fn fn) {
  // Callers may pass a size already reduced below one, such as the interior of a box two cells
  // wide; it covers nothing.
  if (w <= 0 || h <= 0) return;
  // Only the linear position is clipped, not the column, so a row that runs past column 79
  // continues at the start of the next one. With x = 78, y = 0 and w = 4 the cells are 78 to 81,
  // the last two being columns 0 and 1 of row 1.
  const int64_t base = y * kColumns + x;
  // Row r covers [base + 80 r, base + 80 r + w); keep the rows that meet
  // [0, kCells).
  const int64_t r_lo = std::max<int64_t>(0, FloorDiv(-w - base, kColumns) + 1);
  const int64_t r_hi = std::min<int64_t>(h - 1, FloorDiv(kCells - 1 - base, kColumns));
  for (int64_t r = r_lo; r <= r_hi; ++r) {
    const int64_t start = base + r * kColumns;
    // With x = -5, y = 0 and w = 10, row 0 starts at cell -5: lo is 0 and hi is 5, so fn gets
    // rectangle column 5, index 0 and count 5.
    const int64_t lo = std::max<int64_t>(start, 0);
    const int64_t hi = std::min<int64_t>(start + w, kCells);
    if (lo < hi) fn(r, lo - start, lo, hi - lo);
  }
}

}  // namespace

// Each set lists top left, top, top right, left, right, bottom left, bottom, bottom right; DrawBox
// picks the glyphs by these positions.
const std::array<FrameSet, kFrameSetCount> kFrameSets = {{
    {218, 196, 191, 179, 179, 192, 196, 217},
    {201, 205, 187, 186, 186, 200, 205, 188},
    {214, 196, 191, 186, 179, 211, 196, 217},
    {218, 196, 183, 179, 186, 192, 196, 189},
    {214, 196, 183, 186, 186, 211, 196, 189},
    {213, 205, 184, 179, 179, 212, 205, 190},
    {201, 205, 184, 186, 179, 211, 196, 217},
    {218, 196, 183, 179, 186, 212, 205, 188},
}};

Screen::Screen() {
  for (int i = 0; i < kCells; ++i) {
    cells_[2 * i] = kBlankChar;
    cells_[2 * i + 1] = kBlankAttr;
  }
}

// Column and row are checked separately here, so column 80 reads as blank and not as the first
// cell of the next row.
uint8_t Screen::Char(int column, int row) const {
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return kBlankChar;
  return cells_[row * kBytesPerRow + 2 * column];
}

uint8_t Screen::Attr(int column, int row) const {
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return kBlankAttr;
  return cells_[row * kBytesPerRow + 2 * column + 1];
}

// Reads by linear cell number: a count that passes the end of the row goes on into the next, and
// cells outside the buffer read as blanks, so the result has count characters when count is
// positive.
std::string Screen::Text(int column, int row, int count) const {
  std::string s;
  const long first = static_cast<long>(row) * kColumns + column;
  for (long i = 0; i < count; ++i) s += static_cast<char>(CellChar(first + i));
  return s;
}

// The change is counted when the span is handed out, not when it is written. Finish writing before
// calling Touched; a write made through the span after that is not counted.
std::span<uint8_t, Screen::kBytes> Screen::MutableBytes() {
  ++changes_;
  return cells_;
}

// Cells outside the buffer are dropped silently, which lets callers draw partly off the screen.
// Rewriting a cell with the same values still counts as a change.
void Screen::PutCell(long index, uint8_t character, uint8_t attribute) {
  if (index < 0 || index >= kCells) return;
  cells_[2 * index] = character;
  cells_[2 * index + 1] = attribute;
  ++changes_;
}

void Screen::PutAttr(long index, uint8_t attribute) {
  if (index < 0 || index >= kCells) return;
  cells_[2 * index + 1] = attribute;
  ++changes_;
}

uint8_t Screen::CellChar(long index) const {
  return (index < 0 || index >= kCells) ? kBlankChar : cells_[2 * index];
}

uint8_t Screen::CellAttr(long index) const {
  return (index < 0 || index >= kCells) ? kBlankAttr : cells_[2 * index + 1];
}

void Screen::Touched() {
  if (changes_ == notified_) return;
  // Recorded before the call, so that an observer that calls Touched again without changing
  // anything does not recurse.
  notified_ = changes_;
  if (observer_ != nullptr) observer_->ScreenChanged();
}

void Screen::Frame(int step, int steps) {
  // Marks the pending changes as shown, so the next Touched does not report them again. Unlike
  // Touched, the observer is called even when nothing changed.
  notified_ = changes_;
  if (observer_ != nullptr) observer_->ScreenFrame(step, steps);
}

void PutText(Screen& screen, int column, int row, uint8_t attribute, std::string_view text) {
  const long first = static_cast<long>(row) * kColumns + column;
  // Text ends at its first NUL; without one, find returns npos and the size is the smaller value.
  const size_t end = std::min(text.find('\0'), text.size());
  // Beyond the last cell nothing more can land.
  for (size_t i = 0; i < end && first + static_cast<long>(i) < kCells; ++i)
    screen.PutCell(first + static_cast<long>(i), static_cast<uint8_t>(text[i]), attribute);
  screen.Touched();
}

void PrintAt(Screen& screen, int column, int row, uint8_t attribute, const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // A formatting error leaves the screen untouched. Otherwise n is the length the full text would
  // have had, so it is capped at the 255 characters that buf holds beside its terminator: a
  // 300-character result shows its first 255.
  if (n < 0) return;
  PutText(screen, column, row, attribute,
          std::string_view(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)));
}

namespace {

// Leaves out Touched, so that DrawBox can draw border and interior under a single notification.
void FillCells(Screen& screen, int64_t column, int64_t row, int64_t width, int64_t height,
               uint8_t attribute, uint8_t character) {
  ForEachRun(column, row, width, height, [&](int64_t, int64_t, int64_t index, int64_t count) {
    for (int64_t i = 0; i < count; ++i) screen.PutCell(index + i, character, attribute);
  });
}

}  // namespace

void FillBox(Screen& screen, int column, int row, int width, int height, uint8_t attribute,
             uint8_t character) {
  FillCells(screen, column, row, width, height, attribute, character);
  screen.Touched();
}

void SetAttr(Screen& screen, int column, int row, int width, int height, uint8_t attribute) {
  ForEachRun(column, row, width, height, [&](int64_t, int64_t, int64_t index, int64_t count) {
    for (int64_t i = 0; i < count; ++i) screen.PutAttr(index + i, attribute);
  });
  screen.Touched();
}

void DrawBox(Screen& screen, int column, int row, int width, int height, uint8_t attribute,
             uint8_t fill, std::optional<int> frame_set) {
  // An absent or out-of-range set draws no border, but the fill below still happens.
  if (frame_set && *frame_set >= 0 && *frame_set < kFrameSetCount) {
    const FrameSet& f = kFrameSets[static_cast<size_t>(*frame_set)];
    const int64_t x = column, y = row, w = width, h = height;
    // A zero glyph leaves the cell beneath as it is. Coordinates are 64-bit so that sums near the
    // limits of int cannot overflow before the range check.
    auto put = [&](int64_t cx, int64_t cy, uint8_t ch) {
      if (ch == 0) return;
      const int64_t index = cy * kColumns + cx;
      if (index >= 0 && index < kCells) screen.PutCell(static_cast<long>(index), ch, attribute);
    };
    // Edges only where they can reach the buffer, so a huge box costs nothing.
    const int64_t rows_end = std::min<int64_t>(y + h - 2, Screen::kRows + kCells);
    for (int64_t cy = std::max<int64_t>(y + 1, -kCells); cy <= rows_end; ++cy) {
      put(x, cy, f[3]);
      put(x + w - 1, cy, f[4]);
    }
    const int64_t cols_end = std::min<int64_t>(x + w - 2, kCells);
    for (int64_t cx = std::max<int64_t>(x + 1, -kCells); cx <= cols_end; ++cx) {
      put(cx, y, f[1]);
      put(cx, y + h - 1, f[6]);
    }
    // Corners follow the edges, so where a very thin box makes them share a cell, the corner stays
    // visible.
    put(x, y, f[0]);
    put(x, y + h - 1, f[5]);
    put(x + w - 1, y, f[2]);
    put(x + w - 1, y + h - 1, f[7]);
  }
  // The interior is inset by one cell on each side, with or without a border: a 10 by 5 box at 0,0
  // fills columns 1 to 8 of rows 1 to 3. A fill of 0 keeps what is there.
  if (fill != 0)
    FillCells(screen, int64_t{column} + 1, int64_t{row} + 1, int64_t{width} - 2,
              int64_t{height} - 2, attribute, fill);
  screen.Touched();
}

// Copies the block to its offset position; source cells that the target does not cover keep their
// contents. The result is always 0.
int MoveBlock(Screen& screen, int column, int row, int width, int height, int column_offset,
              int row_offset) {
  // A copy of the whole screen stands for the temporary buffer: the source
  // may overlap the target, and no allocation can fail.
  std::array<uint8_t, Screen::kBytes> copy;
  std::copy(screen.Bytes().begin(), screen.Bytes().end(), copy.begin());
  const int64_t shift = int64_t{row_offset} * kColumns + column_offset;
  ForEachRun(int64_t{column} + column_offset, int64_t{row} + row_offset, width, height,
             [&](int64_t, int64_t, int64_t index, int64_t count) {
               for (int64_t i = 0; i < count; ++i) {
                 // Walks the target and looks back to the source. One row down gives a shift of
                 // 80, so cell 80 takes old cell 0; a source outside the buffer yields a blank.
                 const int64_t src = index + i - shift;
                 const bool inside = src >= 0 && src < kCells;
                 screen.PutCell(static_cast<long>(index + i),
                                inside ? copy[2 * src] : Screen::kBlankChar,
                                inside ? copy[2 * src + 1] : Screen::kBlankAttr);
               }
             });
  screen.Touched();
  return 0;
}

std::optional<RectBuffer> SaveRect(const Screen& screen, int column, int row, int width,
                                   int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Multiplied in 64 bits, so that two large int sizes cannot wrap around and slip under the
  // limit.
  const int64_t cells = int64_t{width} * height;
  if (cells > kMaxRectCells) return std::nullopt;
  RectBuffer rect;
  try {
    rect.resize(static_cast<size_t>(cells) * 2);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // ForEachRun visits only the part inside the buffer, so the rest of the rectangle must be blank
  // beforehand.
  for (int64_t i = 0; i < cells; ++i) {
    rect[2 * i] = Screen::kBlankChar;
    rect[2 * i + 1] = Screen::kBlankAttr;
  }
  ForEachRun(column, row, width, height, [&](int64_t r, int64_t c, int64_t index, int64_t count) {
    const auto from = screen.Bytes().begin() + 2 * index;
    // The saved rows are width cells apart, not 80, so a restore must use the same width or the
    // rows shear.
    std::copy(from, from + 2 * count, rect.begin() + 2 * (r * width + c));
  });
  return rect;
}

namespace {

// RestoreRect without telling the observer (the slide-out shows whole steps).
void RestoreCells(Screen& screen, const RectBuffer& rect, int column, int row, int width,
                  int height) {
  const int64_t have = static_cast<int64_t>(rect.size() / 2);
  ForEachRun(column, row, width, height, [&](int64_t r, int64_t c, int64_t index, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      const int64_t cell = r * width + c + i;
      // A buffer smaller than the rectangle restores the cells it has and leaves the others alone.
      if (cell >= have) return;
      screen.PutCell(static_cast<long>(index + i), rect[2 * cell], rect[2 * cell + 1]);
    }
  });
}

}  // namespace

void RestoreRect(Screen& screen, const std::optional<RectBuffer>& rect, int column, int row,
                 int width, int height) {
  if (!rect) return;
  RestoreCells(screen, *rect, column, row, width, height);
  screen.Touched();
}

void LoadScreenImage(Screen& screen, std::span<const uint8_t> image) {
  // Counts one change even for an empty image, so the Touched below always notifies the observer.
  auto cells = screen.MutableBytes();
  const size_t n = std::min(image.size(), cells.size());
  std::copy(image.begin(), image.begin() + static_cast<long>(n), cells.begin());
  // Cells the image does not cover are blank; a character without its
  // attribute gets the plain one.
  for (size_t i = n; i < cells.size(); ++i)
    cells[i] = (i % 2 == 0) ? Screen::kBlankChar : Screen::kBlankAttr;
  screen.Touched();
}

// Returns 0 on success and 1 when the file cannot be opened or read. The screen is changed only
// after the whole read succeeded; a short file is no failure.
int LoadScreenFile(Screen& screen, const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return 1;
  std::array<uint8_t, Screen::kBytes> image;
  size_t n = 0;
  while (n < image.size()) {
    const size_t got = fread(image.data() + n, 1, image.size() - n, f);
    if (got == 0) break;
    n += got;
  }
  // The error flag belongs to the open stream, so it has to be read before fclose.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) return 1;
  LoadScreenImage(screen, std::span<const uint8_t>(image.data(), n));
  return 0;
}

void SlideOut(Screen& screen, int column, int row, int width, int height, int style,
              const std::optional<RectBuffer>& saved) {
  // Styles 1 and 2 behave alike; other values do nothing.
  if (style != 1 && style != 2) return;
  const std::optional<RectBuffer> rect = SaveRect(screen, column, row, width, height);
  if (!rect) return;
  // Without a saved screen the rectangle sinks over a cleared one.
  RectBuffer under;
  if (saved) {
    // Must hold a full 80 by 25 screen, since each step restores it with those dimensions.
    under = *saved;
  } else {
    Screen cleared;
    under.assign(cleared.Bytes().begin(), cleared.Bytes().end());
  }
  // Steps while the rectangle is still wholly above the screen show nothing.
  const int64_t first = std::max<int64_t>(0, -int64_t{row} - height);
  // At the last step the top is row 25, just below the screen, so only the background remains.
  // From row 0 that makes 26 frames, i = 0 to 25.
  const int64_t last = Screen::kRows - int64_t{row};
  for (int64_t i = first; i <= last; ++i) {
    // The background is repainted first at each step to erase the rectangle from its previous
    // position.
    RestoreCells(screen, under, 0, 0, Screen::kColumns, Screen::kRows);
    const int64_t top = row + i;
    const int64_t visible = std::min<int64_t>(height, Screen::kRows - top);
    if (visible > 0)
      RestoreCells(screen, *rect, column, static_cast<int>(top), width, static_cast<int>(visible));
    screen.Frame(static_cast<int>(i - first), static_cast<int>(last - first + 1));
  }
}

// Only stores the position: it is not range-checked, counts as no change and does not notify the
// observer.
void SetCursorPos(Screen& screen, int /*page*/, int column, int row) {
  screen.cursor_column = column;
  screen.cursor_row = row;
}

}  // namespace volken
