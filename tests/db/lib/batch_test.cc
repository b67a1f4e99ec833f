// Batches: the files they leave, the calls they refuse, their locks, and the
// write-back at their end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "db/lib/database.h"
#include "db/lib/db_state.h"
#include "db/lib/record_store.h"
#include "db_test_util.h"
#include "file_record_layout.h"
#include "platform/fault_platform.h"

namespace volken::test {
namespace {

// One random step on a database: mostly inserts (some clash), with updates,
// deletes and reads, decided by `rng` alone so that two databases given the
// same generator take the same steps.
class Steps {
 public:
  explicit Steps(unsigned seed) : rng_(seed) {}
  void Run(FileRecordDb& f) {
    const unsigned roll = rng_() % 100;
    const int32_t area = static_cast<int32_t>(rng_() % 8);
    const int32_t seq = static_cast<int32_t>(rng_() % 3000);
    const std::string name = std::string(1, "aAbBxX"[rng_() % 6]) + std::to_string(rng_() % 300);
    const std::string desc(rng_() % 7 == 0 ? rng_() % 1200 : rng_() % 80,
                           static_cast<char>('a' + rng_() % 26));
    FileRecord r;
    r.set_area(area);
    r.set_sequence(seq);
    if (roll < 70) {
      f.Insert(area, seq, name, static_cast<int32_t>(rng_() % 50), desc);
    } else if (roll < 80) {
      if (f.Read(r, 0, 4) == 1) {
        r.set_name(name);
        f.Update(r, desc);
      }
    } else if (roll < 88) {
      if (f.Read(r, 0, 4) == 1) f.Delete(r);
    } else {
      f.Read(r, static_cast<int16_t>(rng_() % 4), static_cast<int16_t>(1 + rng_() % 5));
    }
  }
  unsigned Next() { return rng_(); }

 private:
  std::mt19937 rng_;
};

TEST(BatchTest, FilesAfterBatchesAreByteForByteThoseOfTheSameStepsOneByOne) {
  DbTempDir one_dir, batch_dir;
  FileRecordDb one(one_dir.path());
  FileRecordDb batched(batch_dir.path());
  ASSERT_EQ(DbOpen(one.db), 1);
  ASSERT_EQ(DbOpen(batched.db), 1);
  // Both start from the same database on disk, which the first batch reads.
  Steps warm_one(7), warm_batched(7);
  for (int i = 0; i < 3000; ++i) {
    warm_one.Run(one);
    warm_batched.Run(batched);
  }
  ASSERT_EQ(ReadDbFiles(one_dir.path()), ReadDbFiles(batch_dir.path()));
  Steps s1(99), s2(99);
  std::mt19937 lengths(5);
  int batches = 0;
  for (int done = 0; done < 12000;) {
    const int n = 1 + static_cast<int>(lengths() % 1500);
    ASSERT_EQ(DbBeginBatch(batched.db), 1) << batched.db.error;
    for (int i = 0; i < n; ++i) {
      s1.Run(one);
      s2.Run(batched);
      ASSERT_EQ(batched.db.error, one.db.error) << "step " << done + i;
    }
    ASSERT_EQ(DbEndBatch(batched.db), 1) << batched.db.error;
    done += n;
    ++batches;
    ASSERT_EQ(DifferingFiles(ReadDbFiles(one_dir.path()), ReadDbFiles(batch_dir.path())), "")
        << "after batch " << batches;
  }
  EXPECT_EQ(Problems(batched.db, kFileRecordSize), "");
  EXPECT_GT(DbRecordCount(batched.db), 3000);
}

TEST(BatchTest, CallsThatNeedLocksOrTheFilesWaitForTheBatchToEnd) {
  DbTempDir dir, twin;
  FileRecordDb f(dir.path());
  FileRecordDb g(twin.path());
  ASSERT_EQ(DbOpen(f.db), 1);
  ASSERT_EQ(DbOpen(g.db), 1);
  f.db.progress = nullptr;
  EXPECT_EQ(DbEndBatch(f.db), 0);
  EXPECT_EQ(f.db.error, kDbNotOpen);
  EXPECT_EQ(DbBatchDue(f.db), 0);
  ASSERT_EQ(DbBeginBatch(f.db), 1);
  for (int seq = 1; seq <= 100; ++seq) {
    ASSERT_EQ(f.Insert(1, seq, "B", 0, "in a batch"), 1);
    ASSERT_EQ(g.Insert(1, seq, "B", 0, "in a batch"), 1);
  }
  EXPECT_EQ(DbRecordCount(f.db), 100);
  EXPECT_EQ(FileSize(dir / "RECORDS.DAT"), 0) << "nothing reaches the disk before the end";
  struct Refused {
    const char* what;
    int (*call)(DbControl&);
  };
  const Refused refused[] = {
      {"DbBeginBatch", DbBeginBatch},
      {"DbMaintain", DbMaintain},
      {"DbPack", DbPack},
      {"DbLockRecord", DbLockRecord},
      {"DbUnlockRecord", DbUnlockRecord},
      {"DbCloseFiles", DbCloseFiles},
      {"DbReopen", DbReopen},
  };
  for (const Refused& r : refused) {
    f.db.record = f.record.bytes.data();
    f.db.mode = 0;
    EXPECT_EQ(r.call(f.db), 0) << r.what;
    EXPECT_EQ(f.db.error, kDbNotOpen) << r.what;
  }
  VerifyReport report;
  EXPECT_FALSE(VerifyDatabase(f.db, &report));
  EXPECT_EQ(f.db.error, kDbNotOpen);
  // DbClose ends the batch first.
  DbClose(f.db);
  DbClose(g.db);
  EXPECT_EQ(ReadDbFiles(dir.path()), ReadDbFiles(twin.path()));
  ASSERT_EQ(DbOpen(f.db), 1);
  EXPECT_EQ(DbRecordCount(f.db), 100);
  EXPECT_EQ(Problems(f.db, kFileRecordSize), "");
}

// The pause before a batch is for programs whose lock tries wait: only while
// one holds the waiting byte does the next batch wait for it.
TEST(BatchTest, ABatchIsDueAfterItsTimeAndTheNextWaitsForThePauseOnlyWhenSomeoneWaits) {
  DbTempDir dir;
  FileRecordDb f(dir.path());
  StepClock clock;
  ASSERT_EQ(DbOpen(f.db, RealPlatform(), &clock), 1);
  ASSERT_EQ(DbBeginBatch(f.db), 1);
  clock.Advance(kDbBatchMs - 1);
  EXPECT_EQ(DbBatchDue(f.db), 0);
  clock.Advance(1);
  EXPECT_EQ(DbBatchDue(f.db), 1);
  ASSERT_EQ(DbEndBatch(f.db), 1);
  ASSERT_EQ(DbBeginBatch(f.db), 1);
  EXPECT_TRUE(clock.pauses.empty()) << "nobody waits";
  EXPECT_EQ(DbBatchDue(f.db), 0);
  ASSERT_EQ(DbEndBatch(f.db), 1);
  // Another program waits: it holds the waiting byte.
  Pipe held, done;
  const std::string fat = dir / "INDEXES.FAT";
  ChildGuard waiter(StartChild([&] {
    const int fd = open(fat.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kWaitingByte;
    fl.l_len = 1;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) return 2;
    held.Signal();
    return done.Wait() ? 0 : 3;
  }));
  ASSERT_TRUE(held.Wait());
  clock.Advance(3);
  ASSERT_EQ(DbBeginBatch(f.db), 1);
  EXPECT_EQ(clock.pauses, std::vector<int>{kDbBatchPauseMs - 3})
      << "time since the last batch counts towards the pause";
  EXPECT_EQ(DbBatchDue(f.db), 0) << "the time of a batch starts after its pause";
  ASSERT_EQ(DbEndBatch(f.db), 1);
  clock.Advance(kDbBatchPauseMs);
  ASSERT_EQ(DbBeginBatch(f.db), 1);
  EXPECT_EQ(clock.pauses.size(), 1u) << "no pause once it has passed";
  ASSERT_EQ(DbEndBatch(f.db), 1);
  done.Signal();
  EXPECT_EQ(waiter.Wait(), 0);
}

// A batch keeps its copy of the files for the next one, which reads nothing
// again, unless something wrote to the files in between: another program in
// place (no header or length changes), or this one outside batches.
TEST(BatchTest, TheNextBatchKeepsTheCopyUnlessTheFilesWereWrittenInBetween) {
  DbTempDir dir;
  FileRecordDb f(dir.path());
  ASSERT_EQ(DbOpen(f.db), 1);
  auto chunks_read = [&] { return f.db.state->cache->chunks_read(); };
  auto first_description = [&] {
    FileRecord r;
    r.set_area(1);
    r.set_sequence(1);
    return f.Read(r, 0, 3) == 1 ? f.ReadBack() : "unread " + std::to_string(f.db.error);
  };
  ASSERT_EQ(DbBeginBatch(f.db), 1);
  for (int seq = 1; seq <= 50; ++seq)
    ASSERT_EQ(f.Insert(1, seq, "K" + std::to_string(seq), 0, std::string(300, 'a')), 1);
  ASSERT_EQ(DbEndBatch(f.db), 1);
  ASSERT_EQ(DbBeginBatch(f.db), 1);
  EXPECT_GT(chunks_read(), 0) << "the kept copy, with what it read";
  const int64_t before = chunks_read();
  EXPECT_EQ(first_description(), std::string(300, 'a'));
  EXPECT_EQ(chunks_read(), before + 1)
      << "the pages are not read again, only the record's blocks, which a batch does not keep";
  ASSERT_EQ(DbEndBatch(f.db), 1);

  // Another program changes a byte of the first description where it lies.
  const std::string data = dir / "RECORDS.DAT";
  ChildGuard writer(StartChild([&] {
    const int fd = open(data.c_str(), O_RDWR);
    return fd >= 0 && pwrite(fd, "Z", 1, 219 + 8) == 1 ? 0 : 1;
  }));
  ASSERT_EQ(writer.Wait(), 0);
  ASSERT_EQ(DbBeginBatch(f.db), 1);
  EXPECT_EQ(chunks_read(), 0) << "a new copy";
  EXPECT_EQ(first_description(), "Z" + std::string(299, 'a'));
  ASSERT_EQ(DbEndBatch(f.db), 1);

  // This program inserts outside batches.
  ASSERT_EQ(f.Insert(2, 1, "OUTSIDE"), 1);
  ASSERT_EQ(DbBeginBatch(f.db), 1);
  EXPECT_EQ(chunks_read(), 0) << "a new copy";
  FileRecord r;
  r.set_area(2);
  r.set_sequence(1);
  EXPECT_EQ(f.Read(r, 0, 3), 1);
  ASSERT_EQ(DbEndBatch(f.db), 1);
  EXPECT_EQ(Problems(f.db, kFileRecordSize), "");
}

// Batches with nothing between them, against the same steps one by one (run
// first, so that the batches keep their copies).
TEST(BatchTest, BatchesThatKeepTheirCopiesLeaveTheFilesOfTheStepsOneByOne) {
  DbTempDir one_dir, batch_dir;
  FileRecordDb one(one_dir.path());
  FileRecordDb batched(batch_dir.path());
  ASSERT_EQ(DbOpen(one.db), 1);
  Steps s1(31);
  for (int i = 0; i < 8000; ++i) s1.Run(one);
  DbClose(one.db);
  ASSERT_EQ(DbOpen(batched.db), 1);
  Steps s2(31);
  std::mt19937 lengths(3);
  int kept = 0;
  for (int done = 0; done < 8000;) {
    const int n = 1 + static_cast<int>(lengths() % 900);
    ASSERT_EQ(DbBeginBatch(batched.db), 1) << batched.db.error;
    kept += batched.db.state->cache->chunks_read() > 0 ? 1 : 0;
    for (int i = 0; i < n && done + i < 8000; ++i) s2.Run(batched);
    ASSERT_EQ(DbEndBatch(batched.db), 1) << batched.db.error;
    done += n;
  }
  EXPECT_GT(kept, 5);
  EXPECT_EQ(DifferingFiles(ReadDbFiles(one_dir.path()), ReadDbFiles(batch_dir.path())), "");
  EXPECT_EQ(Problems(batched.db, kFileRecordSize), "");
}

// A lock held by another program: the batch fails as an insert would, and
// holds nothing afterwards.
TEST(BatchTest, ABatchThatCannotGetItsLocksFailsWith0x700AndHoldsNothing) {
  for (int table : {kIndexTable, kRecordTable}) {
    DbTempDir dir;
    FileRecordDb f(dir.path());
    ASSERT_EQ(DbOpen(f.db), 1);
    ASSERT_EQ(f.Insert(1, 1, "A"), 1);
    const std::string fats[2] = {dir / "INDEXES.FAT", dir / "RECORDS.FAT"};
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    // The holder takes the header region of one table with descriptors of
    // its own; when told, it checks that both tables are free but for that.
    pid_t holder = StartChild([&] {
      int fd[2] = {open(fats[0].c_str(), O_RDWR), open(fats[1].c_str(), O_RDWR)};
      auto lock = [](int d, off_t start, off_t len) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = len;
        return d >= 0 && fcntl(d, F_OFD_SETLK, &fl) == 0;
      };
      if (!lock(fd[table / 2], 0, 28)) return 2;
      (void)!write(from_child[1], "r", 1);
      char c;
      if (read(to_child[0], &c, 1) != 1) return 3;
      return lock(fd[0], 0, 0x7FFFFFFF) && lock(fd[1], 0, 0x7FFFFFFF) ? 0 : 4;
    });
    char c;
    ASSERT_EQ(read(from_child[0], &c, 1), 1);
    EXPECT_EQ(DbBeginBatch(f.db), 0);
    EXPECT_EQ(f.db.error, kDbLocked + table);
    EXPECT_EQ(f.db.state->phase, DbPhase::kIdle);
    EXPECT_EQ(f.db.state->cache, nullptr);
    (void)!write(to_child[1], "x", 1);
    EXPECT_EQ(WaitChild(holder), 0) << "the batch left a lock behind";
    for (int* p : {to_child, from_child}) {
      close(p[0]);
      close(p[1]);
    }
    ASSERT_EQ(DbBeginBatch(f.db), 1);
    EXPECT_EQ(f.Insert(1, 2, "B"), 1);
    EXPECT_EQ(DbEndBatch(f.db), 1);
    EXPECT_EQ(DbRecordCount(f.db), 2);
  }
}

// While RECORDS.FAT stays locked, INDEXES.FAT is let go after every try, so
// that a program holding a record and waiting for an index page can finish.
TEST(BatchTest, WhileRecordsFatIsLockedIndexesFatIsLetGoBetweenTries) {
  for (int table : {kIndexTable, kRecordTable}) {
    DbTempDir dir;
    FileRecordDb f(dir.path());
    FaultPlatform fp(RealPlatform());
    ASSERT_EQ(DbOpen(f.db, fp), 1);
    ASSERT_EQ(f.Insert(1, 1, "A"), 1);
    // Every lock try on the table fails as a lock held elsewhere does.
    fp.ResetCounters();
    fp.FailCall(FaultOp::kLockRegion, 1, EAGAIN, -1,
                table == kIndexTable ? "INDEXES.FAT" : "RECORDS.FAT");
    EXPECT_EQ(DbBeginBatch(f.db), 0);
    EXPECT_EQ(f.db.error, kDbLocked + table);
    // Besides: the waiting byte of INDEXES.FAT, taken after the first try
    // that failed and held to the end; while INDEXES.FAT fails every lock,
    // it is tried again after each.
    if (table == kRecordTable) {
      EXPECT_EQ(fp.calls(FaultOp::kLockRegion), 2 * kLockTries + 1);
      EXPECT_EQ(fp.calls(FaultOp::kUnlockRegion), kLockTries + 1);
    } else {
      EXPECT_EQ(fp.calls(FaultOp::kLockRegion), kLockTries + (kLockTries - 1));
      EXPECT_EQ(fp.calls(FaultOp::kUnlockRegion), 0);
    }
    DbClose(f.db);
  }
}

// The write-back at the end fails: before anything reached the disk it is
// the write error, after that 0xA00; the locks go in both cases.
TEST(BatchTest, AFailedWriteBackIsAWriteErrorOrDamage) {
  for (int nth : {1, 2}) {
    DbTempDir dir;
    FileRecordDb f(dir.path());
    FaultPlatform fp(RealPlatform());
    ASSERT_EQ(DbOpen(f.db, fp), 1);
    ASSERT_EQ(f.Insert(1, 1, "A"), 1);
    const DbFiles before = ReadDbFiles(dir.path());
    ASSERT_EQ(DbBeginBatch(f.db), 1);
    for (int seq = 2; seq <= 50; ++seq)
      ASSERT_EQ(f.Insert(1, seq, "B", 0, std::string(400, 'b')), 1);
    fp.FailCall(FaultOp::kWriteAt, nth, ENOSPC);
    EXPECT_EQ(DbEndBatch(f.db), 0);
    if (nth == 1) {
      EXPECT_EQ(f.db.error, kDbWriteError + kRecordData);  // RECORDS.DAT goes first
      EXPECT_EQ(ReadDbFiles(dir.path()), before);
    } else {
      EXPECT_EQ(f.db.error, kDbDamaged);
    }
    EXPECT_EQ(f.db.state->phase, DbPhase::kIdle);
    // Unlocked: an insert one by one goes through.
    EXPECT_EQ(f.Insert(2, 1, "C"), 1);
    DbClose(f.db);
  }
}

}  // namespace
}  // namespace volken::test
