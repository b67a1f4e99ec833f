// Header, index, area and group records with arbitrary bytes, through the
// code that reads them: the file pass on every area in use (with its
// FILES.BBS, with or without /U) and volken-show's readers (areas, base,
// check; areas and base also as JSON).
//
// Input: a bundle (fuzz_support.h) of the installation's files: FILES.RA,
// FGROUPS.RA, fdb/hdr/fdbN.hdr, fdb/idx/fdbN.idx, fdb/txt/fdbN.txt and
// whatever else; "volken.cfg" holds lines added behind the fixed ones
// (VOLKENCFGPATH FILES.RA, GRPPATH FGROUPS.RA, VOLKENPATH fdb, STRIPTABLE
// strip.tbl, LOGO logo.bin), and "args" the run options ("/U").
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base_check.h"
#include "commands.h"
#include "config/main_config.h"
#include "config/strip_table.h"
#include "core/area.h"
#include "core/context.h"
#include "core/guarded.h"
#include "filebase/area_files.h"
#include "filebase/file_pass.h"
#include "filebase/files_bbs.h"
#include "fuzz_support.h"
#include "installation.h"

namespace {

using namespace volken;

// The input's own lines are put behind these, so they can still change the settings; the base
// checks therefore look at the path the run ended up with.
constexpr const char* kFixedConfig =
    "VOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\nVOLKENPATH fdb\r\n"
    "STRIPTABLE strip.tbl\r\nLOGO logo.bin\r\n";
// Bounds the readers, the pass and the checks alike; area records behind the fourth are never
// passed.
constexpr size_t kMaxAreas = 4;

void ShowTools(Platform& platform) {
  show::Installation inst(platform);
  std::string why;
  const bool loaded = show::LoadInstallation("volken.cfg", &inst, &why);
  if (loaded) {
    for (const show::Output output : {show::Output::kTable, show::Output::kJson}) {
      show::ShowAreas(inst, output);
      for (uint16_t n = 1; n <= kMaxAreas; ++n) show::ShowBase(inst, n, output);
    }
  }
  show::ShowCheck(inst, loaded, why);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bundle b = fuzz::ParseBundle(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string* extra = fuzz::Find(b, "volken.cfg");
  b["volken.cfg"] = kFixedConfig + (extra ? *extra : std::string());
  const std::string* args = fuzz::Find(b, "args");
  const bool update = args != nullptr && args->find("/U") != std::string::npos;
  if (!fuzz::Find(b, "strip.tbl")) b["strip.tbl"] = "176 223\r\n";
  {
    fuzz::Scratch scratch;
    scratch.Write(b);
    fuzz::SandboxPlatform platform(scratch.path());
    ShowTools(platform);
    platform.SetDriveMap({});
    const fuzz::Bundle before = scratch.Snapshot();

    RunContext ctx(platform);
    ctx.stamp = fuzz::SandboxPlatform::FixedTime();
    ctx.settings.cfg_name = "volken.cfg";
    ctx.settings.update = update;
    ctx.settings.export_bbs = 1;
    std::vector<uint16_t> done;
    uint16_t failed = 0;
    std::string exit_message;
    FilePass pass;
    try {
      ReadMainConfig(ctx);
      ctx.settings.strip_codes = std::string(LoadStripTable(ctx).view());
      std::unique_ptr<Stream> areas = GuardedOpen(ctx, "FILES.RA", "rb", ShareMode::kDenyNone);
      std::unique_ptr<Stream> groups = GuardedOpen(ctx, "FGROUPS.RA", "rb", ShareMode::kDenyNone);
      // As a run does it: every area's leftovers first; an intent file is
      // made ahead only for an area in use.
      std::vector<uint16_t> planned;
      uint16_t records = 0;
      Area area;
      while (areas && records < kMaxAreas &&
             GuardedRead(ctx, area.record.b.data(), AreaRecord::kSize, 1, *areas) == 1) {
        ++records;
        if (update && area.record.in_use()) planned.push_back(records);
      }
      if (areas) areas->Seek(0, SEEK_SET);
      if (!ctx.settings.ra_base_path.empty()) SettleAllLeftovers(ctx, records);
      UpdateChain chain(ctx, planned);
      for (uint16_t n = 1;
           areas && n <= kMaxAreas &&
           GuardedRead(ctx, area.record.b.data(), AreaRecord::kSize, 1, *areas) == 1;
           ++n) {
        if (!area.record.in_use()) continue;
        area.number = n;
        area.group.Clear();
        const uint16_t g = area.record.group();
        if (groups && g != 0 && g <= 32767 &&
            groups->Seek(int64_t{g - 1} * GroupRecord::kSize, SEEK_SET) == 0) {
          GroupRecord r;
          if (GuardedRead(ctx, r.b.data(), GroupRecord::kSize, 1, *groups) == 1) area.group = r;
        }
        area.jobs.export_bbs = true;
        area.jobs.update = update;
        area.jobs.header_text = ctx.settings.add_header_ra != 0;
        failed = n;
        std::optional<FilesBbsExport> files_bbs;
        files_bbs.emplace(ctx, area);
        AreaFiles files;
        OpenAreaFiles(ctx, area, files, chain);
        std::vector<AreaConsumer*> consumers;
        if (files_bbs->active()) consumers.push_back(&*files_bbs);
        const AreaStats stats = pass.ProcessAreaFiles(ctx, area, files, consumers);
        files_bbs->Finish(ctx, stats);
        FinishAreaFiles(ctx, area, files, stats, chain);
        done.push_back(n);
        failed = 0;
      }
      chain.Finish();
    } catch (const RunExit& e) {
      exit_message = e.message;
    }

    // What the pass did to every area's base.
    const fuzz::Bundle after = scratch.Snapshot();
    if (ctx.settings.ra_base_path == "fdb") {
      const DescSettings ds = DescSettingsOf(ctx.settings);
      const bool reformat = ds.dowrap && ds.wrap && ctx.settings.linelen >= 1;
      for (uint16_t n = 1; n <= kMaxAreas; ++n) {
        const fuzz::BaseFiles old_base = fuzz::BaseOf(before, "fdb", n);
        const fuzz::BaseFiles new_base = fuzz::BaseOf(after, "fdb", n);
        const bool had_leftovers = !fuzz::Leftovers(before, "fdb").empty();
        if (had_leftovers) break;
        const bool completed = std::find(done.begin(), done.end(), n) != done.end();
        std::string why;
        if (n == failed && !update) {
          // Without /U the header text lines before the one that found no
          // room are refreshed all the same.
          why = fuzz::CheckInPlace(old_base, new_base);
        } else if (n == failed) {
          FUZZ_CHECK(
              fuzz::SameBase(before, after, "fdb", n),
              "area " + std::to_string(n) + " failed (" + exit_message + ") and its base changed");
        } else if (completed && update) {
          why = fuzz::CheckRewrite(old_base, new_base, reformat, ds, ctx.settings.linelen);
        } else if (completed) {
          why = fuzz::CheckInPlace(old_base, new_base);
        }
        FUZZ_CHECK(why.empty(), "area " + std::to_string(n) + ": " + why);
      }
      FUZZ_CHECK(fuzz::Leftovers(after, "fdb").empty() || !fuzz::Leftovers(before, "fdb").empty(),
                 "backups or intent files left: " + fuzz::Leftovers(after, "fdb"));
    }
  }
  FUZZ_CHECK(fuzz::NoDescriptorLeft(), "descriptors left open");
  return 0;
}
