// whole_run_bench: the nightly run of a large installation, timed whole.
//
// Builds a synthetic installation of 1,000,000 files by default (100 areas
// of 10,000), with header text, an all-files list with a database and the
// statistics reports, and a path list. Per round, side by side:
//   - volken /U /E /N /D on a fresh copy of it: the file base rewritten,
//     FILES.BBS exported, the lists, reports and the database generated;
//   - cp -r of the run's own result tree (everything the run leaves) followed
//     by an fsync of every copied file.
// Prints the medians, their ratio and the run's peak memory. The free disk
// space is checked before anything is built, and everything the benchmark
// made is removed when it ends.
//
//   whole_run_bench [--areas N] [--files N] [--rounds N] [--dir DIR]
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"

namespace fs = std::filesystem;
using namespace volken::bench;  // NOLINT(google-build-using-namespace)

namespace {

// Bytes of disk one file of the installation takes at most during a round:
// the base (about 360 bytes a file) three times (the built one, the run's
// copy, cp's copy), the database (about 600), the lists and FILES.BBS (about
// 400), with room to spare.
constexpr uint64_t kBytesPerFile = 4000;

const char* const kConfig =
    "DRIVE C .\r\n"
    "VOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\nVOLKENPATH fdb\r\n"
    "STRIPTABLE strip.tbl\r\nLOGO logo.bin\r\n"
    "DOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\n"
    "ADDHEADERRA 1\r\nRAHEADER header.txt\r\n"
    "BEGIN\r\n"
    "  HEADER area.txt\r\n"
    "  LSTFMT entry.fmt\r\n"
    "  SECURITY 32767\r\n"
    "END FILES\r\n"
    "BEGIN\r\n"
    "  OUTFILE all.lst\r\n"
    "  TOPBANNER top.txt\r\n"
    "  NTOPAREA 10\r\n"
    "  NTOPDL 10\r\n"
    "  VOLUME volume.cfg\r\n"
    "  TOPDL topdl.cfg\r\n"
    "  DATABASE filedb\r\n"
    "END FILES\r\n"
    "BEGIN\r\n"
    "  OUTFILE all.pth\r\n"
    "  PATHLIST\r\n"
    "END FILES\r\n";

void MakeInstallation(const fs::path& dir, int areas, int files) {
  BuildSynthetic("whole_run_bench", dir, areas, files);
  for (int a = 1; a <= areas; ++a) {
    char name[32];
    std::snprintf(name, sizeof name, "FILES/SYN%04d", a);
    fs::create_directories(dir / name);
  }
  fs::create_directories(dir / "filedb");
  WriteFile(dir / "volken.cfg", kConfig);
  WriteFile(dir / "strip.tbl", "176 223\r\n");
  WriteFile(dir / "logo.bin", std::string(4000, '\0'));
  WriteFile(dir / "header.txt", "Area %AN### : %ANF###### files, %AFS######## KB\r\n");
  WriteFile(dir / "area.txt", "\r\n== %AL@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@ %ANF##### files\r\n\r\n");
  WriteFile(dir / "entry.fmt", "%FN@@@@@@@@@@@ %FS######## %UD@@@@@@@ %DC@@@\r\n");
  WriteFile(dir / "top.txt", "All files: %TNF####### files, %TFS######### KB\r\n\r\n");
  WriteFile(dir / "volume.cfg", "vhdr\r\nvent\r\nvftr\r\nVOLUME\r\nLargest areas\r\n");
  WriteFile(dir / "topdl.cfg", "thdr\r\ntent\r\ntftr\r\nTOPDL\r\n2\r\nMost downloaded\r\n");
  for (const std::string form : {".ASC", ".ANS"}) {
    WriteFile(dir / ("vhdr" + form), "%TITLE@@@@@@@@@@@@@@@@\r\n");
    WriteFile(dir / ("vent" + form), "%PO## %AN@@@@@@@@@@@@@@@@@@@ %ATS######\r\n");
    WriteFile(dir / ("vftr" + form), "%ANF###### files\r\n");
    WriteFile(dir / ("thdr" + form), "%TITLE@@@@@@@@@@@@@@@@\r\n");
    WriteFile(dir / ("tent" + form), "%POS## %FN@@@@@@@@@@@ %FDESC@@@@@@@@@@@@@@@@@@@@\r\n");
    WriteFile(dir / ("tftr" + form), "--\r\n");
  }
}

// The free space of the file system `dir` is on (or would be on).
uint64_t FreeBytes(fs::path dir) {
  while (!dir.empty() && !fs::exists(dir)) dir = dir.parent_path();
  struct statvfs s {};
  if (statvfs(dir.empty() ? "." : dir.c_str(), &s) != 0) return 0;
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

uintmax_t TreeBytes(const fs::path& dir) {
  uintmax_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt{100, 10000, 3, fs::path(VOLKEN_BUILD_DIR) / "bench" / "whole"};
  if (!ParseOptions(argc, argv, "whole_run_bench", &opt)) return 2;
  const int areas = opt.areas, files = opt.files, rounds = opt.rounds;
  const fs::path dir = opt.dir;
  const uint64_t total = static_cast<uint64_t>(areas) * static_cast<uint64_t>(files);
  const uint64_t need = total * kBytesPerFile, have = FreeBytes(dir);
  if (have < need) {
    std::fprintf(stderr, "whole_run_bench: %llu MB free below %s, %llu MB needed\n",
                 static_cast<unsigned long long>(have >> 20), dir.c_str(),
                 static_cast<unsigned long long>(need >> 20));
    return 1;
  }
  const fs::path base = dir / "base", run = dir / "run", copy = dir / "copy";
  std::printf("whole_run_bench: %llu files in %d areas, %d rounds, in %s\n",
              static_cast<unsigned long long>(total), areas, rounds, dir.c_str());
  MakeInstallation(base, areas, files);

  std::vector<double> ours, theirs;
  long rss = 0;
  uintmax_t written = 0;
  for (int r = 0; r < rounds; ++r) {
    Fresh(base, run);
    const Result v = Volken("whole_run_bench", run, {"volken.cfg", "/U", "/E", "/N", "/D"});
    ours.push_back(v.seconds);
    rss = std::max(rss, v.max_rss_kb);
    written = TreeBytes(run) - TreeBytes(run / "fdb");
    // The floor: the run's own result tree (the new base, FILES.BBS, the
    // lists, reports and the database) copied and synced.
    theirs.push_back(CopyAndSync("whole_run_bench", run, copy));
    std::printf("  round %d: volken /U /E /N /D %.3f s, cp -r + fsync %.3f s\n", r + 1, v.seconds,
                theirs.back());
  }
  const double a = Median(ours), b = Median(theirs);
  std::printf(
      "volken /U /E /N /D (lists, reports, a database; %.0f MB besides the base): "
      "median %.3f s\n",
      static_cast<double>(written) / 1e6, a);
  std::printf("cp -r + fsync of every file of the run's result tree: median %.3f s\n", b);
  std::printf("ratio: %.2f\n", a / b);
  std::printf("peak memory: %ld KB\n", rss);
  fs::remove_all(dir);
  return 0;
}
