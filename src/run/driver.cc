#include "run/driver.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "config/main_config.h"
#include "config/strip_table.h"
#include "filebase/area_files.h"
#include "run/command_line.h"
#include "run/context.h"
#include "run/display.h"
#include "run/guarded.h"
#include "run/messages.h"
#include "run/passes.h"
#include "screen/screen.h"

namespace volken {

namespace {

// The group record of an area: read for a group number from 1 to 32767 when
// the group file holds it; otherwise the area has an empty group record (an
// earlier area's group must not show up in its texts or database records).
void FetchGroup(RunContext& ctx, uint16_t g) {
  ctx.group.Clear();
  if (g == 0 || static_cast<int16_t>(g - 1) < 0) return;
  int64_t offset = static_cast<int64_t>(g - 1) * GroupRecord::kSize;
  if (ctx.group_cfg->Seek(offset, SEEK_SET) != 0) return;
  GroupRecord r;
  if (GuardedRead(ctx, r.b.data(), GroupRecord::kSize, 1, *ctx.group_cfg) == 1) ctx.group = r;
}

void StartRun(RunContext& ctx, int argc, const char* const* argv) {
  RunSettings& s = ctx.settings;
  if (!ParseCommandLine(argc, argv, s)) {
    PrintUsage(stdout);
    throw RunExit{1};
  }
  ReadMainConfig(ctx);

  // One run per installation, before anything is created or changed.
  if (!s.ra_area_cfg.empty() && ctx.platform.TakeRunLock(s.ra_area_cfg) == EACCES)
    Fatal(ctx, "volken is already running on this installation");

  if (LoadLogo(ctx, s.logo) != 0) throw RunExit{1};
  EnterStatusScreen(ctx);

  ctx.strip_codes = std::string(LoadStripTable(ctx).view());
  if (s.make_lists) DecodeFileListCfg(ctx);
  LogText(ctx, "Current configuration : %s", s.cfg_name.c_str());

  ctx.area_cfg = GuardedOpen(ctx, s.ra_area_cfg, "rb", ShareMode::kDenyNone);
  if (!ctx.area_cfg) Fatal(ctx, "Enable to open RA area configuration file");
  ctx.group_cfg = GuardedOpen(ctx, s.grp_path, "rb", ShareMode::kDenyNone);
  if (!ctx.group_cfg) Fatal(ctx, "Enable to open RA group configuration file");
  if (ctx.area_stats_requested) {
    ctx.area_stats_file = GuardedOpen(ctx, "AREATMP.STC", "wb+", ShareMode::kDenyNone);
    if (!ctx.area_stats_file) Fatal(ctx, "Enable to open 'AREATMP.STC' statistics file");
  }
  if (s.last_area == 0) s.last_area = 65535;
}

void AreaLoop(RunContext& ctx) {
  RunSettings& s = ctx.settings;
  uint16_t n = 1;
  while (GuardedRead(ctx, ctx.area.b.data(), AreaRecord::kSize, 1, *ctx.area_cfg) == 1) {
    const int16_t export_bbs = s.export_bbs;
    const int16_t update = s.update;
    const int16_t add_header_ra = s.add_header_ra;
    ctx.area_number = n;
    if (ctx.area.in_use()) {
      FetchGroup(ctx, ctx.area.group());
      ctx.lists_for_area = 0;
      if (ctx.list_blocks > 0) SelectListsForArea(ctx, n);
      if (n < s.first_area || n > s.last_area) {
        s.export_bbs = 0;
        s.update = 0;
        s.add_header_ra = 0;
      } else if (s.export_bbs) {
        OpenFilesBbs(ctx, n);
      }
      if (s.export_bbs || s.update || ctx.lists_for_area > 0) {
        OpenAreaFiles(ctx, n);
        ShowAreaStatus(ctx, n);
        ProcessAreaFiles(ctx, n);
        if (ctx.list_blocks > 0) FinishAreaInLists(ctx, n);
        if (s.export_bbs) FinishFilesBbsArea(ctx, n);
        FinishAreaFiles(ctx, n);
      }
    }
    ++n;  // a 16-bit counter, as the area numbers are
    ctx.area.Clear();
    s.export_bbs = export_bbs;
    s.update = update;
    s.add_header_ra = add_header_ra;
  }
}

void EndRun(RunContext& ctx, const std::optional<RectBuffer>& saved) {
  FinishGeneralLists(ctx);
  if (ctx.area_stats_requested) UpdateAreaReports(ctx);
  if (ctx.top_ten_requested) UpdateTopTenReports(ctx);
  WriteAreaGroupFiles(ctx);
  ShowMessage(ctx, "Successful Terminated");
  ctx.area_cfg.reset();
  ctx.group_cfg.reset();
  ctx.area_stats_file.reset();
  SlideOutStatusScreen(ctx, saved);
}

}  // namespace

int VolkenMain(int argc, const char* const* argv, Platform& platform) {
  RunContext ctx(platform);
  int code = 0;
  bool done = false;
  try {
    ctx.settings.cfg_name = ConfigFileName(argc, argv);
    ctx.stamp = platform.Now();
    ctx.packed_time =
        static_cast<uint32_t>(ctx.stamp.hour * 2048 + ctx.stamp.minute * 32 + ctx.stamp.second / 2);
    OpenLog(ctx);
    VideoContext video;
    DetectVideo(video);
    std::optional<RectBuffer> saved = SaveRect(ctx.screen, 0, 0, 80, 25);
    StartRun(ctx, argc, argv);
    AreaLoop(ctx);
    EndRun(ctx, saved);
    done = true;
  } catch (const RunExit& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    code = 1;
    try {
      ShowText(ctx, "Not Enough memory");
    } catch (...) {
    }
  }
  // A run that ends in the middle of an area's update puts its backups back.
  if (!done) AbandonAreaFiles(ctx);
  ExitCleanup(ctx, done);
  return code;
}

}  // namespace volken
