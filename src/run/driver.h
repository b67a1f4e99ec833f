// The run driver: the whole run from the command line to the exit code.
#ifndef VOLKEN_RUN_DRIVER_H_
#define VOLKEN_RUN_DRIVER_H_

#include "platform/platform.h"

namespace volken {

// Runs volken on `platform`; returns the exit code: 0 after a complete run,
// 1 after /?, a fatal error, ESC or a signal; 2 after a run in which an output
// failed. Every way out closes every file (Run::CloseFiles) and puts the
// cursor below the screen.
int VolkenMain(int argc, const char* const* argv, Platform& platform);

}  // namespace volken

#endif  // VOLKEN_RUN_DRIVER_H_
