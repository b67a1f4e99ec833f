/*
 * Runs whole programs as child processes, measures them and prepares the directories they work in.
 * Spawn is the one place that forks and waits; Volken and CopyAndSync call it and end the
 * benchmark when the child does not exit with 0. BuildSynthetic makes a base that Fresh can copy
 * for a run, so the base itself stays as built. Preparation is followed by a sync, which keeps its
 * disk writes out of the measured time.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "install_builder.h"

namespace fs = std::filesystem;

namespace volken::bench {

// The clock starts before the fork and stops once wait4 has collected the child, so process start
// and exit are counted. wait4 also hands over the resource usage of this one child.
Result Spawn(const std::vector<std::string>& argv, const std::string& cwd) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // The child leaves with _exit, which runs none of the parent's exit handlers and flushes no
    // stdio buffers copied by the fork. The caller sees 127 as an ordinary exit status.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // No PATH search is done and cwd is already entered, so argv[0] must be absolute or relative
    // to cwd. execv returns only when it fails.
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

// A child ended by a signal has no exit status, so WIFEXITED is tested first.
bool Exited0(const Result& r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

Result Volken(const char* who, const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VOLKEN_BUILD_DIR "/volken"};
  argv.insert(argv.end(), args.begin(), args.end());
  sync();
  Result r = Spawn(argv, dir.string());
  if (!Exited0(r)) {
    std::fprintf(stderr, "%s: volken failed in %s\n", who, dir.c_str());
    std::exit(1);
  }
  return r;
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

const char kListsConfig[] =
    "DRIVE C .\r\nVOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\nVOLKENPATH fdb\r\n"
    "STRIPTABLE strip.tbl\r\nLOGO logo.bin\r\nFIRSTX 4\r\nULDATE 11\r\nCOUNTDIGIT 3\r\n";
const char kAllFilesList[] =
    "BEGIN\r\nEND\r\n"
    "BEGIN\r\nOUTFILE all.lst\r\nTOPBANNER top.txt\r\nHEADER hdr.txt\r\nLSTFMT entry.fmt\r\n"
    "END FILES\r\n";

void WriteListFiles(const fs::path& dir) {
  WriteFile(dir / "top.txt",
            "All files: %TNF####### files, %TFS######### KB, %DATE@@@@@@@@@@@@@@@@@@@@@@\r\n\r\n");
  WriteFile(dir / "hdr.txt",
            "\r\nArea %AN### %AL@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@ %ANF##### files\r\n\r\n");
  WriteFile(dir / "entry.fmt", "%FN@@@@@@@@@@@ %FS######## %UD@@@@@@@ %DC@@\r\n");
  WriteFile(dir / "strip.tbl", "176 223\r\n");
  WriteFile(dir / "logo.bin", std::string(4000, '\0'));
}

void BuildSynthetic(const char* who, const fs::path& dir, int areas, int files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string error;
  const std::string text =
      "synthetic areas=" + std::to_string(areas) + " files=" + std::to_string(files) + " seed=1\n";
  if (!volken::BuildInstallation(text, dir.string(), &error)) {
    std::fprintf(stderr, "%s: %s\n", who, error.c_str());
    std::exit(1);
  }
}

void Fresh(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  sync();
}

double CopyAndSync(const char* who, const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  sync();
  auto t0 = std::chrono::steady_clock::now();
  Result cp = Spawn({"/bin/cp", "-r", from.string(), to.string()}, ".");
  if (!Exited0(cp)) {
    std::fprintf(stderr, "%s: cp -r failed\n", who);
    std::exit(1);
  }
  // The clock is still running: cp leaves the data in the page cache, and the time must include
  // getting it to disk.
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

// Takes a copy, so the caller's rounds keep their order. An even count averages the middle two:
// 10, 1, 3, 2 sorts to 1, 2, 3, 10 and gives 2.5.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Arguments are taken in pairs; a last option without a value leaves v null and ends in the usage
// line.
bool ParseOptions(int argc, char** argv, const char* who, Options* o) {
  for (int i = 1; i < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (v != nullptr && k == "--areas") {
      o->areas = std::atoi(v);
    } else if (v != nullptr && k == "--files") {
      o->files = std::atoi(v);
    } else if (v != nullptr && k == "--rounds") {
      o->rounds = std::atoi(v);
    } else if (v != nullptr && k == "--dir") {
      o->dir = v;
    } else {
      std::fprintf(stderr, "usage: %s [--areas N] [--files N] [--rounds N] [--dir DIR]\n", who);
      return false;
    }
  }
  return true;
}

}  // namespace volken::bench
