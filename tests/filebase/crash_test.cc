// Runs of /U interrupted at many moments (kills injected at mutating calls,
// real SIGKILLs, aborts, a signal and ESC during a lock wait), each followed
// by a normal run: no area may lose anything. Every area must end as one or
// two uninterrupted updates leave it, with no backup or intent file left.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "fdb_fixture.h"

namespace volken::test {
namespace {

constexpr int kAreas = 4;
constexpr const char* kConfig = "DOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\nADDHEADERRA 1\r\n";

using Files = std::map<std::string, std::string>;

class Crash : public FileBaseTest {
 protected:
  void SetUp() override {
    // A few thousand files; some areas begin with header text records.
    // Area 2 is large enough for several buffer fills of each of its files.
    Install(
        "synthetic areas=1 files=700 seed=21\nsynthetic areas=1 files=1500 seed=22\n"
        "synthetic areas=2 files=700 seed=23\n",
        kConfig);
    original_ = Snapshot();
    ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
    once_ = Snapshot();
    ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
    twice_ = Snapshot();
    Reset();
  }
  // The file base as it was before any update.
  void Reset() {
    std::filesystem::remove_all(dir_ / "fdb");
    for (const auto& [name, bytes] : original_) WriteFile(dir_ / ("fdb/" + name), bytes);
  }
  static Files AreaOf(const Files& all, int n) {
    Files out;
    for (const char* kind : {"hdr", "idx", "txt"}) {
      std::string name = std::string(kind) + "/fdb" + std::to_string(n) + "." + kind;
      auto it = all.find(name);
      out[name] = it == all.end() ? "<missing>" : it->second;
    }
    return out;
  }
  // Area n now is one of `allowed` (as snapshots of the whole base).
  void ExpectArea(int n, std::initializer_list<const Files*> allowed, const std::string& what) {
    Files now = AreaOf(Snapshot(), n);
    bool ok = false;
    for (const Files* a : allowed) ok = ok || now == AreaOf(*a, n);
    EXPECT_TRUE(ok) << what << ": area " << n;
  }
  // After an interruption: a normal update, then every area updated once or
  // twice, and nothing left over.
  void ExpectSettledByNextRun(const std::string& what) {
    RunResult r = Volken({"volken.cfg", "/U"});
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out;
    for (int n = 1; n <= kAreas; ++n) ExpectArea(n, {&once_, &twice_}, what);
    EXPECT_TRUE(Leftovers().empty()) << what;
  }
  RunOptions FaultyOptions(const std::string& spec) {
    RunOptions o;
    o.cwd = dir_.path();
    o.env.push_back("VOLKEN_FAULTS=" + spec);
    return o;
  }

  Files original_, once_, twice_;
};

TEST_F(Crash, ReformattingAReformattedBaseChangesNothing) {
  EXPECT_TRUE(once_ != original_);
  EXPECT_TRUE(twice_ == once_);
}

TEST_F(Crash, KilledAtInjectedPoints) {
  // The mutating calls of one uninterrupted update.
  const std::string report = dir_ / "calls.txt";
  RunResult counted = Faulty({"volken.cfg", "/U"}, "report:" + report);
  ASSERT_EQ(counted.exit_code, 0) << counted.err;
  std::string calls = ReadFile(report);
  size_t at = calls.find("mutations ");
  ASSERT_NE(at, std::string::npos) << calls;
  const int mutations = std::atoi(calls.c_str() + at + 10);
  ASSERT_GE(mutations, 60);
  // Spread over the whole run: the first and the last call included.
  const int points = std::min(mutations, 70);
  for (int i = 0; i < points; ++i) {
    const int k = 1 + static_cast<int>(static_cast<int64_t>(i) * (mutations - 1) / (points - 1));
    const std::string what = "kill at mutating call " + std::to_string(k);
    Reset();
    RunResult r = Faulty({"volken.cfg", "/U"}, "kill:" + std::to_string(k));
    ASSERT_EQ(r.signal, SIGKILL) << what << "\n" << r.out << r.err;
    ExpectSettledByNextRun(what);
  }
}

// Real SIGKILLs from outside, at moments of the run that its output and the
// files it leaves mark, for every area: its pass begins, its intent file is
// there, its header file is moved aside, its new header file holds half its
// records, its backups are gone again (the area is complete). The moments
// are events, not durations, so a slow or busy machine moves them along with
// it. A moment the run passes between two looks is missed and the kill comes
// later; most kills must land while the run goes on.
TEST_F(Crash, KilledBySigkillAtMomentsOfTheRun) {
  struct Moment {
    std::string what;
    std::function<bool(const std::string& output)> reached;
  };
  std::vector<Moment> moments;
  for (int n = 1; n <= kAreas; ++n) {
    const std::string area = "area " + std::to_string(n) + ": ";
    const std::string decoding = "Decoding Area .... : " + std::to_string(n) + " ";
    const std::string upd = Path("hdr", n, "upd"), bak = Path("hdr", n, "bak"),
                      hdr = Path("hdr", n);
    const uintmax_t half = AreaOf(once_, n).at("hdr/fdb" + std::to_string(n) + ".hdr").size() / 2;
    auto begun = [decoding](const std::string& out) {
      return out.find(decoding) != std::string::npos;
    };
    moments.push_back({area + "its pass begins", begun});
    moments.push_back(
        {area + "its intent file is there", [upd](const std::string&) { return FileExists(upd); }});
    moments.push_back({area + "its header file is moved aside",
                       [bak](const std::string&) { return FileExists(bak); }});
    moments.push_back(
        {area + "its new header file is half written", [bak, hdr, half](const std::string&) {
           std::error_code ec;
           return FileExists(bak) && std::filesystem::file_size(hdr, ec) >= half && !ec;
         }});
    moments.push_back({area + "its backups are gone again",
                       [begun, bak, moved = false](const std::string& out) mutable {
                         moved = moved || FileExists(bak);
                         return begun(out) && moved && !FileExists(bak);
                       }});
  }
  int landed = 0;
  for (const Moment& m : moments) {
    Reset();
    const std::string what = "SIGKILL when " + m.what;
    {
      ChildOptions o;
      o.cwd = dir_.path();
      Child run({VolkenBinary(), "volken.cfg", "/U"}, o);
      run.WaitUntil([&] { return m.reached(run.output()); }, 60);
      run.Signal(SIGKILL);
      if (run.Wait() == -1) ++landed;
    }
    ExpectSettledByNextRun(what);
  }
  std::printf("%d of %zu kills landed while the run went on\n", landed, moments.size());
  EXPECT_GE(landed, static_cast<int>(moments.size()) / 2);
}

// The number `name` holds in a call report of the fault platform.
int ReportedCount(const std::string& report, const std::string& name) {
  const size_t at = ("\n" + report).find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + name.size() + 1);
}

TEST_F(Crash, AbortedAtSpreadOutMoments) {
  // The abort checks of one uninterrupted update: an abort noted at any of
  // them ends the run; one noted after the last changes nothing.
  const std::string report = dir_ / "calls.txt";
  ASSERT_EQ(Faulty({"volken.cfg", "/U"}, "report:" + report).exit_code, 0);
  const int checks = ReportedCount(ReadFile(report), "abortcheck");
  ASSERT_GE(checks, 100);
  std::vector<int> moments = {1, 2, 3, 5, 8, 40};
  // Every check of the first area's start, its backups made one by one.
  for (int nth = 9; nth <= 24; ++nth) moments.push_back(nth);
  for (int i = 1; i <= 8; ++i) moments.push_back(checks * i / 8);
  moments.push_back(checks + 1);
  for (int nth : moments) {
    const std::string what =
        "abort at check " + std::to_string(nth) + " of " + std::to_string(checks);
    Reset();
    RunResult r = Faulty({"volken.cfg", "/U"}, "abort:" + std::to_string(nth));
    if (nth <= checks) {
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_TRUE(Has(r.out, "User aborted program")) << what;
      // Standard error: the abort, then what putting the area back says.
      EXPECT_EQ(r.err.rfind("User aborted program\n", 0), 0u) << what << ": " << r.err;
    } else {
      EXPECT_EQ(r.exit_code, 0) << what;
      EXPECT_FALSE(Has(r.out, "User aborted program")) << what;
    }
    // Right after the aborted run: each area as found or complete, never
    // half done, and no intent file.
    for (int n = 1; n <= kAreas; ++n) ExpectArea(n, {&original_, &once_}, what);
    for (const std::string& left : Leftovers())
      EXPECT_EQ(left.find(".upd"), std::string::npos) << what << ": " << left;
    ExpectSettledByNextRun(what);
  }
}

// A lock met in the middle of area 2 (its old header's second buffer fill),
// ended by a signal or by ESC: area 2 is put back as it was, area 1 stays
// updated, areas 3 and 4 are not reached.
void ExpectAbortedInArea2(const std::string& out, int code) {
  EXPECT_EQ(code, 1);
  size_t abort = out.find("User aborted program\n");
  ASSERT_NE(abort, std::string::npos) << out;
  EXPECT_NE(out.find("Error : Renaming fdb\\txt\\fdb2.bak in fdb\\txt\\fdb2.txt\n", abort),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Decoding Area .... : 2 "), std::string::npos);
  EXPECT_EQ(out.find("Decoding Area .... : 3 "), std::string::npos);
}

TEST_F(Crash, SigtermDuringALockWait) {
  ChildOptions o;
  o.cwd = dir_.path();
  o.env.push_back("VOLKEN_FAULTS=test@hdr\\fdb2.bak:2:EACCES:*");
  Child run({ToolBinary("volken-faulty"), "volken.cfg", "/U"}, o);
  // The lock never comes free: the signal comes during the wait.
  ASSERT_TRUE(run.WaitFor("Area Write locked 0\n")) << run.output();
  run.Signal(SIGTERM);
  int code = run.Wait();
  ExpectAbortedInArea2(run.output(), code);
  ExpectArea(1, {&once_}, "SIGTERM");
  for (int n = 2; n <= kAreas; ++n) ExpectArea(n, {&original_}, "SIGTERM");
  EXPECT_TRUE(Leftovers().empty());
  ExpectSettledByNextRun("SIGTERM");
}

// A failed update whose rollback cannot put a backup back (the new file
// can be neither deleted nor replaced) keeps its intent file: the next run
// must know that the file under the name is no good and put the backup
// over it, where without the intent file it would take the backup for a
// stale one and delete it.
TEST_F(Crash, ARollBackThatCannotPutABackupBackKeepsTheIntentFile) {
  RunResult r = Faulty({"volken.cfg", "/U"},
                       "write@fdb2.txt:1:ENOSPC:*;unlink@hdr\\fdb2.hdr:1:EIO;"
                       "rename@hdr\\fdb2:2:EIO");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "Error in updating description file")) << r.out;
  EXPECT_TRUE(FileExists(Path("hdr", 2, "upd")));
  EXPECT_TRUE(FileExists(Path("hdr", 2, "bak")));
  ExpectSettledByNextRun("rollback left a backup");
}

// Keys other than ESC change nothing: a run that meets a lock, gets an 'x'
// while it waits and then finds the lock gone goes on and ends well.
TEST_F(Crash, AnotherKeyDuringALockWaitChangesNothing) {
  RunResult r = test::Run({ToolBinary("volken-faulty"), "volken.cfg", "/U"},
                          FaultyOptions("test@hdr\\fdb2.bak:2:EACCES:60;keys:@20:x"));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Area Write locked 0"));
  EXPECT_FALSE(Has(r.out, "User aborted program"));
  for (int n = 1; n <= kAreas; ++n) ExpectArea(n, {&once_}, "x");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Crash, EscDuringALockWait) {
  RunResult r = test::Run({ToolBinary("volken-faulty"), "volken.cfg", "/U"},
                          FaultyOptions("test@hdr\\fdb2.bak:2:EACCES:*;keys:@20:x\\e"));
  ExpectAbortedInArea2(r.out, r.exit_code);
  EXPECT_TRUE(Has(r.out, "Area Write locked 0"));
  ExpectArea(1, {&once_}, "ESC");
  for (int n = 2; n <= kAreas; ++n) ExpectArea(n, {&original_}, "ESC");
  EXPECT_TRUE(Leftovers().empty());
  ExpectSettledByNextRun("ESC");
}

// An area large enough that its new files are synced piece by piece while
// they are written: a sync that fails then fails the update as the final
// one does (after a failed sync the kernel may have dropped the data, and
// a later sync would not say so), and the backups go back.
class LargeArea : public FileBaseTest {};

TEST_F(LargeArea, AFailedSyncWhileTheNewFilesAreWrittenPutsTheBackupsBack) {
  Install("synthetic areas=1 files=23000 seed=5\n");
  const auto before = Snapshot();
  ASSERT_GT(before.at("hdr/fdb1.hdr").size(), 4u << 20);  // synced in pieces
  RunResult r = Faulty({"volken.cfg", "/U"}, "sync@fdb1.hdr:1:EIO");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  ASSERT_FALSE(Lines(r.out).empty());
  EXPECT_EQ(Lines(r.out).back(), "Error in updating header file") << r.out;
  EXPECT_SAME_FILES(Snapshot(), before);
}

}  // namespace
}  // namespace volken::test
