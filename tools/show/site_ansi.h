// An ANSI text (the .ANS form of a statistics report) as HTML, the way a
// PC terminal shows it: 80 columns of code page 437 cells, each with a PC
// text attribute.
//
// The text drives an 80 x 25 window that scrolls: CR, LF (which also
// returns to the first column), TAB, BS, and the CSI sequences for colours
// (m), cursor moves (A B C D H f s u) and erasing (J K); other sequences are
// skipped, SUB (26) ends the text. Every other byte, control bytes
// included, is a cell showing its glyph. A line that scrolls out of the
// window is final and is written out at once, so memory stays the window's
// whatever the report's length. Writing into the 80th column leaves the
// cursor there until the next character (which wraps), so that an 80-column
// line ended by CR LF makes no empty line.
//
// Colours: SGR 30..37 and 40..47 are ANSI colours, which become PC colours
// through the terminal view's mapping (kAnsiColour); 1 is the bright
// foreground, 5 blink (shown as bold), 7 reverse, 0 and 22 25 27 39 49 undo
// them; 90..97 and 100..107 are the bright colours. Each line is
// <span class="line">...\n</span>; a run of cells of one attribute other
// than 07 (grey on black) is <span class="fF bB[ k]">, F the PC foreground
// (0..15), B the background (0..7) and k for blink.
#ifndef VOLKEN_TOOLS_SHOW_SITE_ANSI_H_
#define VOLKEN_TOOLS_SHOW_SITE_ANSI_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace volken::show {

class AnsiRenderer {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  // Lines written at most; the rest of a longer text is left out.
  static constexpr int64_t kMaxLines = 100000;

  // Appends the finished lines to `out`, which the caller may empty between
  // calls of Feed.
  explicit AnsiRenderer(std::string* out);

  void Feed(std::string_view bytes);
  // Writes out the window's lines (empty ones at its end left out).
  void Finish();
  // The text held more lines than kMaxLines.
  bool cut() const { return cut_; }

 private:
  struct Cell {
    uint8_t ch = 0;
    uint8_t attr = 7;
  };
  using Row = std::array<Cell, kColumns>;

  void Put(uint8_t c);
  void LineFeed();
  void Sequence(char final_byte);
  void Sgr();
  uint8_t Attribute() const;
  void EmitTop();
  void EmitRow(const Row& row);
  int Param(size_t i, int fallback) const;

  std::string* out_;
  std::vector<Row> window_;
  int top_ = 0;  // the window's first row in window_ (a ring)
  int row_ = 0, col_ = 0;
  int saved_row_ = 0, saved_col_ = 0;
  bool wrap_pending_ = false;
  // Colour state.
  int fg_ = 7, bg_ = 0;
  bool bright_ = false, blink_ = false, reverse_ = false;
  // Parser state.
  enum class State { kText, kEscape, kCsi, kDone } state_ = State::kText;
  std::vector<int> params_;
  bool param_digits_ = false;
  int64_t lines_ = 0;
  bool cut_ = false;
};

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_SITE_ANSI_H_
