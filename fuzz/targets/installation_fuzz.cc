// Whole small installations run in-process through the per-area pass with
// /U, /E and /N, twice: a damaged file base is never made worse.
//
// Input: a bundle (fuzz_support.h) of the installation's files, the main
// configuration "volken.cfg" among them (with its list blocks), the area
// and group files, the file bases below fdb/, templates, a LOGO. The run is
// "volken volken.cfg /U /E /N" on a FaultPlatform whose run lock always
// fails (so nothing is held from one run to the next) over the sandbox.
//
// After the first run every area's base is as it was, or a sound rewrite
// of it (base_check.h); no backup or intent file is left; a second run ends
// as the first did and leaves every base as the first left it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base_check.h"
#include "config/main_config.h"
#include "config/strip_table.h"
#include "core/context.h"
#include "filebase/file_pass.h"
#include "fuzz_support.h"
#include "platform/fault_platform.h"
#include "run/driver.h"
#include "text/blank_trim.h"

namespace {

using namespace volken;

int RunOnce(Platform& sandbox) {
  FaultPlatform faults(sandbox);
  faults.FailCall(FaultOp::kTakeRunLock, 1, EIO, -1);
  const char* argv[] = {"volken", "volken.cfg", "/U", "/E", "/N"};
  return VolkenMain(5, argv, faults);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A list file or stamp written over a file of a base: the base changes as
// the configuration asks, not as the update does.
bool WritesIntoBase(const std::string& cfg) {
  size_t from = 0;
  while (from < cfg.size()) {
    size_t end = cfg.find('\n', from);
    if (end == std::string::npos) end = cfg.size();
    std::string line = cfg.substr(from, end - from);
    from = end + 1;
    line.resize(strnlen(line.c_str(), line.size()));
    CleanCfgLine(line);
    const std::string l = Lower(line);
    if (l.rfind("outfile", 0) != 0 && l.rfind("fromlast", 0) != 0) continue;
    const size_t cut = l.find_last_of("/\\: \t");
    const std::string last = cut == std::string::npos ? l : l.substr(cut + 1);
    if (last.rfind("fdb", 0) == 0) return true;
  }
  return false;
}

// The host path of a DOS name relative to the scratch directory `root`, as
// the snapshots name files; false when it leads elsewhere.
bool RelativeHostPath(Platform& p, const std::string& root, const std::string& name,
                      std::string* out) {
  std::string host;
  if (p.HostPath(name, &host) != 0) return false;
  std::filesystem::path path(host);
  if (path.is_absolute()) {
    std::error_code ec;
    path = std::filesystem::relative(path, root, ec);
    if (ec) return false;
  }
  std::string rel = path.lexically_normal().string();
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  if (rel.empty() || rel == "." || rel.rfind("..", 0) == 0) return false;
  *out = rel;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Bundle b =
      fuzz::ParseBundle(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string* cfg = fuzz::Find(b, "volken.cfg");
  if (cfg == nullptr) return 0;
  {
    fuzz::Scratch scratch;
    scratch.Write(b);
    fuzz::SandboxPlatform sandbox(scratch.path());
    const fuzz::Bundle before = scratch.Snapshot();

    // The settings the run reads, for the descriptions it reformats.
    RunContext ctx(sandbox);
    ctx.settings.cfg_name = "volken.cfg";
    bool settings_known = true;
    try {
      int err = 0;
      std::unique_ptr<Stream> f =
          Stream::Open(sandbox, "volken.cfg", "rb", ShareMode::kDenyNone, &err);
      if (f) ApplyConfigFile(*f, "volken.cfg", ctx.settings, nullptr, {});
      sandbox.SetDriveMap(ctx.settings.drives);
      ctx.settings.strip_codes = std::string(LoadStripTable(ctx).view());
    } catch (const RunExit&) {
      settings_known = false;
    }
    sandbox.SetDriveMap({});

    const int first = RunOnce(sandbox);
    FUZZ_CHECK(first >= 0 && first <= 2, "an exit code other than 0, 1 or 2");
    const fuzz::Bundle after = scratch.Snapshot();

    // The file bases as the run finds them (DRIVE lines, case-blind names).
    std::string dir;
    bool checked = settings_known && !WritesIntoBase(*cfg) && !ctx.settings.ra_base_path.empty();
    if (checked) {
      sandbox.SetDriveMap(ctx.settings.drives);
      checked = RelativeHostPath(sandbox, scratch.path(), ctx.settings.ra_base_path, &dir);
      sandbox.SetDriveMap({});
    }
    const bool leftovers_before = !fuzz::Leftovers(before, dir).empty();
    std::vector<int> areas;
    for (int n = 1; n <= 16; ++n)
      if (fuzz::BaseOf(before, dir, n).hdr || fuzz::BaseOf(after, dir, n).hdr) areas.push_back(n);
    if (checked && !leftovers_before) {
      FUZZ_CHECK(fuzz::Leftovers(after, dir).empty(),
                 "backups or intent files left: " + fuzz::Leftovers(after, dir));
      const DescSettings ds = DescSettingsOf(ctx.settings);
      const bool reformat = ds.dowrap && ds.wrap && ctx.settings.linelen >= 1;
      for (int n : areas) {
        if (fuzz::SameBase(before, after, dir, n)) continue;
        const std::string why =
            fuzz::CheckRewrite(fuzz::BaseOf(before, dir, n), fuzz::BaseOf(after, dir, n), reformat,
                               ds, ctx.settings.linelen);
        FUZZ_CHECK(why.empty(), "area " + std::to_string(n) + ": " + why);
      }
    }

    // A second update leaves the bases as they are.
    const int second = RunOnce(sandbox);
    const fuzz::Bundle again = scratch.Snapshot();
    if (checked) {
      FUZZ_CHECK((first == 1) == (second == 1), "the second run ended otherwise than the first");
      // With FULLSTRIP a description cut hard inside "..." is stripped
      // otherwise the next time: that second update must be a sound one.
      const DescSettings ds = DescSettingsOf(ctx.settings);
      const bool reformat = ds.dowrap && ds.wrap && ctx.settings.linelen >= 1;
      for (int n : areas) {
        if (fuzz::SameBase(after, again, dir, n)) continue;
        FUZZ_CHECK(ds.fullstrip && reformat,
                   "a second update changed the base of area " + std::to_string(n));
        const std::string why =
            fuzz::CheckRewrite(fuzz::BaseOf(after, dir, n), fuzz::BaseOf(again, dir, n), reformat,
                               ds, ctx.settings.linelen);
        FUZZ_CHECK(why.empty(), "second update, area " + std::to_string(n) + ": " + why);
      }
    }
  }
  FUZZ_CHECK(fuzz::NoDescriptorLeft(), "descriptors left open");
  return 0;
}
