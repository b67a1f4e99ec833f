// No leftover of an update outlives the next run, whatever that run does:
// /U on areas 1 and 3 with a record not in use between them, killed or cut
// by a power loss at every mutating call, then one run of some other
// switches (a range that leaves area 1 out among them). Nothing named .upd,
// .bak or .vtmp may be left, and each area is as it was or as an update
// leaves it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "fdb_fixture.h"

namespace volken::test {
namespace {

constexpr const char* kInstallation =
    "area name=\"One\" path=\"A\"\n"
    "area unused\n"
    "area name=\"Three\" path=\"C\"\n"
    "dir A\n"
    "dir C\n"
    "fdb 1\n"
    "file name=\"ONE.ZIP\" size=100 desc=\"first   file\"\n"
    "file name=\"TWO.ZIP\" size=200 desc=\"second\\r\\nline\"\n"
    "fdb 3\n"
    "file name=\"X.ZIP\" size=300 desc=\"third   area\"\n";

class Leftovers : public FileBaseTest {
 protected:
  void SetUp() override {
    Install(kInstallation, "DOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\n");
    original_ = Snapshot();
    ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
    once_ = Snapshot();
    Reset();
  }
  void Reset() { PutBaseBack(dir_.path(), original_); }
  // Every file below the installation named like a leftover.
  std::vector<std::string> AnyLeftover() const {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : Snapshot(".")) {
      const std::string ext = std::filesystem::path(name).extension().string();
      if (ext == ".upd" || ext == ".bak" || ext == ".vtmp" ||
          name.find(".powerloss-trash") != std::string::npos)
        out.push_back(name);
    }
    return out;
  }

  Files original_, once_;
};

TEST_F(Leftovers, NoneOutlivesTheNextRunWhateverItDoes) {
  const std::string report = dir_ / "calls.txt";
  ASSERT_EQ(Faulty({"volken.cfg", "/U"}, "report:" + report).exit_code, 0);
  const std::string calls = ReadFile(report);
  const size_t at = calls.find("mutations ");
  ASSERT_NE(at, std::string::npos) << calls;
  const int mutations = std::atoi(calls.c_str() + at + 10);
  ASSERT_GE(mutations, 20);
  const std::vector<std::vector<std::string>> next_runs = {
      {"volken.cfg", "/E"},
      {"volken.cfg", "/U"},
      {"volken.cfg", "/E", "/F", "3"},
      {"volken.cfg", "/U", "/F", "3", "/L", "3"},
  };
  size_t which = 0;
  for (int k = 1; k <= mutations; ++k) {
    for (const char* cut : {"kill:", "powerloss:"}) {
      const std::vector<std::string>& next = next_runs[which++ % next_runs.size()];
      std::string what = std::string(cut) + std::to_string(k) + ", then";
      for (size_t i = 1; i < next.size(); ++i) what += " " + next[i];
      Reset();
      EXPECT_EQ(Faulty({"volken.cfg", "/U"}, cut + std::to_string(k)).signal, SIGKILL) << what;
      const RunResult r = Volken(next);
      EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out;
      EXPECT_EQ(AnyLeftover(), std::vector<std::string>{}) << what;
      const Files now = Snapshot();
      for (int n : {1, 3}) {
        const Files area = AreaOf(now, n);
        EXPECT_TRUE(area == AreaOf(original_, n) || area == AreaOf(once_, n)) << what << ": " << n;
      }
    }
  }
}

}  // namespace
}  // namespace volken::test
