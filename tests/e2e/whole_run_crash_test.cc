// Whole runs as cron starts them (/U /E /N /D with lists, reports and a
// database) cut at
// many moments: killed at mutating calls and at moments of the run's own
// output, and by a power loss; each time the next run must leave what an
// uninterrupted run leaves: every area updated once or twice, every output
// (FILES.BBS, lists, reports, the database) as an uninterrupted run writes
// it, the database whole by volken-db's check, and no backup, intent file or
// temporary file anywhere. A reader opens the database all the while and
// always finds it whole.
//
// VOLKEN_CRASH_LARGE=1 runs the larger version by hand: 20,000 files and
// 200 cuts.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "reader_loop.h"
#include "test_support.h"
#include "whole_run_fixture.h"

namespace volken::test {
namespace {

using Files = std::map<std::string, std::string>;

bool Large() {
  const char* v = std::getenv("VOLKEN_CRASH_LARGE");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

class WholeRunCrash : public WholeRunTest {
 protected:
  void SetUp() override {
    InstallWholeRun(Large() ? 10 : 3, Large() ? 2000 : 300, 41, /*downloads_shown=*/true);
    EXPECT_EQ(Volken(kWholeRun).exit_code, 0);
    once_ = Base();
    outputs_ = Outputs();
    records_once_ = ReadFile(dir_ / kRecords);
    EXPECT_EQ(Volken(kWholeRun).exit_code, 0);
    twice_ = Base();
    records_twice_ = ReadFile(dir_ / kRecords);
    EXPECT_EQ(Outputs(), outputs_) << "a second run writes the same outputs";
    EXPECT_EQ(records_once_.size(), records_twice_.size());
    // Each cut run regenerates the database of an earlier run.
    database_ = Snapshot("filedb");
    Reset();
  }
  // The installation as InstallWholeRun left it, with the database of an
  // earlier run; the reader waits meanwhile.
  void Reset() {
    if (reader_ != nullptr) reader_->Pause();
    WholeRunTest::Reset();
    for (const auto& [name, bytes] : database_) WriteFile(dir_ / ("filedb/" + name), bytes);
    if (reader_ != nullptr) reader_->Resume();
  }
  Files Base() const { return Snapshot("fdb"); }
  // Everything a run writes besides the file base, the log and the records
  // of the database (they copy the header records, whose description
  // offsets differ between a first and a second update).
  Files Outputs() const {
    Files out;
    for (const auto& [name, bytes] : Snapshot("."))
      if (name.rfind("fdb/", 0) != 0 && name != "tivek.log" && name != kRecords &&
          original_.count(name) == 0)
        out[name] = bytes;
    return out;
  }
  // Backups, intent files and temporary files anywhere in the installation.
  std::vector<std::string> AnyLeftovers() const {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : Snapshot(".")) {
      const std::string ext = std::filesystem::path(name).extension().string();
      const std::string base = std::filesystem::path(name).filename().string();
      if (ext == ".bak" || ext == ".upd" || ext == ".vtmp" || base[0] == '~' ||
          base.rfind("DBREPAIR.", 0) == 0)
        out.push_back(name);
    }
    return out;
  }
  // After a cut: a normal run, then every area as one or two updates leave
  // it, the outputs of an uninterrupted run, nothing left over.
  void ExpectSettled(const std::string& what) {
    RunResult r = Volken(kWholeRun);
    ASSERT_EQ(r.exit_code, 0) << what << "\n" << r.out;
    const Files base = Base();
    EXPECT_TRUE(base == once_ || base == twice_ || SameAreas(base)) << what;
    EXPECT_SAME_FILES(Outputs(), outputs_);
    EXPECT_TRUE(RecordsFromEitherUpdate(ReadFile(dir_ / kRecords))) << what;
    EXPECT_EQ(AnyLeftovers(), std::vector<std::string>{}) << what;
    RunResult check = test::Run({ToolBinary("volken-db"), dir_ / "filedb", "check"}, RunOptions());
    EXPECT_EQ(check.exit_code, 0) << what << "\n" << check.out << check.err;
  }
  // The records as one of the two runs wrote them, byte by byte (areas may
  // come from different updates; the layout is the same).
  bool RecordsFromEitherUpdate(const std::string& records) const {
    if (records.size() != records_once_.size()) return false;
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i] != records_once_[i] && records[i] != records_twice_[i]) return false;
    return true;
  }
  // Every area from one of the two updates (areas may differ in which).
  bool SameAreas(const Files& base) const {
    for (const auto& [name, bytes] : base) {
      auto a = once_.find(name), b = twice_.find(name);
      if ((a == once_.end() || a->second != bytes) && (b == twice_.end() || b->second != bytes))
        return false;
    }
    return base.size() == once_.size();
  }
  // The fewest mutating calls of three whole runs (see Cut).
  int MutatingCalls() {
    int fewest = 0;
    for (int i = 0; i < 3; ++i) {
      const std::string report = dir_ / "calls.txt";
      RunResult r = Faulty(kWholeRun, "report:" + report);
      EXPECT_EQ(r.exit_code, 0) << r.out;
      const std::string calls = ReadFile(report);
      const size_t at = calls.find("mutations ");
      Reset();
      const int n = at == std::string::npos ? 0 : std::atoi(calls.c_str() + at + 10);
      if (i == 0 || n < fewest) fewest = n;
    }
    return fewest;
  }

  // Whether the run was cut at mutating call k. The database goes in
  // batches of a given time, so the number of calls varies a little from
  // run to run: a cut near the end may come after a run that ended well.
  bool Cut(const RunResult& r, int k, int mutations) {
    if (r.signal == SIGKILL) return true;
    EXPECT_TRUE(r.exit_code == 0 && k > mutations - mutations / 10)
        << "no cut at " << k << " of " << mutations << "\n"
        << r.out;
    Reset();
    return false;
  }

  static constexpr const char* kRecords = "filedb/RECORDS.DAT";
  Files once_, twice_, outputs_, database_;
  ReaderLoop* reader_ = nullptr;
  std::string records_once_, records_twice_;
};

TEST_F(WholeRunCrash, CutAtManyMomentsLosesNothing) {
  // Another program opens the database again and again all through: every
  // open finds it whole, the old one or the new.
  const int records = std::atoi(
      test::Run({ToolBinary("volken-db"), dir_ / "filedb", "count"}, RunOptions()).out.c_str());
  ReaderLoop reader(dir_ / "filedb");
  reader_ = &reader;
  const int mutations = MutatingCalls();
  ASSERT_GT(mutations, 50);
  const int kills = Large() ? 120 : 30;
  const int power_losses = Large() ? 60 : 15;
  int cuts = 0;
  for (int i = 0; i < kills; ++i) {
    const int k = 1 + static_cast<int>(static_cast<int64_t>(i) * (mutations - 1) / (kills - 1));
    RunResult r = Faulty(kWholeRun, "kill:" + std::to_string(k));
    if (!Cut(r, k, mutations)) continue;
    ExpectSettled("kill at mutating call " + std::to_string(k));
    Reset();
    ++cuts;
  }
  // The power loss of the fault platform rebuilds the directories it
  // tracks; no program reads meanwhile.
  reader.Pause();
  for (int i = 0; i < power_losses; ++i) {
    const int k =
        1 + static_cast<int>(static_cast<int64_t>(i) * (mutations - 1) / (power_losses - 1));
    RunResult r = Faulty(kWholeRun, "powerloss:" + std::to_string(k));
    if (!Cut(r, k, mutations)) continue;
    ExpectSettled("power loss at mutating call " + std::to_string(k));
    Reset();
    ++cuts;
  }
  reader.Resume();
  // Real kills from outside, at moments the run's output and its files
  // mark (events, not durations): through the area loop, the general lists
  // and the reports. A moment the run passes between two looks is missed
  // and the kill comes later.
  struct Moment {
    std::string what;
    std::function<bool(const std::string& output)> reached;
  };
  auto shown = [](const std::string& text, int times) {
    return [text, times](const std::string& out) {
      int n = 0;
      for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
      return n >= times;
    };
  };
  const std::string moved_aside = dir_ / "fdb/hdr/fdb2.bak";
  std::vector<Moment> moments = {
      {"area 1 begins", shown("Decoding Area .... : 1 ", 1)},
      {"area 2's header moved aside",
       [moved_aside](const std::string&) { return FileExists(moved_aside); }},
      {"area 2's FILES.BBS done", shown("Updating Files.BBS Statistics", 2)},
      {"area 3 begins", shown("Decoding Area .... : 3 ", 1)},
      {"the general lists", shown("Updating general filelists Statistics", 1)},
      {"the top-ten report", shown("Updating TopTen Statistics files", 1)},
  };
  if (Large())
    for (int n = 1; n <= areas_; ++n)
      moments.push_back({"area " + std::to_string(n) + " begins",
                         shown("Decoding Area .... : " + std::to_string(n) + " ", 1)});
  int landed = 0;
  for (const Moment& m : moments) {
    {
      ChildOptions o;
      o.cwd = dir_.path();
      std::vector<std::string> argv = {VolkenBinary()};
      argv.insert(argv.end(), kWholeRun.begin(), kWholeRun.end());
      Child run(argv, o);
      run.WaitUntil([&] { return m.reached(run.output()); }, 60);
      run.Signal(SIGKILL);
      if (run.Wait() == -1) ++landed;
    }
    ExpectSettled("SIGKILL when " + m.what);
    Reset();
    ++cuts;
  }
  std::printf("whole run: %d of %zu real kills landed while the run went on\n", landed,
              moments.size());
  std::printf("whole run: %d cuts over %d mutating calls\n", cuts, mutations);
  EXPECT_GE(cuts, 50);
  reader.Stop();
  reader_ = nullptr;
  std::printf("whole run: a reader checked the database %d times\n", reader.checks());
  EXPECT_GT(reader.checks(), 0);
  EXPECT_EQ(reader.failures(), std::vector<std::string>{});
  for (int n : reader.counts()) EXPECT_EQ(n, records);
}

}  // namespace
}  // namespace volken::test
