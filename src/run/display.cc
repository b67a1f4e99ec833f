#include "run/display.h"

#include <unistd.h>

#include <cstdio>

#include "run/messages.h"
#include "screen/screen.h"
#include "screen/terminal_view.h"

namespace volken {

int LoadLogo(RunContext& ctx, const std::string& name) {
  std::string host;
  if (name.empty() || ctx.platform.HostPath(name, &host) != 0) return 1;
  return LoadScreenFile(ctx.screen, host);
}

void EnterStatusScreen(RunContext& ctx) {
  // Only a terminal in the foreground shows the screen; cron and pipes get
  // the messages as plain lines.
  if (!TerminalView::Wanted(STDOUT_FILENO)) return;
  fflush(ctx.out);
  ctx.view_owner = std::make_shared<TerminalView>(ctx.screen, STDOUT_FILENO);
  ctx.view = ctx.view_owner.get();
  ctx.view->Enter();
  ctx.refresh_display = [&ctx](bool force) {
    if (ctx.view == nullptr) return;
    if (force) {
      ctx.view->Flush();
    } else {
      ctx.view->Update();
    }
  };
}

void SlideOutStatusScreen(RunContext& ctx, const std::optional<RectBuffer>& saved) {
  if (ctx.view) ctx.view->Flush();
  SlideOut(ctx.screen, 0, 0, 80, 25, 1, saved);
}

void ExitCleanup(RunContext& ctx, bool success) {
  SetCursorPos(ctx.screen, 0, 0, 24);
  ctx.area_cfg.reset();
  ctx.group_cfg.reset();
  ctx.area_stats_file.reset();
  if (ctx.view) {
    if (success) {
      ctx.view->Leave();
    } else {
      // Leaving the alternate screen would hide why the run stopped.
      ctx.view->LeaveAfterFatal();
      if (!ctx.last_message.empty()) {
        fwrite(ctx.last_message.data(), 1, ctx.last_message.size(), stderr);
        fputc('\n', stderr);
      }
    }
    ctx.refresh_display = nullptr;
    ctx.view = nullptr;
    ctx.view_owner.reset();
  }
  if (ctx.log) ctx.log->Close();
  ctx.log.reset();
  fflush(stdout);
}

}  // namespace volken
