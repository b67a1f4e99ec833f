// The status screen on the console: the glue between the run and the screen
// subsystem (cell buffer and terminal view).
#ifndef VOLKEN_RUN_DISPLAY_H_
#define VOLKEN_RUN_DISPLAY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/context.h"

namespace volken {

// Loads the LOGO image (a plain open through the platform's name lookup);
// 0 when shown, 1 when the file cannot be opened.
int LoadLogo(RunContext& ctx, const std::string& name);
// Shows the status screen on the terminal, when there is one.
void EnterStatusScreen(RunContext& ctx);
// The end of a successful run: the status screen sinks to reveal `saved`.
void SlideOutStatusScreen(RunContext& ctx, const std::optional<RectBuffer>& saved);
// Runs on every exit: cursor to row 24, every file closed (the log flushed),
// the terminal back on its normal screen; after a failed run the last five
// messages are printed there and the last one on stderr.
void ExitCleanup(RunContext& ctx, bool success);

}  // namespace volken

#endif  // VOLKEN_RUN_DISPLAY_H_
