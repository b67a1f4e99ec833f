// volken-db maintain and pack on damaged databases: a repair keeps every
// record that list showed before, never exits 0 while check fails
// afterwards, and leaves the files as they were when it does not succeed.
// The trial runs a few dozen damaged databases in make test; set
// VOLKEN_REPAIR_TRIAL to a number for more (it prints its figures).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/lib/database.h"
#include "db_test_util.h"
#include "file_record_layout.h"
#include "platform/fault_platform.h"
#include "ra/le_bytes.h"
#include "test_support.h"

namespace volken::test {
namespace {

const char* const kNames[4] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};

RunResult Tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ToolBinary("volken-db")};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, RunOptions());
}

std::set<std::string> Listed(const std::string& dir) {
  const std::vector<std::string> lines = OutputLines(Tool({dir, "list"}).out);
  return std::set<std::string>(lines.begin(), lines.end());
}

void WriteFiles(const std::string& dir, const DbFiles& f) {
  for (int i = 0; i < 4; ++i) WriteBytes(dir + "/" + kNames[i], f.bytes[i]);
}

// A database of `n` records with descriptions of one to four blocks, a
// tenth of them deleted again (free blocks, free slots, refilled pages).
DbFiles BuildDatabase(const std::string& dir, int n, unsigned seed) {
  std::mt19937 rng(seed);
  {
    FileRecordDb f(dir);
    f.db.progress = nullptr;
    EXPECT_EQ(DbOpen(f.db), 1);
    std::vector<FileRecord> kept;
    for (int seq = 1; seq <= n; ++seq) {
      const std::string desc(rng() % 700, static_cast<char>('a' + seq % 26));
      EXPECT_EQ(f.Insert(1 + seq % 3, seq, "F" + std::to_string(rng() % 40) + ".ZIP",
                         static_cast<int32_t>(rng() % 5), desc),
                1);
      kept.push_back(f.record);
    }
    for (size_t i = 0; i < kept.size(); i += 10) EXPECT_EQ(f.Delete(kept[i]), 1);
    DbClose(f.db);
  }
  return ReadDbFiles(dir);
}

// One damage of the kinds a disk or a careless copy makes.
enum class Damage { kTruncate, kFlip, kZero, kSwap, kExtend, kCount };
const char* const kDamageNames[] = {"truncated", "flipped", "zeroed", "swapped", "extended"};

DbFiles Damaged(const DbFiles& clean, Damage kind, std::mt19937& rng) {
  DbFiles f = clean;
  std::vector<uint8_t>& v = f.bytes[rng() % 4];
  const size_t block = &v == &f.bytes[1] || &v == &f.bytes[0] ? 4096 : 219;
  if (v.empty()) v.resize(block, 0);
  switch (kind) {
    case Damage::kTruncate:
      v.resize(rng() % v.size());
      break;
    case Damage::kFlip:
      for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) {
        v[rng() % v.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
      break;
    case Damage::kZero: {
      const size_t at = rng() % v.size();
      std::fill(v.begin() + static_cast<std::ptrdiff_t>(at),
                v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), at + block)), 0);
      break;
    }
    case Damage::kSwap: {
      const size_t blocks = v.size() / block;
      if (blocks < 2) break;
      const size_t a = rng() % blocks * block;
      const size_t b = rng() % blocks * block;
      std::swap_ranges(v.begin() + static_cast<std::ptrdiff_t>(a),
                       v.begin() + static_cast<std::ptrdiff_t>(a + block),
                       v.begin() + static_cast<std::ptrdiff_t>(b));
      break;
    }
    case Damage::kExtend:
      v.resize(v.size() + block * (1 + rng() % 2), rng() % 2 ? 0 : static_cast<uint8_t>(rng()));
      break;
    default:
      break;
  }
  return f;
}

struct Figures {
  int cases = 0, done = 0, refused = 0, errors = 0;
  int lost = 0;                // records list showed before and not after
  int check_fails = 0;         // exit 0 while check fails afterwards
  int changed_files = 0;       // no success, yet the files changed
  long before = 0, after = 0;  // records list showed
};

// Runs the repairs of `steps` on a copy of `damaged` and notes what list
// and check say before and after.
void Trial(const std::string& dir, const DbFiles& damaged,
           const std::vector<std::vector<std::string>>& steps, Figures* fig, std::string* why) {
  WriteFiles(dir, damaged);
  const std::set<std::string> before = Listed(dir);
  bool all_done = true;
  for (const auto& step : steps) {
    const DbFiles was = ReadDbFiles(dir);
    std::vector<std::string> args = {dir};
    args.insert(args.end(), step.begin(), step.end());
    const RunResult r = Tool(args);
    if (r.exit_code != 0) {
      all_done = false;
      ++(r.exit_code == 1 ? fig->refused : fig->errors);
      if (ReadDbFiles(dir) != was) {
        ++fig->changed_files;
        *why += step[0] + " " + step[1] + " changed the files and exited " +
                std::to_string(r.exit_code) + ": " + r.err;
      }
    }
  }
  ++fig->cases;
  if (all_done) {
    ++fig->done;
    const RunResult check = Tool({dir, "check"});
    if (check.exit_code != 0) {
      ++fig->check_fails;
      *why += "repair done, check fails: " + check.out.substr(0, 300);
    }
  }
  const std::set<std::string> after = Listed(dir);
  for (const std::string& line : before) {
    if (!after.count(line)) {
      ++fig->lost;
      *why += "lost: " + line.substr(0, 40) + "\n";
    }
  }
  fig->before += static_cast<long>(before.size());
  fig->after += static_cast<long>(after.size());
}

TEST(RepairTest, RepairsOfDamagedDatabasesNeverLoseAListedRecord) {
  const char* env = std::getenv("VOLKEN_REPAIR_TRIAL");
  const int databases = env != nullptr ? std::max(1, std::atoi(env)) : 15;
  DbTempDir dir;
  const std::string base = dir / "base";
  const std::string work = dir / "work";
  std::filesystem::create_directories(base);
  std::filesystem::create_directories(work);
  const DbFiles clean = BuildDatabase(base, 300, 7);
  const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> sequences = {
      {"maintain 0", {{"maintain", "0"}}},
      {"maintain 2", {{"maintain", "2"}}},
      {"maintain 2, 0", {{"maintain", "2"}, {"maintain", "0"}}},
      {"pack 0", {{"pack", "0"}}},
      {"pack 2", {{"pack", "2"}}},
  };
  std::map<std::string, Figures> figures;
  std::mt19937 rng(20270102);
  for (int i = 0; i < databases; ++i) {
    const Damage kind = static_cast<Damage>(i % static_cast<int>(Damage::kCount));
    const DbFiles damaged = Damaged(clean, kind, rng);
    for (const auto& [name, steps] : sequences) {
      std::string why;
      Trial(work, damaged, steps, &figures[name], &why);
      EXPECT_EQ(why, "") << "database " << i << " (" << kDamageNames[static_cast<int>(kind)]
                         << "), " << name;
      const char* keep = std::getenv("VOLKEN_REPAIR_TRIAL_KEEP");
      if (!why.empty() && keep != nullptr) {
        // The damaged files of a failing case, for a look by hand.
        const std::string to = std::string(keep) + "/" + std::to_string(i);
        std::filesystem::create_directories(to);
        WriteFiles(to, damaged);
      }
    }
  }
  for (const auto& [name, f] : figures) {
    std::printf(
        "%-14s %d damaged: %d done, %d refused, %d errors; listed %ld before, %ld after; "
        "%d lost, %d done with check failing, %d changed without success\n",
        name.c_str(), f.cases, f.done, f.refused, f.errors, f.before, f.after, f.lost,
        f.check_fails, f.changed_files);
  }
}

// The damages the first repairs made worse: a zero-filled block after the
// last record, and one changed link inside a record's chain.
TEST(RepairTest, ARepairThatCannotPassTheCheckLeavesTheFilesAndSaysWhy) {
  DbTempDir dir;
  const DbFiles clean = BuildDatabase(dir.path(), 200, 3);
  DbFiles zeroed = clean;
  const size_t end = zeroed.bytes[3].size();
  zeroed.bytes[3].resize(end + 219, 0);
  WriteFiles(dir.path(), zeroed);
  RunResult r = Tool({dir.path(), "check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("RECORDS.FAT: block " + std::to_string(end) + " lies beyond the data end"),
            std::string::npos)
      << r.out;
  r = Tool({dir.path(), "maintain", "2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not done, the files stay as they were: RECORDS.DAT: block " +
                       std::to_string(end) + " names no slot (0)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(DifferingFiles(ReadDbFiles(dir.path()), zeroed), "");

  // A record whose first block's link names a slot the table does not have:
  // it no longer reads whole.
  WriteFiles(dir.path(), clean);
  const std::set<std::string> listed = Listed(dir.path());
  DbFiles linked = clean;
  std::vector<uint8_t>& dat = linked.bytes[3];
  size_t victim = 0;
  for (size_t at = 0; at + 219 <= dat.size(); at += 219) {
    if (GetI32(dat.data() + at) > 0 && GetI32(dat.data() + at + 4) > 0) {
      victim = at;
      break;
    }
  }
  PutI32(dat.data() + victim + 4, 0x7FFFFFF0);
  WriteFiles(dir.path(), linked);
  const std::set<std::string> readable = Listed(dir.path());
  r = Tool({dir.path(), "maintain", "0"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("not done, the files stay as they were: "), std::string::npos) << r.err;
  EXPECT_EQ(DifferingFiles(ReadDbFiles(dir.path()), linked), "");
  // maintain 2 frees the broken chain and rebuilds the indexes: every
  // record that still read whole stays.
  r = Tool({dir.path(), "maintain", "2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("left out: it does not read whole"), std::string::npos) << r.err;
  EXPECT_EQ(Tool({dir.path(), "check"}).exit_code, 0);
  const std::set<std::string> after = Listed(dir.path());
  for (const std::string& line : readable) EXPECT_TRUE(after.count(line)) << line;
  EXPECT_LT(after.size(), listed.size());
}

// A program that holds a file of the database open would go on with the old
// file after a rename: the repair is not begun, and says why.
TEST(RepairTest, ARepairWaitsForNoHolderAndSaysWhoHolds) {
  DbTempDir dir;
  const DbFiles clean = BuildDatabase(dir.path(), 50, 9);
  Pipe opened, release;
  const std::string held = dir / "INDEXES.DAT";
  ChildGuard holder(StartChild([&] {
    const int fd = open(held.c_str(), O_RDONLY);
    if (fd < 0) return 2;
    opened.Signal();
    release.Wait();
    close(fd);
    return 0;
  }));
  ASSERT_TRUE(opened.Wait());
  const RunResult r = Tool({dir.path(), "maintain", "0"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("not done, the files stay as they were: INDEXES.DAT is held open by "
                       "another program"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(DifferingFiles(ReadDbFiles(dir.path()), clean), "");
  release.Signal();
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(Tool({dir.path(), "maintain", "0"}).exit_code, 0);
}

// The swap of repaired files killed, or its power cut, before each of its
// mutating calls: an open afterwards finds the old files or the new ones,
// byte for byte, and nothing left beside them.
TEST(RepairTest, ASwapCutOffLeavesTheOldFilesOrTheNew) {
  DbTempDir dir;
  const std::string at = dir / "db";
  std::filesystem::create_directories(at);
  DbFiles old_files = BuildDatabase(at, 120, 5);
  // Damaged indexes, so that maintain 0 changes both index files.
  PutI32(old_files.bytes[1].data() + 4096 + 20, 77);
  WriteFiles(at, old_files);
  auto maintain = [&](int cut_at, bool power) {
    return WaitChild(StartChild([&] {
      FaultPlatform platform(RealPlatform());
      FileRecordDb f(at);
      if (DbOpen(f.db, platform) != 1) return 10;
      f.db.progress = nullptr;
      platform.ResetCounters();
      if (power) {
        platform.PowerLossAtMutation(cut_at);
      } else {
        platform.KillAtMutation(cut_at);
      }
      f.db.mode = 0;
      return DbMaintain(f.db) == 1 ? 0 : 11;
    }));
  };
  ASSERT_EQ(maintain(0, false), 0);
  const DbFiles new_files = ReadDbFiles(at);
  ASSERT_NE(DifferingFiles(new_files, old_files), "");
  for (bool power : {false, true}) {
    const char* how = power ? "power cut" : "kill";
    int cuts = 0;
    for (int cut_at = 1;; ++cut_at) {
      WriteFiles(at, old_files);
      const int code = maintain(cut_at, power);
      if (code == 0) break;  // ran to its end before the cut came
      ASSERT_EQ(code, -1) << how << " at " << cut_at;
      cuts = cut_at;
      FileRecordDb f(at);
      ASSERT_EQ(DbOpen(f.db), 1) << how << " at " << cut_at;
      DbClose(f.db);
      const DbFiles now = ReadDbFiles(at);
      EXPECT_TRUE(now == old_files || now == new_files)
          << how << " at " << cut_at << ": differs from the old in "
          << DifferingFiles(now, old_files) << ", from the new in "
          << DifferingFiles(now, new_files);
      for (const auto& e : std::filesystem::directory_iterator(at)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.size() == 11) << how << " at " << cut_at << " left " << name;
      }
    }
    EXPECT_GE(cuts, 8) << how << ": the swap's writes, syncs, renames and removal";
  }
}

}  // namespace
}  // namespace volken::test
