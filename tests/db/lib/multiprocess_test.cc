// Several processes on one database. Every child opens the files itself
// after the fork (the parent holds none of them then), so its locks belong
// to its own open file descriptions, as another program's would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "db/lib/database.h"
#include "db/lib/db_state.h"
#include "db/lib/record_store.h"
#include "db_test_util.h"
#include "file_record_layout.h"

namespace volken::test {
namespace {

// Another program's region lock: its own descriptor, an OFD write lock.
bool LockWhole(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0x7FFFFFFF;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool TryLockSlot(int fd, int32_t slot) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = slot;
  fl.l_len = 4;
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) return false;
  fl.l_type = F_UNLCK;
  fcntl(fd, F_OFD_SETLK, &fl);
  return true;
}

class MultiProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A database with a few records, closed again before any fork.
    SetUpFileRecordDb(db_, dir_.path(), &description_);
    ASSERT_EQ(DbOpen(db_), 1);
    for (int seq = 1; seq <= 3; ++seq) ASSERT_EQ(Insert(db_, 1, seq), 1);
    DbClose(db_);
  }
  int Insert(DbControl& db, int32_t area, int32_t seq) {
    record_.set_area(area);
    record_.set_sequence(seq);
    record_.set_name("F" + std::to_string(seq % 97) + ".ZIP");
    record_.set_desc_length(static_cast<uint32_t>(seq % 300));
    description_.assign(static_cast<size_t>(seq % 300), static_cast<uint8_t>('a' + seq % 26));
    db.record = record_.bytes.data();
    return DbInsert(db);
  }
  // A child that locks `table` whole, says so, and holds it `hold_ms` or
  // until `release` is signalled.
  pid_t StartHolder(const char* table, int hold_ms, Pipe& ready, Pipe& release) {
    const std::string path = dir_ / table;
    return StartChild([path, hold_ms, &ready, &release] {
      int fd = open(path.c_str(), O_RDWR);
      if (fd < 0 || !LockWhole(fd)) return 2;
      ready.Signal();
      struct pollfd p {
        release.fd[0], POLLIN, 0
      };
      poll(&p, 1, hold_ms);
      return 0;
    });
  }

  DbTempDir dir_;
  WatchedPlatform platform_;  // lock tries counted, pauses without waiting
  DbControl db_;
  std::vector<uint8_t> description_;
  FileRecord record_;
};

// The tries of a lock follow the library's own schedule (about a second of
// pauses between 201 tries); the platform counts them and no time passes.
TEST_F(MultiProcessTest, ALongWholeTableLockMakesAnInsertFail) {
  for (const char* table : {"RECORDS.FAT", "INDEXES.FAT"}) {
    const uint16_t expected =
        std::string(table) == "RECORDS.FAT" ? kDbLocked + kRecordTable : kDbLocked + kIndexTable;
    WatchedPlatform& platform = platform_;
    Pipe ready, release;
    ChildGuard holder(StartHolder(table, 30000, ready, release));
    ASSERT_TRUE(ready.Wait());
    ASSERT_EQ(DbOpen(db_, platform), 0);  // initialisation needs both tables whole
    EXPECT_EQ(db_.error, expected);
    release.Signal();
    EXPECT_EQ(holder.Wait(), 0);
    // Open, then meet the lock in an insert.
    ASSERT_EQ(DbOpen(db_, platform), 1);
    Pipe ready2, release2;
    ChildGuard holder2(StartHolder(table, 30000, ready2, release2));
    ASSERT_TRUE(ready2.Wait());
    platform.refused = 0;
    platform.paused_ms = 0;
    EXPECT_EQ(Insert(db_, 2, 1), 0);
    EXPECT_EQ(db_.error, expected) << table;
    EXPECT_EQ(platform.refused, kLockTries) << table;
    EXPECT_GE(platform.paused_ms, 500) << "the tries span about a second";
    release2.Signal();
    EXPECT_EQ(holder2.Wait(), 0);
    EXPECT_EQ(DbRecordCount(db_), 3);
    EXPECT_EQ(Problems(db_, kFileRecordSize), "") << table;
    DbClose(db_);
  }
}

// A lock that goes while the insert is still trying: the holder lets go at
// the first try that finds it held.
TEST_F(MultiProcessTest, ABriefLockIsWaitedOut) {
  for (const char* table : {"RECORDS.FAT", "INDEXES.FAT"}) {
    WatchedPlatform& platform = platform_;
    platform.refused = 0;
    ASSERT_EQ(DbOpen(db_, platform), 1);
    Pipe ready, release;
    ChildGuard holder(StartHolder(table, 30000, ready, release));
    ASSERT_TRUE(ready.Wait());
    int holder_exit = -2;
    platform.on_refused = [&] {
      if (holder_exit != -2) return;
      release.Signal();
      holder_exit = holder.Wait();
    };
    EXPECT_EQ(Insert(db_, 3, table[0]), 1) << table << " error " << db_.error;
    EXPECT_EQ(platform.refused, 1) << table;
    EXPECT_EQ(holder_exit, 0);
    platform.on_refused = nullptr;
    DbClose(db_);
  }
  ASSERT_EQ(DbOpen(db_), 1);
  EXPECT_EQ(DbRecordCount(db_), 5);
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
}

// OFD locks nest where DOS locks did not: a record the caller locked stays
// locked through operations that lock and unlock it themselves.
TEST_F(MultiProcessTest, ACallersRecordLockSurvivesTheLibrarysOwnUnlock) {
  ASSERT_EQ(DbOpen(db_), 1);
  FileRecord r;
  PutI32(r.bytes.data(), 1032);
  db_.record = r.bytes.data();
  ASSERT_EQ(DbLockRecord(db_), 1);
  DbState& s = *db_.state;
  ASSERT_TRUE(AllocateOpBuffers(s));
  s.record_address = 1032;
  ASSERT_TRUE(BeginRecordRead(s, r.bytes.data()));
  UnlockRegion(s, kRecordTable, 1032, 4);  // what a read does at its end
  FreeOpBuffers(s);
  EXPECT_EQ(r.sequence(), 2);

  auto probe = [this] {
    const std::string path = dir_ / "RECORDS.FAT";
    return WaitChild(StartChild([path] {
      int fd = open(path.c_str(), O_RDWR);
      return fd >= 0 && TryLockSlot(fd, 1032) ? 0 : 1;
    }));
  };
  EXPECT_EQ(probe(), 1) << "the caller's lock is still held";
  db_.record = r.bytes.data();
  EXPECT_EQ(DbUnlockRecord(db_), 1);
  EXPECT_EQ(probe(), 0);
  DbClose(db_);
}

// A record another program holds through DbLockRecord can be neither read,
// nor updated, nor deleted; its holder reads and updates it and keeps the
// lock.
TEST_F(MultiProcessTest, ARecordLockedElsewhereIsReadAndChangedOnlyByItsHolder) {
  ASSERT_EQ(DbOpen(db_), 1);
  db_.progress = nullptr;
  FileRecord stored;
  PutI32(stored.bytes.data(), 1032);
  db_.record = stored.bytes.data();
  db_.mode = 10;
  ASSERT_EQ(DbRead(db_), 1) << db_.error;
  ASSERT_EQ(stored.sequence(), 2);
  DbClose(db_);  // the child's locks must be its own
  Pipe opened, ready, go, done, release;
  const std::string dir = dir_.path();
  pid_t holder = StartChild([&] {
    DbControl db;
    db.progress = nullptr;
    std::vector<uint8_t> description;
    SetUpFileRecordDb(db, dir, &description);
    if (DbOpen(db) != 1) return 10;
    // Opening takes both tables whole: the parent opens before the lock.
    if (!opened.Wait()) return 17;
    FileRecord r;
    PutI32(r.bytes.data(), 1032);
    db.record = r.bytes.data();
    if (DbLockRecord(db) != 1) return 11;
    ready.Signal();
    if (!go.Wait()) return 12;
    db.mode = 10;
    if (DbRead(db) != 1) return 13;
    PutI32(r.bytes.data() + 25, 4242);  // the file size
    db.record = r.bytes.data();
    if (DbUpdate(db) != 1) return 14;
    done.Signal();
    if (!release.Wait()) return 15;
    db.record = r.bytes.data();
    if (DbUnlockRecord(db) != 1) return 16;
    DbClose(db);
    return 0;
  });
  ASSERT_EQ(DbOpen(db_, platform_), 1);
  db_.progress = nullptr;
  opened.Signal();
  ASSERT_TRUE(ready.Wait());
  const DbFiles before = ReadDbFiles(dir);
  auto expect_locked = [&](const char* what, int (*call)(DbControl&), int16_t mode) {
    FileRecord r = stored;
    db_.record = r.bytes.data();
    db_.index = 0;
    db_.mode = mode;
    EXPECT_EQ(call(db_), 0) << what;
    EXPECT_EQ(db_.error, kDbLocked + kRecordTable) << what;
  };
  expect_locked("read by address", DbRead, 10);
  expect_locked("read by key", DbRead, 3);
  expect_locked("update", DbUpdate, 0);
  expect_locked("delete", DbDelete, 0);
  EXPECT_EQ(ReadDbFiles(dir), before);
  go.Signal();
  if (!done.Wait()) {
    ADD_FAILURE() << "the holder ended with " << WaitChild(holder);
    return;
  }
  expect_locked("read after the holder's own update", DbRead, 10);
  release.Signal();
  EXPECT_EQ(WaitChild(holder), 0);
  FileRecord r;
  PutI32(r.bytes.data(), 1032);
  db_.record = r.bytes.data();
  db_.mode = 10;
  ASSERT_EQ(DbRead(db_), 1);
  EXPECT_EQ(GetI32(r.bytes.data() + 25), 4242);
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
}

// Fixed-size messages between processes.
struct Channel : Pipe {
  void Send(const int (&v)[3]) { (void)!write(fd[1], v, sizeof v); }
  bool Receive(int (&v)[3], int ms = 30000) {
    struct pollfd p {
      fd[0], POLLIN, 0
    };
    return poll(&p, 1, ms) == 1 && read(fd[0], v, sizeof v) == static_cast<ssize_t>(sizeof v);
  }
};

// Another program reads and inserts while one generates in batches. Each of
// its calls meets a batch, waits, and gets in between that batch and the
// next: while the generator pauses before its next batch, with no lock try
// run out. The batches' time is the test's clock: a batch is due after five
// inserts of 10 ms.
TEST_F(MultiProcessTest, AProgramWorkingBesideBatchesGetsInBetweenTwoBatches) {
  constexpr int kRounds = 6;
  Pipe opened, go, waiting, ended;
  Channel done;
  const std::string dir = dir_.path();
  ChildGuard other(StartChild([&] {
    WatchedPlatform platform;
    DbControl db;
    std::vector<uint8_t> description;
    SetUpFileRecordDb(db, dir, &description);
    if (DbOpen(db, platform) != 1) return 10;
    db.progress = nullptr;
    opened.Signal();
    bool told = false;
    // The first pause after a try that found the batch's locks says so:
    // by then the waiting byte is held (a refusal alone may come before
    // it, and the batch may end unpaused in between). The pause lasts
    // until that batch has ended.
    platform.on_pause = [&](int) {
      if (!told) waiting.Signal();
      told = true;
      ended.Wait();
    };
    for (int i = 0; i < kRounds; ++i) {
      if (!go.Wait()) return 11;
      told = false;
      platform.refused = 0;
      FileRecord r;
      r.set_area(1);
      r.set_sequence(1 + i % 3);
      r.set_name("OTHER");
      db.record = r.bytes.data();
      db.index = 0;
      db.mode = 3;
      int ok;
      if (i % 2 == 0) {
        ok = DbRead(db);
      } else {
        r.set_area(9);
        r.set_sequence(i);
        r.set_desc_length(0);
        ok = DbInsert(db);
      }
      done.Send({ok, db.error, platform.refused});
    }
    DbClose(db);
    return 0;
  }));
  ASSERT_TRUE(opened.Wait());
  StepClock clock;
  ASSERT_EQ(DbOpen(db_, RealPlatform(), &clock), 1);
  db_.progress = nullptr;
  int seq = 0;
  std::vector<std::string> events;
  auto take_result = [&](int round) {
    int result[3] = {};
    if (!done.Receive(result)) {
      events.push_back("no result of call " + std::to_string(round));
      return;
    }
    events.push_back("call " + std::to_string(round) + (result[0] == 1 ? " ok" : " failed") +
                     ", error " + std::to_string(result[1]) +
                     (result[2] > 0 ? ", waited" : ", never waited"));
  };
  int round_paused = 0;
  // The other program waits through the batch and then holds the waiting
  // byte: the next batch pauses, and only then does the waiter go on.
  clock.on_pause = [&](int) {
    ended.Signal();
    take_result(round_paused);
  };
  for (int round = 0; round < kRounds; ++round) {
    round_paused = round - 1;
    ASSERT_EQ(DbBeginBatch(db_), 1) << db_.error;
    events.push_back("batch " + std::to_string(round));
    bool told = false;
    for (int in_batch = 0;; ++in_batch) {
      if (DbBatchDue(db_)) {
        EXPECT_EQ(in_batch, 5);
        break;
      }
      ASSERT_EQ(Insert(db_, 2, ++seq), 1) << db_.error;
      clock.Advance(10);
      if (!told) {
        go.Signal();
        ASSERT_TRUE(waiting.Wait()) << "the other program never met the batch";
        told = true;
      }
    }
    ASSERT_EQ(DbEndBatch(db_), 1) << db_.error;
  }
  ended.Signal();
  take_result(kRounds - 1);
  EXPECT_EQ(other.Wait(), 0);
  std::vector<std::string> want;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) want.push_back("call " + std::to_string(round - 1) + " ok, error 0, waited");
    want.push_back("batch " + std::to_string(round));
  }
  want.push_back("call " + std::to_string(kRounds - 1) + " ok, error 0, waited");
  EXPECT_EQ(events, want);
  EXPECT_EQ(clock.pauses, std::vector<int>(kRounds - 1, kDbBatchPauseMs));
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
  EXPECT_EQ(DbRecordCount(db_), 3 + seq + kRounds / 2);
}

TEST_F(MultiProcessTest, TwoProcessesInsertingAtOnceKeepEverything) {
  constexpr int kPerChild = 2000;
  Pipe go;
  Pipe opened;
  std::vector<pid_t> children;
  for (int area = 10; area < 12; ++area) {
    children.push_back(StartChild([this, area, &go, &opened] {
      DbControl db;
      SetUpFileRecordDb(db, dir_.path(), &description_);
      if (DbOpen(db) != 1) return 10;
      opened.Signal();
      if (!go.Wait()) return 11;
      for (int seq = 1; seq <= kPerChild; ++seq) {
        // A lock failure leaves the database as it was: try again.
        int tries = 0;
        while (Insert(db, area, seq) != 1) {
          if ((db.error & 0xFF00) != kDbLocked || ++tries > 20) return 12;
        }
      }
      DbClose(db);
      return 0;
    }));
  }
  ASSERT_TRUE(opened.Wait());
  ASSERT_TRUE(opened.Wait());
  go.Signal();
  go.Signal();
  for (pid_t pid : children) EXPECT_EQ(WaitChild(pid), 0);
  ASSERT_EQ(DbOpen(db_), 1);
  // Index 0 is unique over (area, sequence): every pair of both children.
  EXPECT_EQ(DbRecordCount(db_), 3 + 2 * kPerChild);
  VerifyReport report;
  EXPECT_EQ(Problems(db_, kFileRecordSize, &report), "");
  EXPECT_EQ(report.records, 3 + 2 * kPerChild);
}

}  // namespace
}  // namespace volken::test
