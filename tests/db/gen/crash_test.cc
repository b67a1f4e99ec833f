// Runs with a database list killed at many moments (kills injected at
// mutating calls): records.are, records.grp and records.dif are then each as
// before the run or as the whole run leaves them, and the next run leaves
// a database that passes the check, and no temporary file.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gen_fixture.h"

namespace volken::test {
namespace {

class DbCrash : public DbGenTest {
 protected:
  struct State {
    std::string areas, groups, diff;
    bool operator==(const State&) const = default;
  };

  void SetUp() override {
    std::filesystem::create_directory(dir_ / "db");
    Install("group name=\"Group one\"\nsynthetic areas=2 files=300 seed=5 group=1\n",
            "FIRSTX 2\r\nBEGIN\r\nEND\r\nBEGIN\r\nDATABASE db\r\nEND\r\n");
  }
  State Now() const {
    return {Get("db/records.are"), Get("db/records.grp"), Get("db/records.dif")};
  }
  void Restore() {
    Put("db/records.are", "old areas");
    Put("db/records.grp", "old groups");
    Put("db/records.dif", "old differences");
  }
  RunResult FaultyAtOld(const char* when, const std::string& faults) {
    RunOptions o;
    o.cwd = dir_.path();
    o.env = {"VOLKEN_FAULTS=" + faults};
    UseFakeTime(o, when);
    return test::Run({ToolBinary("volken-faulty"), "volken.cfg", "/N"}, o);
  }
};

TEST_F(DbCrash, KilledInAFullAndInADifferenceRun) {
  for (const char* when : {"1996-03-01 12:00:00", "1996-03-15 12:00:00"}) {
    Restore();
    ASSERT_EQ(At(when, {"volken.cfg", "/N"}).exit_code, 0) << when;
    const State done = Now();
    const std::vector<std::string> files = Files("db");
    ASSERT_NE(done.areas, "old areas");

    const std::string report = dir_ / "calls.txt";
    Restore();
    ASSERT_EQ(FaultyAt(when, "report:" + report).exit_code, 0);
    const std::string calls = ReadFile(report);
    const size_t at = calls.find("mutations ");
    ASSERT_NE(at, std::string::npos) << calls;
    const int mutations = std::atoi(calls.c_str() + at + 10);
    const int points = std::min(mutations, 20);
    ASSERT_GE(points, 10);
    const State old = {"old areas", "old groups", "old differences"};
    int finished = 0;
    for (int i = 0; i < points; ++i) {
      const int k = 1 + static_cast<int>(static_cast<int64_t>(i) * (mutations - 1) / (points - 1));
      const std::string what = std::string(when) + ": kill at mutating call " + std::to_string(k);
      Restore();
      RunResult r = FaultyAt(when, "kill:" + std::to_string(k));
      ASSERT_EQ(r.signal, SIGKILL) << what << "\n" << r.out << r.err;
      const State s = Now();
      EXPECT_TRUE(s.areas == old.areas || s.areas == done.areas) << what;
      EXPECT_TRUE(s.groups == old.groups || s.groups == done.groups) << what;
      EXPECT_TRUE(s.diff == old.diff || s.diff == done.diff) << what;
      finished += s == done;
      // The next run finds what the killed one left and ends as usual.
      RunResult next = At(when, {"volken.cfg", "/N"});
      EXPECT_EQ(next.exit_code, 0) << what << "\n" << next.out;
      EXPECT_EQ(Now(), done) << what;
      EXPECT_EQ(Check("db"), "ok") << what;
      EXPECT_EQ(Files("db"), files) << what;
      EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << what;
    }
    EXPECT_LT(finished, points) << when;
  }
}

}  // namespace
}  // namespace volken::test
