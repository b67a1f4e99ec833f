// The run-wide state that every pass shares: the platform, the settings, the
// run timestamp, the screen and the log. One instance lives for the whole run
// (owned by the driver); passes read what they need and write only their own.
#ifndef VOLKEN_RUN_CONTEXT_H_
#define VOLKEN_RUN_CONTEXT_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/stream.h"
#include "ra/records.h"
#include "run/settings.h"
#include "screen/screen.h"

namespace volken {

class TerminalView;
// Per-run state of the passes, owned by their subsystems (shared_ptr so that
// this header needs only their names).
struct FileBaseState;
struct FilesBbsState;
struct ListsState;

// Thrown to end the run: unwinds to VolkenMain, which runs the exit cleanup.
// `aborted` marks an ESC or a signal, so that passes holding backups can put
// them back on the way out.
struct RunExit {
  int code;
  bool aborted = false;
};

struct RunContext {
  explicit RunContext(Platform& p);
  ~RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  Platform& platform;
  RunSettings settings;
  LocalTime stamp;           // RunTimestamp
  uint32_t packed_time = 0;  // hour*2048 + minute*32 + second/2

  Screen screen;
  TerminalView* view = nullptr;  // set while the status screen is on a terminal
  std::shared_ptr<TerminalView> view_owner;
  std::string last_message;  // for the exit path after a failed run
  // Without a terminal view messages go here as plain lines.
  FILE* out = stdout;
  // Brings the terminal view up to date (bounded rate; forced when true).
  std::function<void(bool force)> refresh_display;

  std::unique_ptr<Stream> log;

  // Codes of the strip table, up to its first zero.
  std::string strip_codes;

  // The area loop's state, owned by the driver and read by the passes.
  uint16_t area_number = 0;
  AreaRecord area;                    // current area record, cleared after each area
  GroupRecord group;                  // current group record (empty for a group-less area)
  std::unique_ptr<Stream> area_cfg;   // VOLKENCFGPATH, open for the whole run
  std::unique_ptr<Stream> group_cfg;  // GRPPATH, open for the whole run
  // Set by the file-list configuration and its passes.
  int list_blocks = 0;     // blocks read, the defaults block included
  int lists_for_area = 0;  // lists that take the current area
  bool area_stats_requested = false;
  bool top_ten_requested = false;
  std::unique_ptr<Stream> area_stats_file;  // AREATMP.STC

  std::shared_ptr<FileBaseState> filebase;   // the area's file set and current record
  std::shared_ptr<FilesBbsState> files_bbs;  // the area's FILES.BBS
  std::shared_ptr<ListsState> lists;         // the file lists
};

}  // namespace volken

#endif  // VOLKEN_RUN_CONTEXT_H_
