// The fixture of every test that runs build/volken on an installation: a
// temporary directory with the main configuration, the strip table, a blank
// LOGO and the Remote Access files of an installation description (see
// tools/mkinst), runs of build/volken and build/volken-faulty in it, and
// what they leave read back.
#ifndef VOLKEN_TESTS_SUPPORT_INSTALLATION_FIXTURE_H_
#define VOLKEN_TESTS_SUPPORT_INSTALLATION_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace volken::test {

class InstallationTest : public ::testing::Test {
 protected:
  // The configuration's first lines: the Remote Access files, the file
  // base below fdb/, the strip table and the LOGO.
  static std::string BaseConfig();

  // Writes the configuration (base lines plus `extra`), the strip table, a
  // blank LOGO and the installation.
  void Install(const std::string& installation, const std::string& extra = "");
  void WriteConfig(const std::string& extra);

  RunResult Volken(const std::vector<std::string>& args, const RunOptions& o = RunOptions());
  // volken-faulty with VOLKEN_FAULTS=spec.
  RunResult Faulty(const std::vector<std::string>& args, const std::string& spec);

  std::string Log() const { return ReadFile(dir_ / "tivek.log"); }
  // The log's lines without their stamps; checks every stamp's form.
  std::vector<std::string> LogTexts() const;

  // fdb/<kind>/fdbN.<ext> (ext defaults to kind).
  std::string Path(const std::string& kind, int n, const std::string& ext = "") const;
  // Area n's file base as records.
  FileBaseFiles Read(int n) const { return ReadFileBase(dir_ / "fdb", n); }
  // Every file below `sub`, by its path there.
  std::map<std::string, std::string> Snapshot(const std::string& sub = "fdb") const;
  // Backups and intent files below fdb/.
  std::vector<std::string> Leftovers() const;

  static std::vector<std::string> Lines(const std::string& out) { return OutputLines(out); }
  // `out` holds `line` as a whole line.
  static bool Has(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
  }

  TempDir dir_;
};

// The names of the files that differ between two snapshots (or exist in
// only one), so that a failure names them instead of printing their bytes.
std::vector<std::string> Differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b);
#define EXPECT_SAME_FILES(a, b) EXPECT_EQ(Differing((a), (b)), std::vector<std::string>{})

}  // namespace volken::test

#endif  // VOLKEN_TESTS_SUPPORT_INSTALLATION_FIXTURE_H_
