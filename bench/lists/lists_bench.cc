// lists_bench: the speed and memory of the file lists on a large file base.
//
// Builds a synthetic base (20 areas of 10,000 files by default) on the
// project's own disk, then per round, side by side:
//   - volken /N with an all-files list (OUTFILE, TOPBANNER, HEADER, LSTFMT,
//     FIRSTX 4) and a path list;
//   - cp -r of the same file base followed by an fsync of every copied file.
// Dirty pages of the preparation are written out (sync) before each timed
// part. Prints the medians and their ratio (goal: at most 1.5), then the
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

#include "install_builder.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = 0;
};

// Runs argv in `cwd` with its output thrown away.
Result Spawn(const std::vector<std::string>& argv, const std::string& cwd) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Result r;
  struct rusage ru {};
  wait4(pid, &r.status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.max_rss_kb = ru.ru_maxrss;
  return r;
}

bool Exited0(const Result& r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// An installation of `areas` x `files` below dir, with the lists'
// templates and the area directories FILES.BBS goes to (drive C: is dir).
void MakeInstallation(const fs::path& dir, int areas, int files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string error;
  std::string text =
      "synthetic areas=" + std::to_string(areas) + " files=" + std::to_string(files) + " seed=1\n";
  if (!volken::BuildInstallation(text, dir.string(), &error)) {
    fprintf(stderr, "lists_bench: %s\n", error.c_str());
    exit(1);
  }
  for (int a = 1; a <= areas; ++a) {
    char name[32];
    snprintf(name, sizeof name, "FILES/SYN%04d", a);
    fs::create_directories(dir / name);
  }
  const std::string common =
      "DRIVE C .\r\nVOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\nVOLKENPATH fdb\r\n"
      "STRIPTABLE strip.tbl\r\nLOGO logo.bin\r\nFIRSTX 4\r\nULDATE 11\r\nCOUNTDIGIT 3\r\n";
  const std::string lists =
      "BEGIN\r\nEND\r\n"
      "BEGIN\r\nOUTFILE all.lst\r\nTOPBANNER top.txt\r\nHEADER hdr.txt\r\nLSTFMT entry.fmt\r\n"
      "END FILES\r\n"
      "BEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nEND FILES\r\n";
  Write(dir / "volken.cfg", common + lists);
  // The memory runs rewrap the descriptions as well.
  Write(dir / "update.cfg", common + "DOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\n" + lists);
  Write(dir / "top.txt",
        "All files: %TNF####### files, %TFS######### KB, %DATE@@@@@@@@@@@@@@@@@@@@@@\r\n\r\n");
  Write(dir / "hdr.txt",
        "\r\nArea %AN### %AL@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@ %ANF##### files\r\n\r\n");
  Write(dir / "entry.fmt", "%FN@@@@@@@@@@@ %FS######## %UD@@@@@@@ %DC@@\r\n");
  Write(dir / "strip.tbl", "176 223\r\n");
  Write(dir / "logo.bin", std::string(4000, '\0'));
}

// A fresh copy of the installation (not timed).
void Fresh(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  sync();
}

Result Volken(const fs::path& dir, const std::string& cfg,
              const std::vector<std::string>& options) {
  std::vector<std::string> argv = {VOLKEN_BUILD_DIR "/volken", cfg};
  argv.insert(argv.end(), options.begin(), options.end());
  sync();
  Result r = Spawn(argv, dir.string());
  if (!Exited0(r)) {
    fprintf(stderr, "lists_bench: volken failed in %s\n", dir.c_str());
    exit(1);
  }
  return r;
}

// cp -r of the file base, then every copied file synced.
double CopyAndSync(const fs::path& base, const fs::path& to) {
  fs::remove_all(to);
  sync();
  auto t0 = std::chrono::steady_clock::now();
  Result cp = Spawn({"/bin/cp", "-r", base.string(), to.string()}, ".");
  if (!Exited0(cp)) {
    fprintf(stderr, "lists_bench: cp -r failed\n");
    exit(1);
  }
  for (const auto& e : fs::recursive_directory_iterator(to)) {
    if (!e.is_regular_file()) continue;
    int fd = open(e.path().c_str(), O_RDONLY);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long PeakOfUpdates(const fs::path& from, const fs::path& run, int times) {
  long peak = 0;
  for (int r = 0; r < times; ++r) {
    Fresh(from, run);
    peak = std::max(peak, Volken(run, "update.cfg", {"/U", "/E", "/N"}).max_rss_kb);
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  int areas = 20, files = 10000, rounds = 5;
  fs::path dir = fs::path(VOLKEN_BUILD_DIR) / "bench" / "lists";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--areas")
      areas = atoi(argv[i + 1]);
    else if (k == "--files")
      files = atoi(argv[i + 1]);
    else if (k == "--rounds")
      rounds = atoi(argv[i + 1]);
    else if (k == "--dir")
      dir = argv[i + 1];
    else {
      fprintf(stderr, "usage: lists_bench [--areas N] [--files N] [--rounds N] [--dir DIR]\n");
      return 2;
    }
  }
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
    Result n = Volken(base, "volken.cfg", {"/N"});
    ours.push_back(n.seconds);
    list_bytes = fs::file_size(base / "all.lst") + fs::file_size(base / "paths.lst");
    theirs.push_back(CopyAndSync(base / "fdb", copy));
    replacing.push_back(Volken(base, "volken.cfg", {"/N"}).seconds);
    printf("  round %d: volken /N %.3f s (replacing its lists %.3f s), cp -r + fsync %.3f s\n",
           r + 1, n.seconds, replacing.back(), theirs.back());
  }
  const double a = Median(ours), b = Median(theirs);
  printf("volken /N (all-files list and path list, %.1f MB written): median %.3f s\n",
         static_cast<double>(list_bytes) / 1e6, a);
  printf("volken /N replacing the lists of the run before:            median %.3f s\n",
         Median(replacing));
  printf("cp -r + fsync of every file of the base:                    median %.3f s\n", b);
  printf("ratio: %.2f (goal: at most 1.5); replacing: %.2f\n", a / b, Median(replacing) / b);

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
