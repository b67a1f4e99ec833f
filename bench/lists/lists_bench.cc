// lists_bench: the speed and memory of the file lists on a large file base.
//
// Builds a synthetic base (20 areas of 10,000 files by default) on the
// project's own disk, then per round, side by side:
//   - volken /N with an all-files list (OUTFILE, TOPBANNER, HEADER, LSTFMT,
//     FIRSTX 4) and a path list;
//   - cp -r of the same file base followed by an fsync of every copied file.
// Dirty pages of the preparation are written out (sync) before each timed
// part. Prints the medians and their ratio (goal: at most 1.3), then the
// peak memory of /U /E /N with the same lists on a tenth of the base and on
// the whole base (goal: within 1.2 times, and under 32 MiB: the lists
// stream, nothing grows with the number of files).
//
//   lists_bench [--areas N] [--files N] [--rounds N] [--dir DIR]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"

namespace fs = std::filesystem;
using namespace volken::bench;  // NOLINT(google-build-using-namespace)

namespace {

// An installation of `areas` x `files` below dir, with the lists'
// templates and the area directories FILES.BBS goes to (drive C: is dir).
void MakeInstallation(const fs::path& dir, int areas, int files) {
  BuildSynthetic("lists_bench", dir, areas, files);
  for (int a = 1; a <= areas; ++a) {
    char name[32];
    snprintf(name, sizeof name, "FILES/SYN%04d", a);
    fs::create_directories(dir / name);
  }
  const std::string common = kListsConfig;
  const std::string lists =
      std::string(kAllFilesList) + "BEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nEND FILES\r\n";
  WriteFile(dir / "volken.cfg", common + lists);
  // The memory runs rewrap the descriptions as well.
  WriteFile(dir / "update.cfg", common + "DOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\n" + lists);
  WriteListFiles(dir);
}

Result Run(const fs::path& dir, const std::string& cfg, const std::vector<std::string>& options) {
  std::vector<std::string> args = {cfg};
  args.insert(args.end(), options.begin(), options.end());
  return Volken("lists_bench", dir, args);
}

long PeakOfUpdates(const fs::path& from, const fs::path& run, int times) {
  long peak = 0;
  for (int r = 0; r < times; ++r) {
    Fresh(from, run);
    peak = std::max(peak, Run(run, "update.cfg", {"/U", "/E", "/N"}).max_rss_kb);
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt{20, 10000, 5, fs::path(VOLKEN_BUILD_DIR) / "bench" / "lists"};
  if (!ParseOptions(argc, argv, "lists_bench", &opt)) return 2;
  const int areas = opt.areas, files = opt.files, rounds = opt.rounds;
  const fs::path dir = opt.dir;
  const fs::path base = dir / "base", copy = dir / "copy", run = dir / "run";
  printf("lists_bench: %d files in %d areas, %d rounds, in %s\n", areas * files, areas, rounds,
         dir.c_str());
  MakeInstallation(base, areas, files);

  // cp -r copies into a directory removed before it is timed; /N likewise
  // writes its lists where none are. A run that replaces its old lists also
  // frees their storage: that figure is given beside it.
  std::vector<double> ours, replacing, theirs;
  uintmax_t list_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    fs::remove(base / "all.lst");
    fs::remove(base / "paths.lst");
    Result n = Run(base, "volken.cfg", {"/N"});
    ours.push_back(n.seconds);
    list_bytes = fs::file_size(base / "all.lst") + fs::file_size(base / "paths.lst");
    theirs.push_back(CopyAndSync("lists_bench", base / "fdb", copy));
    replacing.push_back(Run(base, "volken.cfg", {"/N"}).seconds);
    printf("  round %d: volken /N %.3f s (replacing its lists %.3f s), cp -r + fsync %.3f s\n",
           r + 1, n.seconds, replacing.back(), theirs.back());
  }
  const double a = Median(ours), b = Median(theirs);
  printf("volken /N (all-files list and path list, %.1f MB written): median %.3f s\n",
         static_cast<double>(list_bytes) / 1e6, a);
  printf("volken /N replacing the lists of the run before:            median %.3f s\n",
         Median(replacing));
  printf("cp -r + fsync of every file of the base:                    median %.3f s\n", b);
  printf("ratio: %.2f (goal: at most 1.3); replacing: %.2f\n", a / b, Median(replacing) / b);

  // Peak memory of /U /E /N on a tenth of the base against the whole base.
  const long rss_large = PeakOfUpdates(base, run, std::min(rounds, 3));
  const fs::path small = dir / "small";
  MakeInstallation(small, areas, std::max(files / 10, 1));
  const long rss_small = PeakOfUpdates(small, run, 3);
  printf(
      "peak memory of /U /E /N: %d files %ld KB, %d files %ld KB (%.2f times, goal: within "
      "1.2 and under 32768 KB)\n",
      areas * std::max(files / 10, 1), rss_small, areas * files, rss_large,
      static_cast<double>(rss_large) / static_cast<double>(rss_small));

  fs::remove_all(run);
  fs::remove_all(copy);
  fs::remove_all(small);
  return 0;
}
