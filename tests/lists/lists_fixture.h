// Installations with file lists, runs of build/volken /N on them at a
// chosen time (libfaketime), and what the lists leave read back.
#ifndef VOLKEN_TESTS_LISTS_LISTS_FIXTURE_H_
#define VOLKEN_TESTS_LISTS_LISTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "installation_fixture.h"
#include "record_bytes.h"
#include "test_support.h"

namespace volken::test {

// A DOS packed date-time as volken-mkinst takes it (upload=N).
inline std::string Dos(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  const uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
  return std::to_string(date << 16 | time);
}

class ListsTest : public InstallationTest {
 protected:
  // The run's clock: every run of these tests starts at this moment.
  static constexpr const char* kNow = "1996-03-10 12:00:00";  // a Sunday

  void Install(const std::string& installation, const std::string& extra = "") {
    InstallationTest::Install(installation, extra);
  }
  // Writes a file of the installation directory.
  void Put(const std::string& name, const std::string& bytes) { WriteFile(dir_ / name, bytes); }
  std::string Get(const std::string& name) const { return ReadFile(dir_ / name); }
  bool Exists(const std::string& name) const { return FileExists(dir_ / name); }

  // build/volken with `args` at `when` ("YYYY-MM-DD HH:MM:SS", the clock
  // running on from there).
  RunResult At(const std::string& when, const std::vector<std::string>& args,
               RunOptions o = RunOptions()) {
    o.cwd = dir_.path();
    UseFakeTime(o, when);
    std::vector<std::string> argv = {VolkenBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv, o);
  }
  RunResult Lists(RunOptions o = RunOptions()) { return At(kNow, {"volken.cfg", "/N"}, o); }

  // Files left under a temporary name anywhere in the installation.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (e.path().extension() == ".vtmp") out.push_back(e.path().filename().string());
    return out;
  }
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_LISTS_LISTS_FIXTURE_H_
