// The 80 x 25 text screen and the primitives that draw on it.
//
// Screen holds the cells exactly as PC text-mode video memory does: 4000
// bytes, 80 columns by 25 rows, row by row, two bytes per cell — the code page
// 437 character first, then its attribute (low four bits foreground, next
// three background, top bit blink). The cell of column x and row y (both from
// 0) starts at byte y * 160 + 2 * x. A saved rectangle (RectBuffer) and the
// screen image file (the LOGO, 4000 bytes) use the same cell layout.
//
// Addressing is linear, as in video memory: a text that passes column 79 runs
// on at column 0 of the next row, and a rectangle wider than the row does the
// same. Nothing is ever read or written outside the 2000 cells: writes that
// fall outside are dropped, reads outside give a blank cell (' ', 7).
//
// Every drawing primitive bumps the screen's change counter and tells its
// observer (the terminal view) once it is done.
#ifndef VOLKEN_SCREEN_SCREEN_H_
#define VOLKEN_SCREEN_SCREEN_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace volken {

// Told about changes of a Screen. Both calls come after the buffer holds the
// new state.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // A primitive changed cells.
  virtual void ScreenChanged() = 0;
  // Step `step` (from 0) of an animation of `steps` steps (the slide-out)
  // is complete and should be seen.
  virtual void ScreenFrame(int step, int steps) = 0;
};

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kCells = kColumns * kRows;
  static constexpr int kBytes = kCells * 2;
  static constexpr int kBytesPerRow = kColumns * 2;
  static constexpr uint8_t kBlankChar = ' ';
  static constexpr uint8_t kBlankAttr = 7;

  // All cells blank (' ', attribute 7), as a cleared text screen.
  Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Cell contents; a place outside the screen reads as a blank cell.
  uint8_t Char(int column, int row) const;
  uint8_t Attr(int column, int row) const;
  // `count` characters from (column, row) on, running on as video memory
  // does. Convenient for tests.
  std::string Text(int column, int row, int count) const;

  // The 4000 bytes, read only.
  std::span<const uint8_t, kBytes> Bytes() const { return cells_; }
  // Writable access for tests and loaders; counts as a change (call
  // Touched() when done so that the observer hears of it).
  std::span<uint8_t, kBytes> MutableBytes();

  // Cell by linear index (row * 80 + column); indexes outside 0..1999 are
  // ignored on writes and read as blank.
  void PutCell(long index, uint8_t character, uint8_t attribute);
  void PutAttr(long index, uint8_t attribute);
  uint8_t CellChar(long index) const;
  uint8_t CellAttr(long index) const;

  // Grows with every change; a view compares it with what it has drawn.
  uint64_t Changes() const { return changes_; }
  // Ends a primitive: notifies the observer when cells changed since the
  // last notice.
  void Touched();
  // Asks the observer to show the current state as one animation step.
  void Frame(int step, int steps);

  // The observer, or nullptr. Not owned; it must outlive its registration.
  void SetObserver(ScreenObserver* observer) { observer_ = observer; }
  ScreenObserver* Observer() const { return observer_; }

  // The text cursor of SetCursorPos.
  int cursor_column = 0;
  int cursor_row = 0;

 private:
  std::array<uint8_t, kBytes> cells_;
  uint64_t changes_ = 0;
  uint64_t notified_ = 0;
  ScreenObserver* observer_ = nullptr;
};

// Saved cells of a rectangle of w x h: row by row, character and attribute
// per cell (w * h * 2 bytes).
using RectBuffer = std::vector<uint8_t>;

// Frame sets for DrawBox: top-left, top, top-right, left, right, bottom-left,
// bottom, bottom-right. A zero byte leaves that part undrawn.
using FrameSet = std::array<uint8_t, 8>;
inline constexpr int kFrameSetCount = 8;
extern const std::array<FrameSet, kFrameSetCount> kFrameSets;

// Writes the text's bytes into consecutive cells from (column, row), each with
// `attribute`, up to the end of the text or its first zero byte.
void PutText(Screen& screen, int column, int row, uint8_t attribute, std::string_view text);

// Formats like printf into a buffer of 256 characters (a longer result is cut
// after 255) and writes it with PutText. External text must be passed as an
// argument, never as the format.
void PrintAt(Screen& screen, int column, int row, uint8_t attribute, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Every cell of the rectangle gets the character and the attribute.
void FillBox(Screen& screen, int column, int row, int width, int height, uint8_t attribute,
             uint8_t character);

// Every cell of the rectangle gets the attribute; characters stay.
void SetAttr(Screen& screen, int column, int row, int width, int height, uint8_t attribute);

// Draws the frame `frame_set` (0..7; none or another number draws no frame)
// around the rectangle and, when `fill` is not 0, fills its interior with
// `fill` in `attribute`.
void DrawBox(Screen& screen, int column, int row, int width, int height, uint8_t attribute,
             uint8_t fill, std::optional<int> frame_set);

// Copies the rectangle to (column + column_offset, row + row_offset); the
// source may overlap the target, and source cells outside the screen arrive
// blank. 0 when moved (the copy needs no allocation, so it always is).
int MoveBlock(Screen& screen, int column, int row, int width, int height, int column_offset,
              int row_offset);

// The cells of the rectangle, or none when there is no memory (or the
// rectangle is empty or absurdly large).
std::optional<RectBuffer> SaveRect(const Screen& screen, int column, int row, int width,
                                   int height);

// Puts saved cells back into the rectangle at (column, row). Nothing happens
// without a buffer; a buffer shorter than w * h cells restores what it holds.
void RestoreRect(Screen& screen, const std::optional<RectBuffer>& rect, int column, int row,
                 int width, int height);

// Shows a screen image file: up to 4000 bytes read from `path` (a host path,
// opened plainly for reading) fill the screen from cell 0; cells the file
// does not cover are shown blank (' ', 7), and a file of odd length gives
// its last character attribute 7. 0 when shown; 1 when the file cannot be
// opened or read, with the screen unchanged.
int LoadScreenFile(Screen& screen, const std::string& path);
// The same from bytes in memory (only the first 4000 are used).
void LoadScreenImage(Screen& screen, std::span<const uint8_t> image);

// Lets the rectangle slide down off the screen, revealing `saved` (a whole
// 80 x 25 screen): styles 1 and 2; any other style does nothing. Each step
// is one animation frame for the observer.
void SlideOut(Screen& screen, int column, int row, int width, int height, int style,
              const std::optional<RectBuffer>& saved);

// Places the text cursor. There is one display page; `page` is ignored.
void SetCursorPos(Screen& screen, int page, int column, int row);

}  // namespace volken

#endif  // VOLKEN_SCREEN_SCREEN_H_
