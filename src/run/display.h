// The status screen of the run: the 80 x 25 screen buffer with the LOGO
// image, shown on the terminal when standard output is one in the
// foreground; otherwise every message is a plain line on standard output.
//
// Plain lines are UTF-8, every byte shown as its code page 437 glyph (control
// bytes included: a name from a Remote Access file cannot drive the reader's
// terminal). Every line that is not progress (core/message_table.h) also goes
// to standard error, unless standard error is the file or terminal that
// already shows it: so cron mails, and the journal keeps, exactly what needs
// action. Quiet (-q) shows no status screen and keeps standard output to
// what standard error gets.
//
// The report window of the statistics reports (columns and rows from 0):
//   shadow   attribute 7 over 40 x 5 at 22, 6 (it shows on columns 60, 61)
//   box      40 x 5 at 20, 6, attribute 25, single-line frame, blank inside
//   divider  row 8: 195 at 20, 38 x 196 from 21, 180 at 59, attribute 25
//   message  22, 7, attribute 31
//   bar      21, 9, 38 cells of 177 in attribute 76; cleared with 38 blanks
//            in attribute 25
//
// With VOLKEN_SCREEN_IMAGE naming a file in the environment, the screen as
// it stands at the end of a successful run (before it slides away) is
// written there as a 4000-byte screen image, the LOGO's layout: the demo
// makes its picture of the program at work from it.
#ifndef VOLKEN_RUN_DISPLAY_H_
#define VOLKEN_RUN_DISPLAY_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/status_display.h"
#include "screen/screen.h"
#include "screen/status.h"

namespace volken {

class TerminalView;

class ScreenDisplay : public StatusDisplay {
 public:
  // Plain lines go to `out` while no terminal view is shown, what needs
  // action to `err` as well.
  explicit ScreenDisplay(FILE* out = stdout, FILE* err = stderr, bool quiet = false);
  ~ScreenDisplay() override;
  ScreenDisplay(const ScreenDisplay&) = delete;
  ScreenDisplay& operator=(const ScreenDisplay&) = delete;

  Screen& screen() { return screen_; }
  // The last message shown (for the way out of a failed run).
  const std::string& last_message() const { return last_message_; }

  // Shows the status screen on the terminal, when there is one.
  void Enter();
  // The end of a successful run: the status screen sinks to reveal `saved`.
  void SlideOutTo(const std::optional<RectBuffer>& saved);
  // The terminal back on its normal screen. After a successful run the
  // final message and the last area's figures are printed there, so the
  // user sees how it ended; after a failed run the last five messages, and
  // the last one on stderr.
  void Leave(bool success);

  // The area line, the option indicators and the list counters of the area
  // the run is on (ShowAreaStatus).
  void ShowArea(const AreaStatusValues& values);

  // StatusDisplay: the message area (rows 19 to 23, newest on row 23), the
  // progress bar on row 6, the running totals on row 4.
  void Message(const std::string& text, MessageClass cls) override;
  void AreaProgress(int32_t counter, int32_t count) override;
  void AreaTotals(int32_t files, int32_t total_kb, int32_t download_kb, int32_t downloads) override;
  void ReportWindow() override;
  void ReportMessage(const std::string& text) override;
  void ReportProgress(int32_t current, int32_t total) override;
  void Refresh(bool force) override;

 private:
  // A line on `f`, as UTF-8, flushed.
  static void WriteLine(FILE* f, const std::string& text);

  Screen screen_;
  std::unique_ptr<TerminalView> view_;
  FILE* out_;
  FILE* err_;
  bool quiet_;
  // Standard error is where standard output goes (one terminal, one pipe,
  // one file): a line shown there is not written twice.
  bool err_is_out_;
  std::string last_message_;
  bool last_sent_to_err_ = false;
  int bar_drawn_ = 0;         // cells of the area's progress bar drawn
  int report_bar_drawn_ = 0;  // cells of the report window's bar drawn
  // The last area shown and its running totals, for the way out.
  std::string last_area_;
  int32_t totals_[4] = {0, 0, 0, 0};
};

}  // namespace volken

#endif  // VOLKEN_RUN_DISPLAY_H_
