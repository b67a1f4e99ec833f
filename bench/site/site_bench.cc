// site_bench: the speed and memory of volken-show site on a large base.
//
// Builds a synthetic base (100 areas of 10,000 files by default) on the
// project's own disk, then per round, side by side:
//   - volken /N with an all-files list (OUTFILE, TOPBANNER, HEADER, LSTFMT
//     with the name, size, upload date and downloads, FIRSTX 4: about the
//     bytes the site writes);
//   - volken-show site of the same base into a directory where none is,
//     and again replacing the site of the run before.
// Dirty pages of the preparation are written out (sync) before each timed
// run. Prints the medians and their ratio (goal: at most 2.0), then the peak
// memory of the site of a fifth and of a fiftieth of the files (200,000
// against 20,000 by default; goal: within 1.2 times).
//
//   site_bench [--areas N] [--files N] [--rounds N] [--dir DIR]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"

namespace fs = std::filesystem;
using namespace volken::bench;  // NOLINT(google-build-using-namespace)

namespace {

void MakeInstallation(const fs::path& dir, int areas, int files) {
  BuildSynthetic("site_bench", dir, areas, files);
  WriteFile(dir / "volken.cfg", std::string(kListsConfig) + kAllFilesList);
  WriteListFiles(dir);
}

Result Site(const fs::path& dir, const fs::path& out) {
  sync();
  Result r =
      Spawn({VOLKEN_BUILD_DIR "/volken-show", "site", "volken.cfg", out.string()}, dir.string());
  if (!Exited0(r)) {
    std::fprintf(stderr, "site_bench: volken-show site failed in %s\n", dir.c_str());
    std::exit(1);
  }
  return r;
}

uintmax_t Bytes(const fs::path& dir) {
  uintmax_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

long PeakOfSites(const fs::path& dir, int times) {
  long peak = 0;
  for (int r = 0; r < times; ++r) {
    fs::remove_all(dir / "web");
    peak = std::max(peak, Site(dir, dir / "web").max_rss_kb);
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt{100, 10000, 5, fs::path(VOLKEN_BUILD_DIR) / "bench" / "site"};
  if (!ParseOptions(argc, argv, "site_bench", &opt)) return 2;
  const int areas = opt.areas, files = opt.files, rounds = opt.rounds;
  const fs::path dir = opt.dir, base = dir / "base";
  printf("site_bench: %d files in %d areas, %d rounds, in %s\n", areas * files, areas, rounds,
         dir.c_str());
  MakeInstallation(base, areas, files);

  std::vector<double> lists, sites, replacing;
  uintmax_t list_bytes = 0, site_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    fs::remove(base / "all.lst");
    lists.push_back(Volken("site_bench", base, {"volken.cfg", "/N"}).seconds);
    list_bytes = fs::file_size(base / "all.lst");
    fs::remove_all(dir / "web");
    sync();
    sites.push_back(Site(base, dir / "web").seconds);
    site_bytes = Bytes(dir / "web");
    replacing.push_back(Site(base, dir / "web").seconds);
    printf("  round %d: volken /N %.3f s, site %.3f s (replacing the site before %.3f s)\n", r + 1,
           lists.back(), sites.back(), replacing.back());
  }
  const double a = Median(sites), b = Median(lists);
  printf("volken /N (all-files list, %.1f MB written):           median %.3f s\n",
         static_cast<double>(list_bytes) / 1e6, b);
  printf("volken-show site (%.1f MB written):                    median %.3f s\n",
         static_cast<double>(site_bytes) / 1e6, a);
  printf("volken-show site replacing the site of the run before: median %.3f s\n",
         Median(replacing));
  printf("ratio: %.2f (goal: at most 2.0); replacing: %.2f\n", a / b, Median(replacing) / b);

  // Peak memory of the site of a fifth and of a fiftieth of the base.
  const int large_files = std::max(files / 5, 1), small_files = std::max(files / 50, 1);
  const fs::path large = dir / "large", small = dir / "small";
  MakeInstallation(large, areas, large_files);
  MakeInstallation(small, areas, small_files);
  const long rss_large = PeakOfSites(large, 3), rss_small = PeakOfSites(small, 3);
  printf(
      "peak memory of the site: %d files %ld KB, %d files %ld KB (%.2f times, goal: within "
      "1.2)\n",
      areas * small_files, rss_small, areas * large_files, rss_large,
      static_cast<double>(rss_large) / static_cast<double>(rss_small));

  fs::remove_all(dir / "web");
  fs::remove_all(large);
  fs::remove_all(small);
  return 0;
}
