// update_bench: the speed and memory of /U on a large file base.
//
// Builds a synthetic base (20 areas of 10,000 files by default) on the
// project's own disk, then per round, side by side:
//   - volken /U with DOWRAP 1, WRAP 1, LINELEN 45 on a fresh copy of it;
//   - cp -r of the same file base followed by an fsync of every copied file,
//     the durability the update gives its new files.
// Dirty pages of the preparation are written out (sync) before each timed
// part. Prints the medians and their ratio (goal: at most 1.2; for many
// small areas, --areas 5000 --files 20, at most 2.0: each area's update is
// made to last on its own), then the peak memory of /U on a tenth of the
// base and on the whole base (goal: within 20 %: memory must not grow with
// the size of the base).
//
//   update_bench [--areas N] [--files N] [--rounds N] [--dir DIR]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"

namespace fs = std::filesystem;
using namespace volken::bench;  // NOLINT(google-build-using-namespace)

namespace {

// An installation of `areas` x `files` below dir (configuration included).
void MakeInstallation(const fs::path& dir, int areas, int files) {
  BuildSynthetic("update_bench", dir, areas, files);
  WriteFile(dir / "volken.cfg",
            "VOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\nVOLKENPATH fdb\r\n"
            "STRIPTABLE strip.tbl\r\nLOGO logo.bin\r\nDOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\n");
  WriteFile(dir / "strip.tbl", "176 223\r\n");
  WriteFile(dir / "logo.bin", std::string(4000, '\0'));
}

Result Update(const fs::path& dir) { return Volken("update_bench", dir, {"volken.cfg", "/U"}); }

}  // namespace

int main(int argc, char** argv) {
  Options opt{20, 10000, 5, fs::path(VOLKEN_BUILD_DIR) / "bench" / "update"};
  if (!ParseOptions(argc, argv, "update_bench", &opt)) return 2;
  const int areas = opt.areas, files = opt.files, rounds = opt.rounds;
  const fs::path dir = opt.dir;
  const fs::path base = dir / "base", run = dir / "run", copy = dir / "copy";
  printf("update_bench: %d files in %d areas, %d rounds, in %s\n", areas * files, areas, rounds,
         dir.c_str());
  MakeInstallation(base, areas, files);

  std::vector<double> ours, theirs;
  long rss_large = 0;
  for (int r = 0; r < rounds; ++r) {
    Fresh(base, run);
    Result u = Update(run);
    ours.push_back(u.seconds);
    rss_large = std::max(rss_large, u.max_rss_kb);
    theirs.push_back(CopyAndSync("update_bench", base / "fdb", copy));
    printf("  round %d: volken /U %.3f s, cp -r + fsync %.3f s\n", r + 1, u.seconds, theirs.back());
  }
  const double a = Median(ours), b = Median(theirs);
  printf("volken /U (DOWRAP 1, WRAP 1, LINELEN 45): median %.3f s\n", a);
  printf("cp -r + fsync of every file:              median %.3f s\n", b);
  // Many small areas: the durability round of each area is most of the time.
  const double goal = areas >= 1000 ? 2.0 : 1.2;
  printf("ratio: %.2f (goal: at most %.1f)\n", a / b, goal);

  // Peak memory on a tenth of the base against the whole base.
  const fs::path small = dir / "small";
  MakeInstallation(small, areas, std::max(files / 10, 1));
  long rss_small = 0;
  for (int r = 0; r < 3; ++r) {
    Fresh(small, run);
    rss_small = std::max(rss_small, Update(run).max_rss_kb);
  }
  const double growth = 100.0 * (static_cast<double>(rss_large) - rss_small) / rss_small;
  printf("peak memory: %d files %ld KB, %d files %ld KB (%+.1f %%, goal: within 20 %%)\n",
         areas * std::max(files / 10, 1), rss_small, areas * files, rss_large, growth);

  fs::remove_all(run);
  fs::remove_all(copy);
  fs::remove_all(small);
  return 0;
}
