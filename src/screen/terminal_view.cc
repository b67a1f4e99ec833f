/*
 * Turns changes in a Screen into terminal output by comparing its cells with a shadow copy of what
 * was last sent. A change notice passes through the rate limit to Draw, which checks foreground
 * and size, builds one string of cursor moves, colours and glyphs, and hands it to the writer. A
 * cleared valid_ makes the shadow worthless, so the next Draw clears the terminal and sends
 * everything; broken_ ends all output. Output needs Enter first, and a view that has left cannot
 * be entered again.
 */
#include "screen/terminal_view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "screen/cp437.h"

namespace volken {

namespace {

// Alternate screen, hidden cursor, automatic wrap off, default colours, home, clear. With wrap
// off, a glyph in the last column cannot push the output onto the next line or scroll it.
constexpr std::string_view kEnterSeq = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kLeaveSeq = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

TerminalView* g_active = nullptr;

// tcgetpgrp gives -1 when fd is no terminal or not the controlling one, which counts as background
// here.
bool InForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group != -1 && group == getpgrp();
}

// Writes all of `bytes` to `fd`. A terminal that cannot take output for a
// few seconds loses this update (false, errno EAGAIN); other errors mean the
// terminal is gone.
bool WriteAll(int fd, std::string_view bytes) {
  // The waiting budget covers the whole call and is not renewed by progress: after 20 polls of up
  // to 100 ms each, the next full terminal ends the attempt.
  int waited_ms = 0;
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waited_ms < 2000) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      waited_ms += 100;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

bool TerminalView::Wanted(int fd) {
  if (isatty(fd) != 1 || !InForeground(fd)) return false;
  const char* term = getenv("TERM");
  return term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}

TerminalView::TerminalView(Screen& screen, int fd, Options options)
    : screen_(screen), options_(options), fd_(fd) {
  // A lost update reports success, because false would set broken_ and silence the view for good.
  writer_ = [this](std::string_view bytes) {
    if (WriteAll(fd_, bytes)) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    valid_ = false;  // the update was lost: draw everything next time
    return true;
  };
  if (options_.bright_via_bold == 0) {
    const char* term = getenv("TERM");
    bold_ = term != nullptr && strncmp(term, "linux", 5) == 0;
  } else {
    bold_ = options_.bright_via_bold > 0;
  }
  MakeSgr();
  out_.reserve(64 * 1024);
  screen_.SetObserver(this);
}

TerminalView::TerminalView(Screen& screen, Writer writer, Options options)
    : screen_(screen), options_(options), writer_(std::move(writer)) {
  bold_ = options_.bright_via_bold > 0;
  MakeSgr();
  out_.reserve(64 * 1024);
  screen_.SetObserver(this);
}

TerminalView::~TerminalView() {
  Leave();
  // Another view may have registered on the same screen since; its registration must stay.
  if (screen_.Observer() == this) screen_.SetObserver(nullptr);
  if (g_active == this) g_active = nullptr;
}

TerminalView* TerminalView::Active() { return g_active; }

// In the background the Draw here sends nothing; sent_enter_ then stays false and a later Draw
// sends the enter sequence.
void TerminalView::Enter() {
  if (entered_ || finished_) return;
  entered_ = true;
  valid_ = false;
  g_active = this;
  entered_at_ = Clock::now();
  Draw();
}

void TerminalView::Update() {
  if (!entered_ || broken_) return;
  // The counter alone is not enough: after a lost update or a resize it may be unchanged while the
  // terminal is out of date.
  if (valid_ && screen_.Changes() == drawn_changes_) return;
  if (Clock::now() - last_draw_ < std::chrono::milliseconds(options_.min_interval_ms)) return;
  Draw();
}

void TerminalView::Flush() {
  if (!entered_ || broken_) return;
  if (valid_ && screen_.Changes() == drawn_changes_) return;
  Draw();
}

void TerminalView::ScreenFrame(int step, int steps) {
  if (!entered_ || broken_ || steps <= 0) return;
  const Clock::time_point now = Clock::now();
  // Step 0 fixes the pace for the whole animation. With the default options and 25 steps, a run of
  // 1 s gets a budget of 100 ms and 4 ms a step; a run of 300 ms gets 30 ms, so 1.2 ms a step, and
  // its frames are skipped.
  if (step == 0) {
    Clock::duration budget = std::chrono::milliseconds(options_.max_animation_ms);
    if (!options_.animation_at_full_length) budget = std::min(budget, (now - entered_at_) / 10);
    animation_start_ = now;
    frame_period_ = budget / steps;
  }
  if (frame_period_ < std::chrono::milliseconds(2)) return;
  Draw();
  // Sleeping until a time counted from the start, not for a period, keeps drawing time from adding
  // up over the steps.
  std::this_thread::sleep_until(animation_start_ + frame_period_ * (step + 1));
}

void TerminalView::Leave() {
  if (!entered_) return;
  if (sent_enter_) {
    // Flush must come before entered_ is cleared, as it does nothing on a view that is not
    // entered.
    Flush();
    Send(kLeaveSeq);
  }
  sent_enter_ = false;
  entered_ = false;
  finished_ = true;
  if (g_active == this) g_active = nullptr;
}

// Works for a view that was not entered too: the message is printed and just the leave sequence is
// omitted.
void TerminalView::LeaveAfterFatal() {
  if (finished_) return;
  finished_ = true;
  entered_ = false;
  if (g_active == this) g_active = nullptr;
  if (broken_ || (fd_ >= 0 && !InForeground(fd_))) return;
  // Room for five rows of 78 glyphs of up to three bytes, and the sequence.
  char buf[kLeaveSeq.size() + 5 * (78 * 3 + 1)];
  size_t n = 0;
  if (sent_enter_) {
    memcpy(buf, kLeaveSeq.data(), kLeaveSeq.size());
    n = kLeaveSeq.size();
    sent_enter_ = false;
  }
  bool any = false;
  for (int row = 19; row <= 23; ++row) {
    int end = 79;  // one past the last shown column
    while (end > 1) {
      const uint8_t c = screen_.Char(end - 1, row);
      if (c != ' ' && c != 0 && c != 255) break;
      --end;
    }
    // Empty rows are skipped until the first row with text; later ones give a bare line feed,
    // which keeps the spacing of the message.
    if (end == 1 && !any) continue;
    any = true;
    for (int column = 1; column < end; ++column) {
      const std::string_view g = Cp437ToUtf8(screen_.Char(column, row));
      memcpy(buf + n, g.data(), g.size());
      n += g.size();
    }
    buf[n++] = '\n';
  }
  if (n > 0) Send(std::string_view(buf, n));
}

bool TerminalView::Send(std::string_view bytes) {
  if (broken_) return false;
  if (!writer_(bytes)) broken_ = true;
  return !broken_;
}

// Runs before every drawing, so a resize is noticed without a signal handler. A new size clears
// valid_, since the terminal may have moved or cut its contents and the shadow lacks cells that
// were out of view.
bool TerminalView::QueryTerminal() {
  int columns = options_.columns;
  int rows = options_.rows;
  if (fd_ >= 0) {
    if (!InForeground(fd_)) {
      // Whatever happens on the terminal meanwhile, draw it all again later.
      valid_ = false;
      return false;
    }
    winsize ws{};
    if ((columns == 0 || rows == 0) && ioctl(fd_, TIOCGWINSZ, &ws) == 0) {
      if (columns == 0) columns = ws.ws_col;
      if (rows == 0) rows = ws.ws_row;
    }
  }
  if (columns <= 0) columns = Screen::kColumns;
  if (rows <= 0) rows = Screen::kRows;
  if (columns != term_columns_ || rows != term_rows_) {
    term_columns_ = columns;
    term_rows_ = rows;
    valid_ = false;
  }
  return true;
}

// Each sequence starts with 0 (reset), so it holds whatever colours came before. Attribute 76 has
// foreground 4, bright, and background 4; PC colour 4 is ANSI 1, which gives 0;91;41, or 0;1;31;41
// with bold.
void TerminalView::MakeSgr() {
  for (int attribute = 0; attribute < 256; ++attribute) {
    const int fg = attribute & 7;
    const bool bright = (attribute & 8) != 0;
    const int bg = (attribute >> 4) & 7;
    const char* blink = (attribute & 0x80) ? ";5" : "";
    auto& seq = sgr_[static_cast<size_t>(attribute)];
    const int n = bright && bold_
                      ? snprintf(seq.data(), seq.size(), "\x1b[0;1;%d;%d%sm", 30 + kAnsiColour[fg],
                                 40 + kAnsiColour[bg], blink)
                      : snprintf(seq.data(), seq.size(), "\x1b[0;%d;%d%sm",
                                 (bright ? 90 : 30) + kAnsiColour[fg], 40 + kAnsiColour[bg], blink);
    sgr_length_[static_cast<size_t>(attribute)] = static_cast<uint8_t>(n);
  }
}

void TerminalView::AppendCursor(int row, int column) {
  // CSI row ; column H, both from 1 (at most three digits each here).
  char seq[16];
  size_t n = 0;
  auto number = [&](int v) {
    if (v >= 100) seq[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) seq[n++] = static_cast<char>('0' + v / 10 % 10);
    seq[n++] = static_cast<char>('0' + v % 10);
  };
  seq[n++] = '\x1b';
  seq[n++] = '[';
  number(row + 1);
  seq[n++] = ';';
  number(column + 1);
  seq[n++] = 'H';
  out_.append(seq, n);
}

void TerminalView::Draw() {
  if (broken_ || !QueryTerminal()) return;
  out_.clear();
  if (!sent_enter_) {
    out_ += kEnterSeq;
    sent_enter_ = true;
    valid_ = false;
  } else if (!valid_) {
    out_ += "\x1b[0m\x1b[H\x1b[2J";
  }
  const auto cells = screen_.Bytes();
  const int rows = std::min(term_rows_, Screen::kRows);
  const int columns = std::min(term_columns_, Screen::kColumns);
  int at_row = -1, at_column = -1;  // where the terminal's cursor is, -1 unknown
  int attr = -1;                    // the colours in force, -1 unknown
  for (int row = 0; row < rows; ++row) {
    const size_t row_start = static_cast<size_t>(row * Screen::kBytesPerRow);
    // Compares just the visible part of the row; cells right of a narrow terminal are not kept in
    // the shadow.
    if (valid_ &&
        memcmp(&cells[row_start], &shadow_[row_start], 2 * static_cast<size_t>(columns)) == 0)
      continue;
    for (int column = 0; column < columns; ++column) {
      const size_t i = static_cast<size_t>(row * Screen::kBytesPerRow + 2 * column);
      const uint8_t ch = cells[i];
      const uint8_t at = cells[i + 1];
      if (valid_ && shadow_[i] == ch && shadow_[i + 1] == at) continue;
      // Neighbouring changed cells need no cursor move, as each glyph advances the cursor by one
      // column.
      if (row != at_row || column != at_column) AppendCursor(row, column);
      if (at != attr) {
        out_.append(sgr_[at].data(), sgr_length_[at]);
        attr = at;
      }
      out_ += Cp437ToUtf8(ch);
      shadow_[i] = ch;
      shadow_[i + 1] = at;
      at_row = row;
      at_column = column + 1;
      // At the right margin (wrap is off) the cursor does not advance.
      if (at_column >= term_columns_) at_row = -1;
    }
  }
  // Must precede Send: the writer clears valid_ when the update is lost, and setting it afterwards
  // would hide the loss.
  valid_ = true;
  drawn_changes_ = screen_.Changes();
  last_draw_ = Clock::now();
  if (!out_.empty()) Send(out_);
}

}  // namespace volken
