// /N runs killed at many moments (kills injected at mutating calls): every
// list file and the last-run stamp are then either as before the run or as
// the whole run leaves them, never half written, and the stamp never moves
// on before the lists are in place. The next run leaves no temporary file.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lists_fixture.h"

namespace volken::test {
namespace {

constexpr const char* kBefore = "1996-03-10 09:00:00";
constexpr const char* kRun = "1996-03-11 10:00:00";

class ListsCrash : public ListsTest {
 protected:
  struct State {
    std::string all, paths, stamp;
  };

  void SetUp() override {
    Put("top.txt", "Files %TNF##### on %DATE@@@@@@@@@@@@@@@@@@@@@@\r\n");
    Put("hdr.txt", "Area %AN### %AL@@@@@@@@@@@@@@@@@@@@ %ANF#####\r\n");
    Put("ftr.txt", "%AFS####### KB\r\n");
    Put("entry.fmt", "%FN@@@@@@@@@@@ %FS#######\r\n");
    Install("synthetic areas=2 files=400 seed=31\nsynthetic areas=1 files=900 seed=32\n",
            "FIRSTX 4\r\nBEGIN\r\nEND\r\n"
            "BEGIN\r\nOUTFILE all.lst\r\nTOPBANNER top.txt\r\nHEADER hdr.txt\r\nFOOTER ftr.txt\r\n"
            "LSTFMT entry.fmt\r\nEND\r\n"
            "BEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nFROMLAST last.run\r\nEND\r\n");
    ASSERT_EQ(At(kBefore, {"volken.cfg", "/N"}).exit_code, 0);
    old_ = Now();
    ASSERT_EQ(At(kRun, {"volken.cfg", "/N"}).exit_code, 0);
    new_ = Now();
    ASSERT_NE(old_.all, new_.all);
    ASSERT_NE(old_.stamp.substr(0, 7), new_.stamp.substr(0, 7));
  }
  State Now() const { return {Get("all.lst"), Get("paths.lst"), Get("last.run")}; }
  void Restore() {
    Put("all.lst", old_.all);
    Put("paths.lst", old_.paths);
    Put("last.run", old_.stamp);
  }
  // volken-faulty at `when`.
  RunResult FaultyAt(const char* when, const std::string& spec) {
    RunOptions o;
    o.cwd = dir_.path();
    o.env = {"VOLKEN_FAULTS=" + spec};
    UseFakeTime(o, when);
    return test::Run({ToolBinary("volken-faulty"), "volken.cfg", "/N"}, o);
  }
  // The mutating calls of an uninterrupted run from the old state.
  int MutatingCalls() {
    const std::string report = dir_ / "calls.txt";
    Restore();
    EXPECT_EQ(FaultyAt(kRun, "report:" + report).exit_code, 0);
    const std::string calls = ReadFile(report);
    const size_t at = calls.find("mutations ");
    EXPECT_NE(at, std::string::npos) << calls;
    return at == std::string::npos ? 0 : std::atoi(calls.c_str() + at + 10);
  }
  // The stamps compared to the minute: the clock runs on during a run.
  static bool SameStamp(const std::string& a, const std::string& b) {
    return a.size() == 9 && b.size() == 9 && a.substr(0, 7) == b.substr(0, 7);
  }

  State old_, new_;
};

TEST_F(ListsCrash, KilledAtInjectedPoints) {
  const int mutations = MutatingCalls();
  ASSERT_GE(mutations, 10);
  const int points = std::min(mutations, 40);
  int new_lists = 0;
  for (int i = 0; i < points; ++i) {
    const int k = 1 + static_cast<int>(static_cast<int64_t>(i) * (mutations - 1) / (points - 1));
    const std::string what = "kill at mutating call " + std::to_string(k);
    Restore();
    RunResult r = FaultyAt(kRun, "kill:" + std::to_string(k));
    ASSERT_EQ(r.signal, SIGKILL) << what << "\n" << r.out << r.err;
    const State s = Now();
    EXPECT_TRUE(s.all == old_.all || s.all == new_.all) << what;
    EXPECT_TRUE(s.paths == old_.paths || s.paths == new_.paths) << what;
    const bool stamp_new = SameStamp(s.stamp, new_.stamp);
    EXPECT_TRUE(stamp_new || s.stamp == old_.stamp) << what;
    if (stamp_new) {
      EXPECT_TRUE(s.all == new_.all && s.paths == new_.paths) << what;
    }
    new_lists += s.all == new_.all;
    // The next run finds what the killed one left and ends as usual.
    RunResult next = At(kRun, {"volken.cfg", "/N"});
    EXPECT_EQ(next.exit_code, 0) << what << "\n" << next.out;
    EXPECT_EQ(Get("all.lst"), new_.all) << what;
    EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << what;
  }
  // The kills fell before and after the lists were put in place.
  EXPECT_GT(new_lists, 0);
  EXPECT_LT(new_lists, points);
}

// A power loss at every mutating call of a /N run, the lists' renames and
// the flushes of their directories among them: whatever was not synced is
// gone. Right after the loss, before any further run could rewrite them,
// each list is the old one or the complete new one (never empty, never
// half written), and a stamp that moved on has the new lists beside it.
TEST_F(ListsCrash, PowerLossAtEveryStep) {
  const int mutations = MutatingCalls();
  ASSERT_GE(mutations, 10);
  int new_lists = 0;
  for (int k = 1; k <= mutations; ++k) {
    const std::string what =
        "power lost at mutating call " + std::to_string(k) + " of " + std::to_string(mutations);
    Restore();
    RunResult r = FaultyAt(kRun, "powerloss:" + std::to_string(k));
    ASSERT_EQ(r.signal, SIGKILL) << what << "\n" << r.out << r.err;
    const State s = Now();
    EXPECT_TRUE(s.all == old_.all || s.all == new_.all)
        << what << ": all.lst has " << s.all.size() << " bytes";
    EXPECT_TRUE(s.paths == old_.paths || s.paths == new_.paths)
        << what << ": paths.lst has " << s.paths.size() << " bytes";
    const bool stamp_new = SameStamp(s.stamp, new_.stamp);
    EXPECT_TRUE(stamp_new || s.stamp == old_.stamp) << what;
    if (stamp_new) {
      EXPECT_TRUE(s.all == new_.all && s.paths == new_.paths) << what;
    }
    new_lists += s.all == new_.all;
  }
  // The losses fell before and after the lists were lasting in place.
  EXPECT_GT(new_lists, 0);
  EXPECT_LT(new_lists, mutations);
}

}  // namespace
}  // namespace volken::test
