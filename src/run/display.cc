/*
 * Draws the run's status into an in-memory screen and, between Enter and Leave on a terminal, lets
 * a view copy it out. Without a view the drawing still takes place, but the user gets only the
 * messages, as plain lines. The last message, the last area and its totals are kept aside as they
 * arrive, because Leave prints them after the status screen is gone. After a successful run
 * SlideOutTo has to come before Leave, while the view still exists.
 */
#include "run/display.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "screen/cp437.h"
#include "screen/status.h"
#include "screen/terminal_view.h"

namespace volken {

ScreenDisplay::ScreenDisplay(FILE* out) : out_(out) {}

ScreenDisplay::~ScreenDisplay() = default;

void ScreenDisplay::Enter() {
  // Only a terminal in the foreground shows the screen; cron and pipes get
  // the messages as plain lines.
  if (!TerminalView::Wanted(STDOUT_FILENO)) return;
  // Pushes out buffered lines first, so that they cannot surface in the middle of the status
  // screen.
  fflush(out_);
  view_ = std::make_unique<TerminalView>(screen_, STDOUT_FILENO);
  view_->Enter();
}

namespace {

constexpr uint8_t kShadowAttr = 7;
constexpr uint8_t kWindowAttr = 25;
constexpr uint8_t kWindowTextAttr = 31;
constexpr int kWindowColumn = 20;
constexpr int kWindowRow = 6;
constexpr int kWindowWidth = 40;
constexpr int kWindowHeight = 5;
// The bar lies inside the frame: column 20 + 1, and 40 - 2 = 38 cells.
constexpr int kWindowBarColumn = 21;
constexpr int kWindowBarRow = 9;
constexpr int kWindowBarWidth = 38;

// The screen as it stands, as a screen image file (VOLKEN_SCREEN_IMAGE).
void SaveScreenImage(const Screen& screen) {
  // An unset or empty variable turns the image off.
  const char* name = std::getenv("VOLKEN_SCREEN_IMAGE");
  if (name == nullptr || *name == '\0') return;
  FILE* f = std::fopen(name, "wb");
  bool ok = f != nullptr && std::fwrite(screen.Bytes().data(), 1, Screen::kBytes, f) ==
                                static_cast<size_t>(Screen::kBytes);
  // Buffered bytes may reach the disk only at the close, so a failing fclose counts as a failed
  // write too.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "volken: cannot write the screen image %s\n", name);
}

}  // namespace

void ScreenDisplay::SlideOutTo(const std::optional<RectBuffer>& saved) {
  // The image is taken before the slide, which changes the screen's contents.
  SaveScreenImage(screen_);
  if (view_) view_->Flush();
  SlideOut(screen_, 0, 0, 80, 25, 1, saved);
}

void ScreenDisplay::ShowArea(const AreaStatusValues& values) {
  ShowAreaStatus(screen_, values);
  char number[16];
  std::snprintf(number, sizeof number, "%03d ", values.area_number);
  // The name is converted because Leave prints it as ordinary text, outside the CP437 screen; area
  // 7 is stored as "007 " plus its name.
  last_area_ = number + Cp437StringToUtf8(values.area_name);
  // Cleared so that an area without totals of its own does not end up with the previous area's
  // figures.
  for (int32_t& t : totals_) t = 0;
  Refresh(false);
}

void ScreenDisplay::Leave(bool success) {
  SetCursorPos(screen_, 0, 0, 24);
  // Without a view each message has already been printed as a line, so nothing is left to say.
  if (!view_) return;
  if (success) {
    // The view leaves first; text written before that would go to the status screen and vanish
    // with it.
    view_->Leave();
    std::string end = last_message_ + "\n";
    if (!last_area_.empty()) {
      char figures[160];
      std::snprintf(figures, sizeof figures,
                    " : %ld files, %ld KB, %ld KB downloaded, %ld downloads\n",
                    static_cast<long>(totals_[0]), static_cast<long>(totals_[1]),
                    static_cast<long>(totals_[2]), static_cast<long>(totals_[3]));
      end += "Last area " + last_area_ + figures;
    }
    fwrite(end.data(), 1, end.size(), out_);
    fflush(out_);
  } else {
    // Leaving the alternate screen would hide why the run stopped.
    view_->LeaveAfterFatal();
    if (!last_message_.empty()) {
      fwrite(last_message_.data(), 1, last_message_.size(), stderr);
      fputc('\n', stderr);
    }
  }
  // From here on on_terminal() is false, and a later message goes out as a plain line.
  view_.reset();
}

void ScreenDisplay::Message(const std::string& text) {
  // Moves rows 20 to 23 up by one, dropping the oldest message on row 19 and freeing row 23; the
  // padded 78-column print then overwrites what is left there.
  MoveBlock(screen_, 1, 20, 78, 4, 0, -1);
  // The screen row shows what a C string would: up to a zero byte.
  PrintAt(screen_, 1, 23, kStatusValueAttr, "%-78.78s", text.c_str());
  last_message_ = text;
  if (!view_) {
    fwrite(text.data(), 1, text.size(), out_);
    fputc('\n', out_);
    fflush(out_);
  } else {
    // A message may be followed by a long quiet stretch: show it now.
    view_->Flush();
  }
}

void ScreenDisplay::AreaProgress(int32_t counter, int32_t count) {
  // A counter of 0 starts a new bar; otherwise the count of cells drawn is handed back in on the
  // next call, so it must survive between calls.
  if (counter == 0) bar_drawn_ = 0;
  bar_drawn_ = ProgressBar(screen_, 1, 6, kBarAttr, 78, kBarChar, counter, count, bar_drawn_);
}

void ScreenDisplay::AreaTotals(int32_t files, int32_t total_kb, int32_t download_kb,
                               int32_t downloads) {
  ShowAreaTotals(screen_, files, total_kb, download_kb, downloads);
  totals_[0] = files;
  totals_[1] = total_kb;
  totals_[2] = download_kb;
  totals_[3] = downloads;
}

void ScreenDisplay::ReportWindow() {
  // The shadow goes first, since the box overlaps it and must end up on top.
  SetAttr(screen_, kWindowColumn + 2, kWindowRow, kWindowWidth, kWindowHeight, kShadowAttr);
  DrawBox(screen_, kWindowColumn, kWindowRow, kWindowWidth, kWindowHeight, kWindowAttr, ' ', 0);
  // Left tee, 38 line cells and right tee make 40 bytes, the full window width, so the divider
  // joins the frame on both sides.
  std::string divider = "\xC3";
  divider.append(kWindowWidth - 2, '\xC4');
  divider += '\xB4';
  PutText(screen_, kWindowColumn, kWindowRow + 2, kWindowAttr, divider);
}

void ScreenDisplay::ReportMessage(const std::string& text) {
  PutText(screen_, kWindowColumn + 2, kWindowRow + 1, kWindowTextAttr, text);
}

void ScreenDisplay::ReportProgress(int32_t current, int32_t total) {
  // Each report has to begin with a call at 0: it blanks the previous report's bar and resets the
  // drawn count.
  if (current == 0) {
    PutText(screen_, kWindowBarColumn, kWindowBarRow, kWindowAttr,
            std::string(kWindowBarWidth, ' '));
    report_bar_drawn_ = 0;
    return;
  }
  report_bar_drawn_ = ProgressBar(screen_, kWindowBarColumn, kWindowBarRow, kBarAttr,
                                  kWindowBarWidth, kBarChar, current, total, report_bar_drawn_);
}

void ScreenDisplay::Refresh(bool force) {
  if (!view_) return;
  if (force) {
    view_->Flush();
  } else {
    view_->Update();
  }
}

}  // namespace volken
