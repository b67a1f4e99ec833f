// The run-wide state every pass shares: the platform, the settings, the run
// timestamp, the log and the status display. One instance lives for the
// whole run, owned by the driver; the passes read the settings and write
// only the log and the display. No subsystem keeps its state here: each
// pass owns what it builds and gets what it needs as arguments.
#ifndef VOLKEN_CORE_CONTEXT_H_
#define VOLKEN_CORE_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/settings.h"
#include "core/status_display.h"
#include "platform/platform.h"
#include "platform/stream.h"

namespace volken {

// Thrown to end the run; it unwinds to VolkenMain, so that every pass on the
// way puts back what it holds (an area's backups, a half-written output)
// before the run ends. `message` (may be empty) is the fatal error, shown
// once everything is put back, so that it is the last line of the log.
// `aborted` marks ESC or a signal, whose message was shown at once.
struct RunExit {
  explicit RunExit(int c, std::string m = {}, bool a = false)
      : code(c), message(std::move(m)), aborted(a) {}
  int code;
  std::string message;
  bool aborted;
};

struct RunContext {
  explicit RunContext(Platform& p);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  Platform& platform;
  RunSettings settings;
  LocalTime stamp;  // when the run started: the log's time, the lists' dates

  std::unique_ptr<Stream> log;
  // Never null; the driver puts the status screen here.
  StatusDisplay* display;
  // An output (FILES.BBS, a list, a report) could not be written, or an
  // area's update had to be left undone: the run goes on, and ends with
  // "Terminated with errors" and exit code 2.
  bool output_failed = false;
  // Files already found to have LF line ends (said once per run).
  std::set<std::string> lf_warned;

 private:
  NullDisplay no_display_;
};

}  // namespace volken

#endif  // VOLKEN_CORE_CONTEXT_H_
