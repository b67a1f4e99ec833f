// Runs of /U cut by a power loss (volken-faulty's powerloss rule: whatever
// was not synced is dropped, then the process dies), each followed by a
// normal run. Right after the loss every area must be recoverable: settled as
// the next run settles it, it is the base as it was or as one update left it.
// After the next run every area is updated once or twice and nothing is left
// behind. A kill keeps the page cache; only a power loss shows a missing
// fsync or a directory flush in the wrong order.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "fdb_fixture.h"

namespace volken::test {
namespace {

constexpr int kAreas = 4;
constexpr const char* kConfig =
    "DOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\nADDHEADERRA 1\r\nRAHEADER header.txt\r\n";

using Files = std::map<std::string, std::string>;

// Every point when VOLKEN_POWERLOSS_ALL is set (a run by hand), else about
// `spread` of them from the first to the last.
std::vector<int> Points(int mutations, int spread) {
  const char* all = std::getenv("VOLKEN_POWERLOSS_ALL");
  const int points = all != nullptr && *all != '\0' && std::string(all) != "0"
                         ? mutations
                         : std::min(mutations, spread);
  std::vector<int> out;
  for (int i = 0; i < points; ++i)
    out.push_back(points == 1 ? 1
                              : 1 + static_cast<int>(static_cast<int64_t>(i) * (mutations - 1) /
                                                     (points - 1)));
  return out;
}

class PowerLoss : public FileBaseTest {
 protected:
  void SetUp() override {
    // A few areas of a few hundred to a couple of thousand files; the
    // header text placeholders are filled in place at the end of each area.
    Install(
        "synthetic areas=1 files=400 seed=31\nsynthetic areas=1 files=2000 seed=32\n"
        "synthetic areas=2 files=300 seed=33\n",
        kConfig);
    WriteFile(dir_ / "header.txt", "Files in this area : %ANF####\r\n\r\nSee you\r\n");
    original_ = Snapshot();
    ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
    once_ = Snapshot();
    ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
    twice_ = Snapshot();
    start_ = original_;
    Reset();
  }
  // The file base as the interrupted run found it.
  void Reset() {
    std::filesystem::remove_all(dir_ / "fdb");
    for (const auto& [name, bytes] : start_) WriteFile(dir_ / ("fdb/" + name), bytes);
  }
  static std::string Name(const char* kind, int n, const char* ext) {
    return std::string(kind) + "/fdb" + std::to_string(n) + "." + ext;
  }
  static Files AreaOf(const Files& all, int n) {
    Files out;
    for (const char* kind : {"hdr", "idx", "txt"}) {
      auto it = all.find(Name(kind, n, kind));
      out[Name(kind, n, kind)] = it == all.end() ? "<missing>" : it->second;
    }
    return out;
  }
  // Area n as the next run under /U settles it: with the marker every
  // backup goes back over its file; without it only a backup whose file is
  // missing does (the others are stale and go).
  static Files Settled(const Files& all, int n) {
    Files out = AreaOf(all, n);
    const bool marker = all.count(Name("hdr", n, "upd")) != 0;
    for (const char* kind : {"hdr", "idx", "txt"}) {
      auto bak = all.find(Name(kind, n, "bak"));
      if (bak == all.end()) continue;
      if (marker || all.count(Name(kind, n, kind)) == 0) out[Name(kind, n, kind)] = bak->second;
    }
    return out;
  }
  // Which of the files of area n differ from `want`, for the failure text.
  static std::string Describe(const Files& now, const Files& want) {
    std::string out;
    for (const auto& [name, bytes] : now) {
      const std::string& w = want.at(name);
      out += " " + name + (bytes == w ? " as expected" : " differs") + " (" +
             std::to_string(bytes.size()) + " bytes, wanted " + std::to_string(w.size()) + ")";
    }
    return out;
  }
  // Area n now is one of `allowed` (as snapshots of the whole base).
  static bool AreaIsOneOf(const Files& area, int n, std::initializer_list<const Files*> allowed) {
    for (const Files* a : allowed)
      if (area == AreaOf(*a, n)) return true;
    return false;
  }

  // A /U run of volken-faulty from start_ with `faults`, and the number of
  // mutating calls it made (with a power loss: the call it was cut at).
  int CountedRun(const std::string& faults, RunResult* r) {
    Reset();
    const std::string report = dir_ / "calls.txt";
    *r = Faulty({"volken.cfg", "/U"}, faults + (faults.empty() ? "" : ";") + "report:" + report);
    std::string calls = ReadFile(report);
    size_t at = calls.find("mutations ");
    EXPECT_NE(at, std::string::npos) << calls << r->out << r->err;
    return at == std::string::npos ? 0 : std::atoi(calls.c_str() + at + 10);
  }

  // A /U run from start_ with `faults` (a powerloss rule among them): it must
  // die, leave every area recoverable, and the next run must settle them.
  // What went wrong, one line each (reported as failures when `report`).
  std::vector<std::string> CutAndSettle(const std::string& faults, const std::string& what,
                                        bool report = true) {
    std::vector<std::string> problems;
    Reset();
    RunResult r = Faulty({"volken.cfg", "/U"}, faults);
    if (r.signal != SIGKILL) problems.push_back("no power loss:\n" + r.out + r.err);
    const Files cut = Snapshot();
    for (const auto& [name, bytes] : cut)
      if (name.find(".powerloss-trash") != std::string::npos) problems.push_back("left " + name);
    std::set<int> interrupted;
    for (int n = 1; n <= kAreas; ++n) {
      const Files settled = Settled(cut, n);
      if (!AreaIsOneOf(settled, n, {&original_, &once_}))
        problems.push_back("area " + std::to_string(n) +
                           " would settle as neither the old nor the updated base (against the "
                           "updated one:" +
                           Describe(settled, AreaOf(once_, n)) + "); on disk:" + Listing(cut, n));
      // An intent file without backups (made ahead, or before the first
      // backup) is no interrupted update.
      bool backups = false;
      for (const char* kind : {"hdr", "idx", "txt"})
        backups = backups || cut.count(Name(kind, n, "bak"));
      if (cut.count(Name("hdr", n, "upd")) != 0 && backups) interrupted.insert(n);
    }
    RunResult next = Volken({"volken.cfg", "/U"});
    if (next.exit_code != 0) problems.push_back("the next run failed:\n" + next.out);
    for (int n = 1; n <= kAreas; ++n) {
      if (!AreaIsOneOf(AreaOf(Snapshot(), n), n, {&once_, &twice_}))
        problems.push_back("area " + std::to_string(n) + " is not updated after the next run");
      const std::string message =
          "Interrupted update of area " + std::to_string(n) + " : backups put back";
      if (Has(next.out, message) != (interrupted.count(n) != 0))
        problems.push_back(std::string("the next run did ") + (interrupted.count(n) ? "not " : "") +
                           "say \"" + message + "\"");
    }
    for (const std::string& left : Leftovers()) problems.push_back("left " + left);
    if (report)
      for (const std::string& p : problems) ADD_FAILURE() << what << ": " << p;
    return problems;
  }
  // The sizes of area n's files and backups in a snapshot, and its marker.
  static std::string Listing(const Files& all, int n) {
    std::string out;
    for (const char* kind : {"hdr", "idx", "txt"}) {
      for (const char* ext : {kind, "bak"}) {
        auto it = all.find(Name(kind, n, ext));
        out += " " + Name(kind, n, ext) +
               (it == all.end() ? " missing" : " " + std::to_string(it->second.size()));
      }
    }
    return out + (all.count(Name("hdr", n, "upd")) != 0 ? ", marker" : ", no marker");
  }

  Files original_, once_, twice_;
  Files start_;  // what each interrupted run starts from
};

std::string At(int k, int of) {
  return "power lost at mutating call " + std::to_string(k) + " of " + std::to_string(of);
}

TEST_F(PowerLoss, EachUpdateChangesTheBaseAndASecondOneNothing) {
  for (int n = 1; n <= kAreas; ++n) {
    EXPECT_TRUE(AreaOf(once_, n) != AreaOf(original_, n)) << n;
    EXPECT_TRUE(AreaOf(twice_, n) == AreaOf(once_, n)) << n;
  }
}

TEST_F(PowerLoss, CutAtPointsSpreadOverTheUpdate) {
  RunResult whole;
  const int mutations = CountedRun("", &whole);
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  ASSERT_GE(mutations, 60);
  for (int k : Points(mutations, 60))
    CutAndSettle("powerloss:" + std::to_string(k), At(k, mutations));
}

// The run after a power loss settles its leftovers, and the power may go
// again while it does. The first loss cuts a run of areas 2 on (/F 2) at
// its end, as it deletes area 2's backups (the fifth call on the header
// backup): area 2 is complete and the deletion of its intent file lasting,
// but its backups are still there (stale backups); area 3 is complete, its
// intent file not yet deleted (it is put back); area 4's update is under
// way. Area 1 is still as it was, so that the next run changes it.
TEST_F(PowerLoss, CutWhileTheNextRunSettlesTheLeftoversOfALoss) {
  Reset();
  ASSERT_EQ(Faulty({"volken.cfg", "/U", "/F", "2"}, "powerloss@hdr\\fdb2.bak:5").signal, SIGKILL);
  start_ = Snapshot();
  ASSERT_TRUE(AreaOf(start_, 1) == AreaOf(original_, 1));
  ASSERT_EQ(start_.count("idx/fdb2.bak"), 1u);
  ASSERT_EQ(start_.count("hdr/fdb2.upd"), 0u);
  ASSERT_EQ(start_.count("hdr/fdb3.upd"), 1u);
  RunResult whole, cut;
  const int mutations = CountedRun("", &whole);
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  // The point that found the fault of an unflushed deletion of area 1's
  // intent file: settling area 2's stale backups flushed the index
  // directory (where area 1's index backup was deleted) before the header
  // directory (where its intent file was). Cut between the two, the old
  // header and description came back over the new index.
  const std::string regression = "powerloss@hdr\\fdb2.hdr:1";
  CountedRun(regression, &cut);
  ASSERT_EQ(cut.signal, SIGKILL);
  for (int k : Points(mutations, 30))
    CutAndSettle("powerloss:" + std::to_string(k), "again, " + At(k, mutations));
  CutAndSettle(regression, "again, the intent file's deletion");
}

// A failed sync or directory flush of a new file ends the update with that
// file's write error, and every file of the area goes back. The sync runs
// while the next area is updated: that one is complete by then and stays.
// A power loss while they go back leaves the areas to settle all the same.
TEST_F(PowerLoss, FailedSyncsPutTheBackupsBack) {
  struct Case {
    const char* faults;
    const char* message;
  } cases[] = {
      {"sync@fdb2.hdr:1:EIO", "Error in updating header file"},
      {"sync@fdb2.idx:1:EIO", "Error in updating index file"},
      {"sync@fdb2.txt:1:EIO", "Error in updating description file"},
      {"syncdir@fdb2.hdr:1:EIO", "Error in updating header file"},
      {"syncdir@fdb2.idx:1:EIO", "Error in updating index file"},
      {"syncdir@fdb2.txt:1:EIO", "Error in updating description file"},
  };
  const std::vector<std::string> restore = {
      "Error : Renaming fdb\\txt\\fdb2.bak in fdb\\txt\\fdb2.txt",
      "Error : Renaming fdb\\hdr\\fdb2.bak in fdb\\hdr\\fdb2.hdr",
      "Error : Renaming fdb\\idx\\fdb2.bak in fdb\\idx\\fdb2.idx",
      "Area 2 : its file base is back as it was before the run",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Reset();
    RunResult r = Faulty({"volken.cfg", "/U"}, c.faults);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    std::vector<std::string> lines = Lines(r.out);
    // The backups go back first; the write error is the last line.
    auto from = std::find(lines.begin(), lines.end(), restore[0]);
    std::vector<std::string> expected = restore;
    expected.push_back(c.message);
    EXPECT_EQ(std::vector<std::string>(from, lines.end()), expected) << r.out;
    const Files now = Snapshot();
    EXPECT_TRUE(AreaOf(now, 1) == AreaOf(once_, 1));
    EXPECT_TRUE(AreaOf(now, 2) == AreaOf(original_, 2));
    EXPECT_TRUE(AreaOf(now, 3) == AreaOf(once_, 3));
    for (int n = 4; n <= kAreas; ++n) EXPECT_TRUE(AreaOf(now, n) == AreaOf(original_, n)) << n;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    // The restore is the last few mutating calls of the run.
    const int mutations = CountedRun(c.faults, &r);
    ASSERT_EQ(r.exit_code, 1);
    for (int k = std::max(1, mutations - 17); k <= mutations; ++k)
      CutAndSettle(std::string(c.faults) + ";powerloss:" + std::to_string(k), At(k, mutations));
  }
}

}  // namespace
}  // namespace volken::test
