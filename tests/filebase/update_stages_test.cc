// The update of an area as a transaction, run in-process on the fault
// platform: the stages the chain's updates stand in as areas follow each
// other, and the order of the steps on disk that the crash and power-loss
// tests rely on (an intent file on the disk before the first backup, a
// round on the disk before the intent file goes, that deletion on the disk
// before the backups go).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/area.h"
#include "core/context.h"
#include "core/status_display.h"
#include "filebase/area_files.h"
#include "filebase/file_pass.h"
#include "platform/fault_platform.h"
#include "platform/platform.h"
#include "record_bytes.h"
#include "test_support.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;
constexpr size_t kNone = std::string::npos;

bool Same(const FileBaseFiles& a, const FileBaseFiles& b) {
  return a.hdr == b.hdr && a.idx == b.idx && a.txt == b.txt;
}

class UpdateStages : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.display = &display_;
    ctx_.settings.ra_base_path = dir_ / "fdb";
    // Reformatted descriptions: every update changes its area.
    ctx_.settings.dowrap = 1;
    ctx_.settings.wrap = 1;
    ctx_.settings.linelen = 45;
    BuildInstallation("synthetic areas=4 files=40 seed=7\n", dir_.path());
    for (int n = 1; n <= 4; ++n) before_.push_back(ReadFileBase(dir_ / "fdb", n));
    faults_.TraceMutations(&trace_);
  }

  AreaFileNames Names(uint16_t n) const { return AreaFileNamesFor(ctx_.settings.ra_base_path, n); }

  // Area n's passes under /U: opened, read and written, finished into the
  // chain. `open` sees the chain with the area's files open.
  template <class Open>
  void RunArea(UpdateChain& chain, uint16_t n, Open open) {
    Area area;
    area.number = n;
    area.jobs.update = true;
    AreaFiles files;
    OpenAreaFiles(ctx_, area, files, chain);
    ASSERT_NE(files.update(), nullptr);
    EXPECT_EQ(files.update()->stage(), UpdateStage::kMovedAside);
    open();
    FilePass pass;
    const AreaStats stats = pass.ProcessAreaFiles(ctx_, area, files, {});
    ASSERT_TRUE(FinishAreaFiles(ctx_, area, files, stats, chain));
    EXPECT_EQ(files.update(), nullptr);  // the chain's now
  }
  void RunArea(UpdateChain& chain, uint16_t n) {
    RunArea(chain, n, [] {});
  }

  // The chain's transactions as "area stage".
  static Strings Queue(const UpdateChain& chain) {
    Strings out;
    for (const auto& u : chain.queue())
      out.push_back(std::to_string(u->area()) + " " + UpdateStageName(u->stage()));
    return out;
  }

  // The first traced call equal to `line` at or after `from`.
  size_t Find(const std::string& line, size_t from = 0) const {
    for (size_t i = from; i < trace_.size(); ++i)
      if (trace_[i] == line) return i;
    return kNone;
  }
  // The last traced call that begins with `prefix` before `to`.
  size_t FindLastBefore(const std::string& prefix, size_t to) const {
    size_t found = kNone;
    for (size_t i = 0; i < to && i < trace_.size(); ++i)
      if (trace_[i].rfind(prefix, 0) == 0) found = i;
    return found;
  }
  // Whether a flush of the directory of the intent files (any name in hdr\)
  // lies strictly between `from` and `to`.
  bool HeaderDirFlushedBetween(size_t from, size_t to) const {
    const std::string prefix = "syncdir " + ctx_.settings.ra_base_path + "\\hdr\\";
    for (size_t i = from + 1; i < to && i < trace_.size(); ++i)
      if (trace_[i].rfind(prefix, 0) == 0) return true;
    return false;
  }

  // The protocol of area n's update as the trace shows it.
  void ExpectProtocol(uint16_t n) {
    SCOPED_TRACE("area " + std::to_string(n));
    const AreaFileNames nm = Names(n);
    const size_t made = Find("open " + nm.intent);
    const size_t moved = Find("rename " + nm.file[kIndexFile] + " " + nm.backup[kIndexFile]);
    ASSERT_NE(made, kNone);
    ASSERT_NE(moved, kNone);
    EXPECT_LT(made, moved);
    EXPECT_TRUE(HeaderDirFlushedBetween(made, moved)) << "the intent file lasts before the move";
    const size_t gone = Find("unlink " + nm.intent, moved);
    ASSERT_NE(gone, kNone);
    for (BaseFile k : {kIndexFile, kHeaderFile, kDescriptionFile}) {
      const size_t last_write = FindLastBefore("write " + nm.file[k], gone);
      const size_t synced = Find("sync " + nm.file[k], moved);
      const size_t flushed = Find("syncdir " + nm.file[k], moved);
      EXPECT_NE(last_write, kNone) << nm.file[k];
      EXPECT_LT(last_write, synced) << nm.file[k];
      EXPECT_LT(synced, gone) << nm.file[k];
      EXPECT_LT(last_write, flushed) << nm.file[k];
      EXPECT_LT(flushed, gone) << nm.file[k];
      const size_t released = Find("unlink " + nm.backup[k], gone);
      ASSERT_NE(released, kNone) << nm.backup[k];
      EXPECT_TRUE(HeaderDirFlushedBetween(gone, released))
          << "the intent file's deletion lasts before " << nm.backup[k] << " goes";
    }
  }

  Strings Leftovers() {
    Strings out;
    for (int n = 1; n <= 4; ++n) {
      const AreaFileNames nm = Names(static_cast<uint16_t>(n));
      for (const std::string& name : {nm.intent, nm.backup[0], nm.backup[1], nm.backup[2]})
        if (faults_.Exists(name)) out.push_back(name);
    }
    return out;
  }

  TempDir dir_;
  NullDisplay display_;
  FaultPlatform faults_{RealPlatform()};
  RunContext ctx_{faults_};
  Strings trace_;
  std::vector<FileBaseFiles> before_;
};

TEST_F(UpdateStages, TheChainCommitsEachAreaBehindTheNext) {
  UpdateChain chain(ctx_, {1, 2, 3, 4});
  // Area 1: its update moved aside, the next area's intent file made ahead.
  RunArea(chain, 1, [&] { EXPECT_EQ(Queue(chain), (Strings{"2 intent made"})); });
  EXPECT_EQ(Queue(chain), (Strings{"1 checked", "2 intent made"}));
  // Area 2: area 1's round goes to the disk behind it.
  RunArea(chain, 2, [&] { EXPECT_EQ(Queue(chain), (Strings{"1 syncing", "3 intent made"})); });
  EXPECT_EQ(Queue(chain), (Strings{"1 syncing", "2 checked", "3 intent made"}));
  // Area 3: area 1 is on the disk and its intent file gone; area 2 syncs.
  RunArea(chain, 3, [&] {
    EXPECT_EQ(Queue(chain), (Strings{"1 committed", "2 syncing", "4 intent made"}));
  });
  // Area 4, the last: area 2's round made area 1's commit last, so area 1
  // is released; no intent file is made beyond the last area.
  RunArea(chain, 4, [&] { EXPECT_EQ(Queue(chain), (Strings{"2 committed", "3 syncing"})); });
  EXPECT_EQ(Queue(chain), (Strings{"2 committed", "3 syncing", "4 checked"}));
  chain.Finish();
  EXPECT_EQ(Queue(chain), Strings{});
  EXPECT_EQ(Leftovers(), Strings{});
  for (uint16_t n = 1; n <= 4; ++n) ExpectProtocol(n);
}

TEST_F(UpdateStages, OneAreaAlone) {
  {
    UpdateChain chain(ctx_, {1});
    RunArea(chain, 1, [&] { EXPECT_EQ(Queue(chain), Strings{}); });
    EXPECT_EQ(Queue(chain), (Strings{"1 checked"}));
    chain.Finish();
    EXPECT_EQ(Queue(chain), Strings{});
  }
  ExpectProtocol(1);
  EXPECT_EQ(Leftovers(), Strings{});
}

// The last flush, which makes the deletion of the intent file last, fails:
// the backups stay until a flush goes through (else the next run deletes
// them, stale), since deleting them before that deletion is on the disk
// could leave an intent file beside some of them after a power loss.
TEST_F(UpdateStages, AFailedLastFlushKeepsTheBackups) {
  faults_.FailCall(FaultOp::kSyncDir, 2, EIO, 1, "fdb1.upd");
  const AreaFileNames nm = Names(1);
  {
    UpdateChain chain(ctx_, {1});
    RunArea(chain, 1);
    chain.Finish();
    EXPECT_EQ(Queue(chain), (Strings{"1 committed"}));
    EXPECT_FALSE(faults_.Exists(nm.intent));
    for (const std::string& b : nm.backup) EXPECT_TRUE(faults_.Exists(b)) << b;
  }
  // The chain's end flushes again, and then they go.
  EXPECT_EQ(Leftovers(), Strings{});
  EXPECT_FALSE(Same(ReadFileBase(dir_ / "fdb", 1), before_[0]));
}

// Area 2 is not in use: the intent file made ahead while area 1 is updated
// is area 3's (one made for area 2 would be left by a kill, and no run
// opens area 2 to settle it).
TEST_F(UpdateStages, AnIntentFileIsMadeAheadOnlyForAnAreaTheRunUpdates) {
  {
    UpdateChain chain(ctx_, {1, 3});
    RunArea(chain, 1, [&] {
      EXPECT_EQ(Queue(chain), (Strings{"3 intent made"}));
      EXPECT_FALSE(faults_.Exists(Names(2).intent));
    });
    RunArea(chain, 3, [&] { EXPECT_EQ(Queue(chain), (Strings{"1 syncing"})); });
    chain.Finish();
  }
  EXPECT_EQ(Find("open " + Names(2).intent), kNone);
  ExpectProtocol(1);
  ExpectProtocol(3);
  EXPECT_EQ(Leftovers(), Strings{});
}

// A round that fails puts its area back; the chain's destructor, on the way
// out of that failure, still commits the complete update behind it, and the
// intent file of the area that was beginning goes.
TEST_F(UpdateStages, AFailedRoundOnTheWayOut) {
  faults_.FailCall(FaultOp::kSync, 1, EIO, 1, "fdb2.hdr");
  std::string message;
  {
    UpdateChain chain(ctx_, {1, 2, 3, 4});
    try {
      for (uint16_t n = 1; n <= 4; ++n) RunArea(chain, n);
      ADD_FAILURE() << "the run went on";
    } catch (const RunExit& e) {
      message = e.message;
      EXPECT_EQ(Queue(chain), (Strings{"1 committed", "2 rolled back", "3 checked"}));
    }
  }
  EXPECT_EQ(message, "Error in updating header file");
  EXPECT_EQ(Leftovers(), Strings{});
  // Areas 1 and 3 updated (their records all there), 2 and 4 as they were.
  for (int n : {2, 4}) EXPECT_TRUE(Same(ReadFileBase(dir_ / "fdb", n), before_[n - 1])) << n;
  for (int n : {1, 3}) {
    const FileBaseFiles now = ReadFileBase(dir_ / "fdb", n);
    EXPECT_EQ(now.hdr.size(), before_[n - 1].hdr.size()) << n;
    EXPECT_FALSE(Same(now, before_[n - 1])) << n;
  }
}

}  // namespace
}  // namespace volken::test
