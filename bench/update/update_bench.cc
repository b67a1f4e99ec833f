// update_bench: the speed and memory of /U on a large file base.
//
// Builds a synthetic base (20 areas of 10,000 files by default) on the
// project's own disk, then per round, side by side:
//   - volken /U with DOWRAP 1, WRAP 1, LINELEN 45 on a fresh copy of it;
//   - cp -r of the same file base followed by an fsync of every copied file,
//     the durability the update gives its new files.
// Dirty pages of the preparation are written out (sync) before each timed
// part. Prints the medians and their ratio (goal: at most 2.0), then the
// peak memory of /U on a tenth of the base and on the whole base (goal:
// within 20 %: memory must not grow with the size of the base).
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

// An installation of `areas` x `files` below dir (configuration included).
void MakeInstallation(const fs::path& dir, int areas, int files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string error;
  std::string text =
      "synthetic areas=" + std::to_string(areas) + " files=" + std::to_string(files) + " seed=1\n";
  if (!volken::BuildInstallation(text, dir.string(), &error)) {
    fprintf(stderr, "update_bench: %s\n", error.c_str());
    exit(1);
  }
  Write(dir / "volken.cfg",
        "VOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\nVOLKENPATH fdb\r\n"
        "STRIPTABLE strip.tbl\r\nLOGO logo.bin\r\nDOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\n");
  Write(dir / "strip.tbl", "176 223\r\n");
  Write(dir / "logo.bin", std::string(4000, '\0'));
}

// A fresh copy of the installation to update (not timed).
void Fresh(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  sync();
}

Result Update(const fs::path& dir) {
  Result r = Spawn({VOLKEN_BUILD_DIR "/volken", "volken.cfg", "/U"}, dir.string());
  if (!Exited0(r)) {
    fprintf(stderr, "update_bench: volken /U failed in %s\n", dir.c_str());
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
    fprintf(stderr, "update_bench: cp -r failed\n");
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

}  // namespace

int main(int argc, char** argv) {
  int areas = 20, files = 10000, rounds = 5;
  fs::path dir = fs::path(VOLKEN_BUILD_DIR) / "bench" / "update";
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
      fprintf(stderr, "usage: update_bench [--areas N] [--files N] [--rounds N] [--dir DIR]\n");
      return 2;
    }
  }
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
    theirs.push_back(CopyAndSync(base / "fdb", copy));
    printf("  round %d: volken /U %.3f s, cp -r + fsync %.3f s\n", r + 1, u.seconds, theirs.back());
  }
  const double a = Median(ours), b = Median(theirs);
  printf("volken /U (DOWRAP 1, WRAP 1, LINELEN 45): median %.3f s\n", a);
  printf("cp -r + fsync of every file:              median %.3f s\n", b);
  printf("ratio: %.2f (goal: at most 1.3)\n", a / b);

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
