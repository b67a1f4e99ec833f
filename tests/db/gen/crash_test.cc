// Runs with a database list killed at many moments (kills injected at
// mutating calls): records.are, records.grp and records.dif are then each as
// before the run or as the whole run leaves them, and the next run leaves
// a database that passes the check, and no temporary file; the swap of a
// regenerated database cut at each of its calls, by a kill and by a power
// loss.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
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

// A regeneration killed, or its power cut, at each mutating call of its
// end: the build's last writes and syncs, the swap note, the renames, the
// note's removal. Right after the cut a reader finds the old database or
// the new one, whole; after the next run (a day of difference mode) the
// files are the new
// ones byte for byte (a regeneration cut off before its swap is done
// again), with nothing left beside them.
// The names of the files that differ.
std::string Differing(const std::map<std::string, std::string>& a,
                      const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [name, bytes] : a)
    if (b.count(name) == 0 || b.at(name) != bytes) out += name + " ";
  return out;
}

TEST_F(DbCrash, CutAtEveryCallOfTheSwap) {
  constexpr const char* kFirst = "1996-02-01 12:00:00";
  constexpr const char* kFull = "1996-03-01 12:00:00";
  constexpr const char* kNext = "1996-03-02 12:00:00";
  ASSERT_EQ(At(kFirst, {"volken.cfg", "/N"}).exit_code, 0);
  const auto old_db = DbBytes("db");
  const std::string old_check = Check("db");
  Install("group name=\"Group one\"\nsynthetic areas=2 files=340 seed=6 group=1\n",
          "FIRSTX 2\r\nBEGIN\r\nEND\r\nBEGIN\r\nDATABASE db\r\nEND\r\n");
  auto put_old = [&] {
    for (const auto& [name, bytes] : old_db) Put("db/" + name, bytes);
    for (const std::string& name : BuildLeftovers()) std::filesystem::remove(dir_ / ("db/" + name));
  };
  ASSERT_EQ(At(kFull, {"volken.cfg", "/N"}).exit_code, 0);
  const auto new_db = DbBytes("db");
  const std::string new_check = Check("db");
  ASSERT_NE(new_db, old_db);

  put_old();
  const std::string report = dir_ / "calls.txt";
  ASSERT_EQ(FaultyAt(kFull, "report:" + report).exit_code, 0);
  const std::string calls = ReadFile(report);
  const size_t at = calls.find("mutations ");
  ASSERT_NE(at, std::string::npos) << calls;
  const int mutations = std::atoi(calls.c_str() + at + 10);
  // The swap and what comes after it are the run's last few dozen calls.
  const int first = std::max(1, mutations - 45);
  for (const char* cut : {"kill:", "powerloss:"}) {
    int cuts = 0, old_left = 0, new_left = 0;
    for (int k = first; k <= mutations; ++k) {
      const std::string what = std::string(cut) + std::to_string(k);
      put_old();
      RunResult r = FaultyAt(kFull, cut + std::to_string(k));
      if (r.signal != SIGKILL) {
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out;
        continue;
      }
      ++cuts;
      // Before the swap's note the old files are untouched, after it they
      // are the new ones; while it is there every open finds the new
      // database.
      const bool noted = Exists("db/DBREPAIR.NEW");
      const auto now = DbBytes("db");
      const bool old_files = Differing(now, old_db).empty();
      if (!noted) {
        EXPECT_TRUE(old_files || Differing(now, new_db).empty()) << what;
      }
      EXPECT_EQ(Check("db"), !noted && old_files ? old_check : new_check) << what;
      old_left += !noted && old_files;
      new_left += noted || !old_files;
      // The next run finishes the swap, or regenerates the database whose
      // regeneration was cut off.
      RunResult next = At(kNext, {"volken.cfg", "/N"});
      EXPECT_EQ(next.exit_code, 0) << what << "\n" << next.out;
      EXPECT_EQ(Differing(DbBytes("db"), new_db), "") << what << "\n" << next.out;
      EXPECT_EQ(BuildLeftovers(), std::vector<std::string>{}) << what;
      EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << what;
    }
    EXPECT_GE(cuts, 30) << cut;
    EXPECT_GT(old_left, 0) << cut;
    EXPECT_GT(new_left, 0) << cut;
  }
}

}  // namespace
}  // namespace volken::test
