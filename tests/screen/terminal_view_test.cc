/*
 * Tests the code that turns screen cells into terminal output. A primitive changes the Screen, the
 * view sends bytes to a callback, and the callback feeds them to a terminal model whose glyphs and
 * colours are compared with the screen's own cells. The model also collects errors, so malformed
 * or unexpected output fails a test even when the picture is right. The life cycle of a view is
 * Enter, then updates, then Leave or LeaveAfterFatal. The last test replaces the callback with a
 * real pseudo terminal and a child process.
 */
#include "screen/terminal_view.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "screen/cp437.h"
#include "screen/status.h"
#include "vt_model.h"

namespace volken {
namespace {

// The ANSI SGR colours a PC attribute must come out as.
struct Colours {
  int fg, bg;
  bool blink;
};
Colours Expected(uint8_t attr) {
  // PC colours use bit 0 for blue and bit 2 for red, ANSI the other way round, so the table swaps
  // these two bits: 1 becomes 4 and 6 becomes 3. For 0x1F the foreground is 90 + 7 = 97 and the
  // background 40 + 4 = 44.
  static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return {((attr & 8) ? 90 : 30) + ansi[attr & 7], 40 + ansi[(attr >> 4) & 7], (attr & 0x80) != 0};
}

// A view writing into a string, fed to a terminal model.
struct Harness {
  explicit Harness(Screen& s, int columns = 80, int rows = 25, int interval_ms = 0)
      : vt(columns, rows),
        view(
            s,
            [this](std::string_view b) {
              out += b;
              ++writes;
              vt.Feed(b);
              return true;
            },
            Opts(columns, rows, interval_ms)) {}
  static TerminalView::Options Opts(int columns, int rows, int interval_ms) {
    TerminalView::Options o;
    // The size is given here so that the view does not depend on the terminal the tests run in.
    o.columns = columns;
    o.rows = rows;
    o.min_interval_ms = interval_ms;
    o.max_animation_ms = 26 * 2;
    // Without this a run as short as a test would skip the slide-out, as QuickRunSkipsTheSlideOut
    // shows.
    o.animation_at_full_length = true;
    return o;
  }
  // The callback uses out, writes and vt, so they are declared before view: they exist before it
  // is built and are destroyed after it.
  std::string out;
  int writes = 0;
  VtModel vt;
  TerminalView view;
};

void ExpectShows(const Screen& s, const VtModel& vt, int columns = 80, int rows = 25) {
  // The message is evaluated only when the check fails, and then there is at least one error for
  // front() to return.
  EXPECT_TRUE(vt.errors().empty()) << vt.errors().front();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const VtCell& cell = vt.At(c, r);
      const Colours want = Expected(s.Attr(c, r));
      // A failed ASSERT returns from this helper at the first wrong cell, which avoids up to 2000
      // similar reports; the calling test goes on.
      ASSERT_EQ(cell.glyph, Cp437ToUnicode(s.Char(c, r))) << c << "," << r;
      ASSERT_EQ(cell.fg, want.fg) << c << "," << r;
      ASSERT_EQ(cell.bg, want.bg) << c << "," << r;
      ASSERT_EQ(cell.blink, want.blink) << c << "," << r;
    }
}

TEST(Cp437Test, GlyphsOfControlBytesAndBack) {
  EXPECT_EQ(Cp437ToUtf8(1), "☺");
  EXPECT_EQ(Cp437ToUtf8(3), "♥");
  EXPECT_EQ(Cp437ToUtf8(7), "•");
  EXPECT_EQ(Cp437ToUtf8(27), "←");
  EXPECT_EQ(Cp437ToUtf8(127), "⌂");
  EXPECT_EQ(Cp437ToUtf8(177), "▒");
  EXPECT_EQ(Cp437ToUtf8(0), " ");
  // Letters, symbols and box drawing of the upper half.
  const std::pair<int, const char*> upper[] = {
      {0x80, "Ç"}, {0x81, "ü"},      {0x9B, "¢"}, {0xB0, "░"}, {0xB3, "│"},
      {0xC4, "─"}, {0xDB, "█"},      {0xE1, "ß"}, {0xE3, "π"}, {0xF8, "°"},
      {0xFE, "■"}, {0xFF, "\u00A0"}, {0x10, "►"}, {0x1F, "▼"}, {0x7E, "~"}};
  for (const auto& [code, glyph] : upper)
    EXPECT_EQ(Cp437ToUtf8(static_cast<uint8_t>(code)), glyph) << code;
  // Starts at 1 because byte 0 is shown as a blank, and a blank maps back to 32, not to 0.
  for (int b = 1; b < 256; ++b)
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b);
  EXPECT_EQ(UnicodeToCp437(U' '), 32);
  // A character that has no place in the code page gives -1.
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  EXPECT_EQ(Cp437StringToUtf8("\xC9\xCD\xBB"), "╔═╗");
}

TEST(TerminalViewTest, EveryByteAndAttributeAsGlyphAndColour) {
  Screen s;
  auto cells = s.MutableBytes();
  for (int i = 0; i < 2000; ++i) {
    cells[2 * i] = static_cast<uint8_t>(i % 256);
    // Adding i / 256 changes the pairing on each pass through the characters: byte 1 has attribute
    // 37 in cell 1 and 38 in cell 257.
    cells[2 * i + 1] = static_cast<uint8_t>((i * 37 + i / 256) % 256);
  }
  // An area name with ESC and BEL, the way the status screen writes it.
  PutText(s, 18, 2, 15, "\x1b[2J\x07 evil");
  Harness h(s);
  h.view.Enter();
  EXPECT_TRUE(h.vt.alternate());
  EXPECT_FALSE(h.vt.cursor_visible());
  EXPECT_FALSE(h.vt.autowrap());
  ExpectShows(s, h.vt);
  // The escape byte is in column 18 and the bell four cells later. Sent raw, the first would start
  // a clear-screen sequence in the model and the second would be recorded as an error.
  EXPECT_EQ(h.vt.At(18, 2).glyph, U'←');
  EXPECT_EQ(h.vt.At(22, 2).glyph, U'•');
  EXPECT_EQ(h.writes, 1);  // one write per update
}

TEST(TerminalViewTest, ColoursInPcOrder) {
  // The expected codes are written out by hand, so this test does not rely on the table in
  // Expected.
  struct Case {
    uint8_t attr;
    int fg, bg;
  } cases[] = {
      {0x01, 34, 40},  // blue
      {0x04, 31, 40},  // red
      {0x03, 36, 40},  // cyan
      {0x06, 33, 40},  // brown
      {0x1F, 97, 44},  // white on blue
      {0x4C, 91, 41},  // light red on red (the bar)
      {0x36, 33, 46},  // brown on cyan
      {0x07, 37, 40},
  };
  Screen s;
  for (int i = 0; i < 8; ++i) PutText(s, i, 0, cases[i].attr, "#");
  // 0xCE is blink (bit 7), background 4 and foreground 14, hence 41 and 93 below.
  PutText(s, 0, 1, 0xCE, "b");
  Harness h(s);
  h.view.Enter();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(h.vt.At(i, 0).fg, cases[i].fg) << i;
    EXPECT_EQ(h.vt.At(i, 0).bg, cases[i].bg) << i;
    EXPECT_FALSE(h.vt.At(i, 0).blink);
  }
  EXPECT_TRUE(h.vt.At(0, 1).blink);
  EXPECT_EQ(h.vt.At(0, 1).fg, 93);
  EXPECT_EQ(h.vt.At(0, 1).bg, 41);
}

TEST(TerminalViewTest, BrightAsBold) {
  Screen s;
  PutText(s, 0, 0, 0x1F, "A");
  VtModel vt(80, 25);
  TerminalView::Options o;
  o.columns = 80;
  o.rows = 25;
  // Bright colours are sent as bold plus a code from 30 to 37 instead of the 90 range, so 0x1F
  // gives 37 with bold and not 97.
  o.bright_via_bold = 1;
  TerminalView view(
      s,
      [&](std::string_view b) {
        vt.Feed(b);
        return true;
      },
      o);
  view.Enter();
  EXPECT_TRUE(vt.At(0, 0).bold);
  EXPECT_EQ(vt.At(0, 0).fg, 37);
  // The next cell has the plain attribute 7, so bold must have been switched off again after the
  // first one.
  EXPECT_FALSE(vt.At(1, 0).bold);
}

TEST(TerminalViewTest, UpdatesSendOnlyChangedCells) {
  Screen s;
  Harness h(s);
  h.view.Enter();
  const size_t full = h.out.size();
  h.out.clear();
  h.view.Flush();
  EXPECT_TRUE(h.out.empty());  // nothing changed
  ShowAreaTotals(s, 1, 2, 3, 4);
  h.view.Flush();
  // The four totals cover 26 of the 2000 cells, so the update must be far smaller than the first
  // full picture.
  EXPECT_LT(h.out.size(), full / 10);
  ExpectShows(s, h.vt);
  // The last column leaves the cursor where it is; the next cell is placed.
  PutText(s, 79, 3, 0x1F, "ab");
  h.view.Flush();
  // The 'b' runs on into column 0 of row 4. With autowrap off the terminal does not go there by
  // itself, so the view has to send a new position.
  ExpectShows(s, h.vt);
}

TEST(TerminalViewTest, RateLimitedUntilFlush) {
  Screen s;
  Harness h(s, 80, 25, /*interval_ms=*/60000);
  PutText(s, 0, 0, 7, "before");  // not entered: nothing
  EXPECT_EQ(h.writes, 0);
  h.view.Enter();
  EXPECT_EQ(h.writes, 1);
  PutText(s, 0, 0, 7, "change");
  h.view.Update();
  // A minute has not passed since Enter, so neither the primitive nor Update may write. Flush
  // ignores the interval.
  EXPECT_EQ(h.writes, 1);
  h.view.Flush();
  EXPECT_EQ(h.writes, 2);
  ExpectShows(s, h.vt);
}

TEST(TerminalViewTest, PrimitivesDrawThemselves) {
  Screen s;
  Harness h(s);  // no interval
  h.view.Enter();
  PrintAt(s, 1, 23, 15, "%-78.78s", "Decoding Area");
  // One write comes from Enter and one from PrintAt itself, since the view listens to the screen
  // and no Flush is needed.
  EXPECT_EQ(h.writes, 2);
  ExpectShows(s, h.vt);
}

TEST(TerminalViewTest, SmallTerminalShowsTopLeft) {
  Screen s;
  for (int r = 0; r < 25; ++r) PutText(s, 0, r, 0x17, std::string(80, static_cast<char>('A' + r)));
  Harness h(s, 40, 10);
  h.view.Enter();
  ExpectShows(s, h.vt, 40, 10);
  // Row 20 and column 50 both lie outside the 40 x 10 corner that is shown.
  PutText(s, 0, 20, 7, "hidden");
  PutText(s, 50, 0, 7, "hidden");
  h.out.clear();
  h.view.Flush();
  EXPECT_TRUE(h.vt.errors().empty());
  EXPECT_EQ(h.out.find("hidden"), std::string::npos);
}

TEST(TerminalViewTest, LeaveRestoresTheTerminal) {
  Screen s;
  Harness h(s);
  h.view.Enter();
  EXPECT_EQ(TerminalView::Active(), &h.view);
  PutText(s, 0, 0, 7, "last");
  h.view.Leave();
  // The model clears its cells on entering the alternate screen but not on leaving it, so the last
  // picture can still be read here.
  EXPECT_EQ(h.vt.At(0, 0).glyph, U'l');  // pending cells drawn before leaving
  EXPECT_FALSE(h.vt.alternate());
  EXPECT_TRUE(h.vt.cursor_visible());
  EXPECT_TRUE(h.vt.autowrap());
  EXPECT_EQ(TerminalView::Active(), nullptr);
  // Once left, a view stays silent: another Leave, a fatal exit and even a new Enter send nothing.
  const int writes = h.writes;
  h.view.Leave();
  h.view.LeaveAfterFatal();
  h.view.Enter();
  EXPECT_EQ(h.writes, writes);
}

TEST(TerminalViewTest, FatalExitPrintsTheLastMessages) {
  Screen s;
  FillBox(s, 0, 18, 80, 7, 0x1B, 0xBA);  // frame around the message area
  FillBox(s, 1, 19, 78, 5, 15, ' ');
  // The long interval keeps the messages below from being drawn before the fatal exit.
  Harness h(s, 80, 25, 60000);
  h.view.Enter();
  PrintAt(s, 1, 22, 15, "%-78.78s", "Opening \x1b[31m\xC9 area");
  PrintAt(s, 1, 23, 15, "%-78.78s", std::string(90, 'y').c_str());
  h.view.LeaveAfterFatal();
  EXPECT_FALSE(h.vt.alternate());
  EXPECT_TRUE(h.vt.cursor_visible());
  EXPECT_TRUE(h.vt.errors().empty());
  // Only the message rows with text are printed, without the frame or trailing blanks. Control
  // bytes become their glyphs, and the 90 letters were already cut to 78 by the format.
  EXPECT_EQ(h.vt.normal_text(), "Opening ←[31m╔ area\n" + std::string(78, 'y') + "\n");
  const size_t size = h.out.size();
  h.view.LeaveAfterFatal();
  h.view.Leave();
  EXPECT_EQ(h.out.size(), size);
}

TEST(TerminalViewTest, FatalBeforeEnterPrintsMessagesOnly) {
  Screen s;
  PrintAt(s, 1, 23, 15, "%-78.78s", "Enable to open RA area configuration file");
  Harness h(s);
  h.view.LeaveAfterFatal();
  // The terminal was never switched, so the output must hold the message alone, without any escape
  // sequence.
  EXPECT_EQ(h.out, "Enable to open RA area configuration file\n");
}

TEST(TerminalViewTest, SlideOutDrawsEachStep) {
  Screen s;
  std::optional<RectBuffer> saved = SaveRect(s, 0, 0, 80, 25);
  FillBox(s, 0, 0, 80, 25, 0x1F, 0xB0);
  Harness h(s, 80, 25, 60000);
  h.view.Enter();
  const int before = h.writes;
  SlideOut(s, 0, 0, 80, 25, 1, saved);
  // SlideOut reports 26 steps even though the interval is a minute, so animation frames are not
  // held back by it.
  EXPECT_EQ(h.writes - before, 25);  // the first step changes nothing
  ExpectShows(s, h.vt);
  EXPECT_EQ(h.vt.At(40, 24).glyph, U' ');
}

TEST(TerminalViewTest, QuickRunSkipsTheSlideOut) {
  Screen s;
  std::optional<RectBuffer> saved = SaveRect(s, 0, 0, 80, 25);
  FillBox(s, 0, 0, 80, 25, 0x1F, 0xB0);
  VtModel vt(80, 25);
  int writes = 0;
  TerminalView::Options o;
  o.columns = 80;
  o.rows = 25;
  o.min_interval_ms = 60000;
  TerminalView view(
      s,
      [&](std::string_view b) {
        vt.Feed(b);
        ++writes;
        return true;
      },
      o);
  view.Enter();  // a run that ends right away: a tenth of its time is no animation
  SlideOut(s, 0, 0, 80, 25, 1, saved);
  // The one write is Enter's. The screen itself has already reached its final state, which Flush
  // then draws in one go.
  EXPECT_EQ(writes, 1);
  view.Flush();
  ExpectShows(s, vt);
}

// The real path: a terminal in the foreground, sized by the terminal.
TEST(TerminalViewTest, DrawsOnAPseudoTerminal) {
  int master = -1;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 20;
  // The terminal is wider than the screen but shorter, so just 20 of the 25 rows fit.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    // The exit code tells the parent what failed: 3 if xterm is refused, 4 if a dumb terminal is
    // accepted. _exit keeps the child from running the parent's remaining tests and exit handlers.
    if (!TerminalView::Wanted(1)) _exit(3);
    Screen s;
    {
      // The view has a block of its own because _exit runs no destructors.
      TerminalView view(s, 1);
      PutText(s, 0, 19, 0x4C, "\x1b\x07 bottom row");
      PutText(s, 0, 22, 0x4C, "below the terminal");
      view.Enter();
      view.Leave();
    }
    setenv("TERM", "dumb", 1);
    _exit(TerminalView::Wanted(1) ? 4 : 0);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The timeout keeps a hanging child from blocking the test run for good.
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading the master fails once the child has closed its side, so an error is the
    // normal end here.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  // The child is awaited after its output has been drained; the other way round it could block on
  // a full terminal buffer and never exit.
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The pty turns LF into CR LF only for text the view never sends.
  VtModel vt(100, 20);
  // The model gets the output up to the switch back to the normal screen, so the picture is judged
  // as it was while the view was active.
  vt.Feed(out.substr(0, out.rfind("\x1b[?1049l")));
  EXPECT_TRUE(vt.errors().empty()) << vt.errors().front();
  EXPECT_EQ(vt.At(0, 19).glyph, U'←');
  EXPECT_EQ(vt.At(1, 19).glyph, U'•');
  EXPECT_EQ(vt.At(0, 19).bg, 41);
  EXPECT_EQ(out.find("below"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
}

}  // namespace
}  // namespace volken
