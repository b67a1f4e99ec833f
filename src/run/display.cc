/*
 * Draws the run's status into an in-memory 80 x 25 screen, which a terminal view, while there is
 * one, brings to the terminal. The drawing methods change only the buffer; a flush or update of
 * the view makes the change visible, so the buffer is complete without a terminal too. Enter
 * decides whether a view exists, and Leave drops it, after which messages are plain lines again.
 * The last message, the last area and its totals are kept along the way because Leave prints them
 * once the status screen is gone.
 */
#include "run/display.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "screen/cp437.h"
#include "screen/status.h"
#include "screen/terminal_view.h"

namespace volken {

namespace {

// Equal device and inode mean one target, as after "2>&1". When either descriptor cannot be
// examined the answer is false, so a line may appear twice but is not lost.
bool SameFile(FILE* a, FILE* b) {
  struct stat sa, sb;
  return fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

ScreenDisplay::ScreenDisplay(FILE* out, FILE* err, bool quiet)
    : out_(out), err_(err), quiet_(quiet), err_is_out_(SameFile(out, err)) {}

// Defined here because the unique_ptr can delete a TerminalView only where that type is complete;
// the header just declares it.
ScreenDisplay::~ScreenDisplay() = default;

void ScreenDisplay::Enter() {
  // Only a terminal in the foreground shows the screen; cron and pipes get
  // the messages as plain lines, and so does a quiet run.
  if (quiet_ || !TerminalView::Wanted(fileno(out_))) return;
  // The view works on the bare descriptor, so text still in the stdio buffer would otherwise come
  // out in the middle of the status screen.
  fflush(out_);
  view_ = std::make_unique<TerminalView>(screen_, fileno(out_));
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
// The bar lies inside the frame: columns 21 to 58, between the frame's columns 20 and 59, and row
// 9, between the divider on row 8 and the bottom edge on row 10.
constexpr int kWindowBarColumn = 21;
constexpr int kWindowBarRow = 9;
constexpr int kWindowBarWidth = 38;

// The screen as it stands, as a screen image file (VOLKEN_SCREEN_IMAGE).
void SaveScreenImage(const Screen& screen) {
  const char* name = std::getenv("VOLKEN_SCREEN_IMAGE");
  if (name == nullptr || *name == '\0') return;
  FILE* f = std::fopen(name, "wb");
  bool ok = f != nullptr && std::fwrite(screen.Bytes().data(), 1, Screen::kBytes, f) ==
                                static_cast<size_t>(Screen::kBytes);
  // Buffered bytes may be written only at the close, so its result counts as well. A failure is
  // reported and the run goes on.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "volken: cannot write the screen image %s\n", name);
}

}  // namespace

void ScreenDisplay::SlideOutTo(const std::optional<RectBuffer>& saved) {
  // Must come before SlideOut, which changes the buffer the image is taken from.
  SaveScreenImage(screen_);
  if (view_) view_->Flush();
  SlideOut(screen_, 0, 0, 80, 25, 1, saved);
}

void ScreenDisplay::ShowArea(const AreaStatusValues& values) {
  ShowAreaStatus(screen_, values);
  char number[16];
  std::snprintf(number, sizeof number, "%03d ", values.area_number);
  last_area_ = number + Cp437StringToUtf8(values.area_name);
  // Otherwise an area that reports no totals would end the run with the figures of the area before
  // it.
  for (int32_t& t : totals_) t = 0;
  Refresh(false);
}

void ScreenDisplay::Leave(bool success) {
  SetCursorPos(screen_, 0, 0, 24);
  if (!view_) return;
  if (success) {
    view_->Leave();
    WriteLine(out_, last_message_);
    if (!last_area_.empty()) {
      char figures[160];
      std::snprintf(figures, sizeof figures,
                    " : %ld files, %ld KB, %ld KB downloaded, %ld downloads",
                    static_cast<long>(totals_[0]), static_cast<long>(totals_[1]),
                    static_cast<long>(totals_[2]), static_cast<long>(totals_[3]));
      // The area's name is UTF-8 already.
      const std::string end = "Last area " + last_area_ + figures + "\n";
      fwrite(end.data(), 1, end.size(), out_);
      fflush(out_);
    }
  } else {
    // Leaving the alternate screen would hide why the run stopped.
    view_->LeaveAfterFatal();
    // Skipped when Message already sent this text to standard error; a progress message, or one
    // held back because both streams are the same, is still written here.
    if (!last_message_.empty() && !last_sent_to_err_) WriteLine(err_, last_message_);
  }
  view_.reset();
}

void ScreenDisplay::WriteLine(FILE* f, const std::string& text) {
  // The line feed is added after the conversion, which would turn it into a glyph.
  std::string line = Cp437StringToUtf8(text);
  line += '\n';
  fwrite(line.data(), 1, line.size(), f);
  fflush(f);
}

void ScreenDisplay::Message(const std::string& text, MessageClass cls) {
  // Rows 20 to 23 move up to 19 to 22; the new text, padded to 78 cells, then covers all that was
  // left on row 23.
  MoveBlock(screen_, 1, 20, 78, 4, 0, -1);
  // The screen row shows what a C string would: up to a zero byte.
  PrintAt(screen_, 1, 23, kStatusValueAttr, "%-78.78s", text.c_str());
  last_message_ = text;
  const bool needs_action = cls != MessageClass::kProgress;
  if (!view_) {
    if (!quiet_ || needs_action) WriteLine(out_, text);
  } else {
    // A message may be followed by a long quiet stretch: show it now.
    view_->Flush();
  }
  // The terminal's own standard error would write over the status screen;
  // it gets the last message on the way out instead.
  last_sent_to_err_ = needs_action && !err_is_out_;
  if (last_sent_to_err_) WriteLine(err_, text);
}

void ScreenDisplay::AreaProgress(int32_t counter, int32_t count) {
  // A count of 0 starts a new bar; each later call passes on the number of cells the previous one
  // returned.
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
  // The shadow goes first: the box then covers columns 20 to 59 and leaves only 60 and 61 of it in
  // view.
  SetAttr(screen_, kWindowColumn + 2, kWindowRow, kWindowWidth, kWindowHeight, kShadowAttr);
  DrawBox(screen_, kWindowColumn, kWindowRow, kWindowWidth, kWindowHeight, kWindowAttr, ' ', 0);
  std::string divider = "\xC3";
  divider.append(kWindowWidth - 2, '\xC4');
  divider += '\xB4';
  PutText(screen_, kWindowColumn, kWindowRow + 2, kWindowAttr, divider);
}

void ScreenDisplay::ReportMessage(const std::string& text) {
  PutText(screen_, kWindowColumn + 2, kWindowRow + 1, kWindowTextAttr, text);
}

void ScreenDisplay::ReportProgress(int32_t current, int32_t total) {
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
