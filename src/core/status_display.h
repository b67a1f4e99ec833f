// What the passes show on the status screen while they run.
//
// The passes know nothing of the screen: they report through this interface,
// and the run draws it on the 80 x 25 status screen (and, when there is one,
// a terminal), while tests may record it or drop it.
#ifndef VOLKEN_CORE_STATUS_DISPLAY_H_
#define VOLKEN_CORE_STATUS_DISPLAY_H_

#include <cstdint>
#include <string>

#include "core/message_table.h"

namespace volken {

class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;

  // A message for the message area, with its class (what the console does
  // with it besides); the caller has logged it already.
  virtual void Message(const std::string& text, MessageClass cls) = 0;
  // The progress bar of the area pass: `counter` records of `count` done.
  // A counter of 0 starts the bar of a new area.
  virtual void AreaProgress(int32_t counter, int32_t count) = 0;
  // The running totals of the area being processed.
  virtual void AreaTotals(int32_t files, int32_t total_kb, int32_t download_kb,
                          int32_t downloads) = 0;
  // The progress window of the statistics reports, drawn over the middle of
  // the status screen (shadow, box, divider); it stays until drawn over.
  virtual void ReportWindow() = 0;
  // The window's message line: the step and the list it is on.
  virtual void ReportMessage(const std::string& text) = 0;
  // The window's bar: `current` of `total` done. A current of 0 clears the
  // bar line and starts a new bar.
  virtual void ReportProgress(int32_t current, int32_t total) = 0;
  // Brings a terminal up to date: at once when `force`, else at a bounded
  // rate (cheap to call often).
  virtual void Refresh(bool force) = 0;
};

// Shows nothing: for runs of single passes in tests and tools.
class NullDisplay : public StatusDisplay {
 public:
  void Message(const std::string&, MessageClass) override {}
  void AreaProgress(int32_t, int32_t) override {}
  void AreaTotals(int32_t, int32_t, int32_t, int32_t) override {}
  void ReportWindow() override {}
  void ReportMessage(const std::string&) override {}
  void ReportProgress(int32_t, int32_t) override {}
  void Refresh(bool) override {}
};

}  // namespace volken

#endif  // VOLKEN_CORE_STATUS_DISPLAY_H_
