// What the whole-process benchmarks share: running a program and taking its
// time and peak memory, fresh copies of an installation, and the partner
// they are measured against (cp -r with an fsync of every copied file).
#ifndef VOLKEN_BENCH_PROCESS_H_
#define VOLKEN_BENCH_PROCESS_H_

#include <filesystem>
#include <string>
#include <vector>

namespace volken::bench {

struct Result {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = 0;
};

// Runs argv in `cwd` with its output thrown away.
Result Spawn(const std::vector<std::string>& argv, const std::string& cwd);
bool Exited0(const Result& r);

// Runs build/volken in `dir` (dirty pages written out first); a run that
// does not end with 0 ends the benchmark, named by `who`.
Result Volken(const char* who, const std::filesystem::path& dir,
              const std::vector<std::string>& args);

void WriteFile(const std::filesystem::path& p, const std::string& bytes);

// What the benchmarks of the file lists write beside a synthetic base
// (drive C: is its directory): the configuration's first lines, the block
// of their all-files list (after an empty first list), and the files those
// name (strip table, LOGO, the all-files list's templates).
extern const char kListsConfig[];
extern const char kAllFilesList[];
void WriteListFiles(const std::filesystem::path& dir);

// `dir` made anew with the Remote Access files of `areas` synthetic areas
// of `files` files each (seed 1); a failure ends the benchmark.
void BuildSynthetic(const char* who, const std::filesystem::path& dir, int areas, int files);

// A fresh copy of an installation (not timed).
void Fresh(const std::filesystem::path& from, const std::filesystem::path& to);

// cp -r of `from` to `to` (removed first), then every copied file synced:
// the durability volken gives its outputs. Seconds.
double CopyAndSync(const char* who, const std::filesystem::path& from,
                   const std::filesystem::path& to);

double Median(std::vector<double> v);

// The size of a benchmark's installation and where it goes, from the
// options --areas N --files N --rounds N --dir DIR over the defaults given;
// false after the usage line on stderr (`who` names the benchmark).
struct Options {
  int areas, files, rounds;
  std::filesystem::path dir;
};
bool ParseOptions(int argc, char** argv, const char* who, Options* o);

}  // namespace volken::bench

#endif  // VOLKEN_BENCH_PROCESS_H_
