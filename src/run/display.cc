#include "run/display.h"

#include <cstdio>

#include "run/messages.h"
#include "screen/screen.h"

namespace volken {

int LoadLogo(RunContext& ctx, const std::string& name) {
  std::string host;
  if (name.empty() || ctx.platform.HostPath(name, &host) != 0) return 1;
  return LoadScreenFile(ctx.screen, host);
}

void EnterStatusScreen(RunContext& ctx) {
  // The terminal view comes with the status screen subsystem.
  (void)ctx;
}

void SlideOutStatusScreen(RunContext& ctx, const std::optional<RectBuffer>& saved) {
  SlideOut(ctx.screen, 0, 0, 80, 25, 1, saved);
}

void ExitCleanup(RunContext& ctx, bool success) {
  SetCursorPos(ctx.screen, 0, 0, 24);
  ctx.area_cfg.reset();
  ctx.group_cfg.reset();
  ctx.area_stats_file.reset();
  if (ctx.log) ctx.log->Close();
  ctx.log.reset();
  (void)success;
  fflush(stdout);
}

}  // namespace volken
