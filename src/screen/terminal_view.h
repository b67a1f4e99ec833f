// Shows a Screen on a terminal.
//
// The view draws the 80 x 25 cells on the terminal's alternate screen from
// Enter() to Leave(). Every byte is drawn as its code page 437 glyph in UTF-8
// (control bytes included, so text on the screen never reaches the terminal
// as a control sequence); attributes become ANSI colours in PC order (PC blue
// is ANSI blue, PC brown ANSI yellow, ...), a bright foreground as 90..97 (or
// bold on the Linux console), bit 7 as blink. A terminal smaller than 80 x 25
// shows the top-left part.
//
// Drawing is cheap for a busy run: the view remembers what the terminal
// shows and sends only changed cells, at most once per interval (50 ms), each
// update as one write. The view observes its Screen, so every primitive
// brings it up to date within that bound; a change that lands inside the
// interval waits for the next Update() or Flush(). Call Flush() where the run
// may pause (after a message, before waiting on a lock) and Update() in
// waiting loops.
//
// While the process is not in the terminal's foreground process group
// nothing is drawn (no SIGTTOU); back in the foreground the next update
// redraws everything. A write error other than EINTR/EAGAIN (a hung-up
// terminal) silences the view for good.
#ifndef VOLKEN_SCREEN_TERMINAL_VIEW_H_
#define VOLKEN_SCREEN_TERMINAL_VIEW_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace volken {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
inline constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class TerminalView : public ScreenObserver {
 public:
  struct Options {
    // Least time between two rate-limited updates.
    int min_interval_ms = 50;
    // The most the slide-out may take. Unless `animation_at_full_length`, it
    // also takes no more than a tenth of the time since Enter(), so that a
    // quick run is not made slow by its own ending; steps that would come
    // less than 2 ms apart are not drawn (Leave shows the end).
    int max_animation_ms = 250;
    bool animation_at_full_length = false;
    // Bright foreground as bold + 30..37 instead of 90..97. 0 = decide from
    // TERM (bold for the Linux console).
    int bright_via_bold = 0;
    // Terminal size; 0 = ask the terminal (TIOCGWINSZ), 80 x 25 when it
    // cannot tell.
    int columns = 0;
    int rows = 0;
  };
  // Takes the bytes of one update; false when the terminal is gone.
  using Writer = std::function<bool(std::string_view)>;

  // True when `fd` should show a view: a terminal whose foreground process
  // group is ours, with TERM set and not "dumb".
  static bool Wanted(int fd);

  // A view of `screen` on the terminal `fd`.
  TerminalView(Screen& screen, int fd, Options options);
  explicit TerminalView(Screen& screen, int fd) : TerminalView(screen, fd, Options()) {}
  // A view that hands its output to `writer` (no terminal queries; tests).
  TerminalView(Screen& screen, Writer writer, Options options);
  // Leave()s when still entered and stops observing the screen.
  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  // Switches to the alternate screen, hides the cursor and draws everything.
  void Enter();
  // Draws changed cells unless the last update was less than the interval ago.
  void Update();
  // Draws changed cells now.
  void Flush();
  // Forgets what the terminal shows: the next update draws everything (after
  // SIGCONT, or when something else wrote to the terminal).
  void Invalidate() { valid_ = false; }
  // Draws what is pending, restores colours, wrap and cursor and returns to
  // the normal screen. Nothing happens when not entered.
  void Leave();
  // The exit path after a fatal error: leaves the alternate screen (without
  // drawing more), shows the cursor, then prints the message area (rows 19
  // to 23, columns 1 to 78, trailing blanks cut, leading empty rows left
  // out) as UTF-8 lines on the normal screen, so that the reason stays
  // visible. Allocates nothing and throws nothing; runs once, later calls
  // and a later Leave() do nothing.
  void LeaveAfterFatal();

  bool entered() const { return entered_; }
  // The view between Enter() and Leave(), or nullptr: for exit handlers.
  static TerminalView* Active();

  // ScreenObserver
  void ScreenChanged() override { Update(); }
  void ScreenFrame(int step, int steps) override;

 private:
  using Clock = std::chrono::steady_clock;

  void Draw();
  bool QueryTerminal();  // size and foreground; false when not to draw now
  void MakeSgr();
  void AppendCursor(int row, int column);
  bool Send(std::string_view bytes);

  Screen& screen_;
  Options options_;
  int fd_ = -1;
  Writer writer_;
  bool bold_ = false;

  bool entered_ = false;
  bool sent_enter_ = false;  // the terminal is on the alternate screen
  bool finished_ = false;    // LeaveAfterFatal ran
  bool broken_ = false;
  bool valid_ = false;  // shadow_ holds what the terminal shows
  std::array<uint8_t, Screen::kBytes> shadow_{};
  // The colour sequence of every attribute, made once.
  std::array<std::array<char, 24>, 256> sgr_{};
  std::array<uint8_t, 256> sgr_length_{};
  uint64_t drawn_changes_ = 0;
  int term_columns_ = Screen::kColumns;
  int term_rows_ = Screen::kRows;
  Clock::time_point last_draw_{};
  Clock::time_point entered_at_{};
  Clock::time_point animation_start_{};
  Clock::duration frame_period_{};
  std::string out_;
};

}  // namespace volken

#endif  // VOLKEN_SCREEN_TERMINAL_VIEW_H_
