// The block store on real files: layouts of new and existing databases,
// allocation and release, record chains, locks and the file-size limit.
#include "db/lib/record_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "db/lib/database.h"
#include "db/lib/db_state.h"
#include "db_test_util.h"
#include "file_record_layout.h"
#include "platform/fault_platform.h"

namespace volken::test {
namespace {

class StoreTest : public ::testing::Test {
 protected:
  void Open(Platform& platform = RealPlatform()) {
    SetUpFileRecordDb(db_, dir_.path(), &description_);
    ASSERT_EQ(DbOpen(db_, platform), 1) << db_.error;
  }
  // Inserts a record with a description of `desc_length` bytes.
  int Insert(int32_t area, int32_t seq, const std::string& name, size_t desc_length = 0) {
    FileRecord r;
    r.set_area(area);
    r.set_sequence(seq);
    r.set_name(name);
    r.set_desc_length(static_cast<uint32_t>(desc_length));
    description_.assign(desc_length, 0);
    for (size_t i = 0; i < desc_length; ++i) description_[i] = static_cast<uint8_t>('a' + i % 26);
    record_ = r;
    db_.record = record_.bytes.data();
    return DbInsert(db_);
  }
  std::vector<uint8_t> File(const char* name) { return ReadBytes(dir_ / name); }

  DbTempDir dir_;
  FaultPlatform fp_{RealPlatform()};  // outlives db_, whose files it may hold
  DbControl db_;
  std::vector<uint8_t> description_;
  FileRecord record_;
};

// The allocation header as written in a table file.
void ExpectHeader(const std::vector<uint8_t>& t, int32_t table_end, int32_t data_end,
                  int32_t free_slot, int32_t free_block, int32_t free_count, int32_t in_use) {
  EXPECT_EQ(I32At(t, 0), table_end);
  EXPECT_EQ(I32At(t, 4), data_end);
  EXPECT_EQ(I32At(t, 8), free_slot);
  EXPECT_EQ(I32At(t, 12), free_block);
  EXPECT_EQ(I32At(t, 16), free_count);
  EXPECT_EQ(I32At(t, 20), in_use);
}

TEST_F(StoreTest, NewDatabaseHasTheExactLayout) {
  Open();
  EXPECT_EQ(DbRecordCount(db_), 0);
  auto rfat = File("RECORDS.FAT");
  auto ifat = File("INDEXES.FAT");
  auto idat = File("INDEXES.DAT");
  ASSERT_EQ(rfat.size(), 1024u);
  ASSERT_EQ(ifat.size(), 1024u);
  EXPECT_EQ(FileSize(dir_ / "RECORDS.DAT"), 0);
  ASSERT_EQ(idat.size(), 4u * 4096u);
  ExpectHeader(rfat, 1024, 0, -1, -1, 0, 0);
  EXPECT_EQ(I32At(rfat, 24), 219);
  ExpectHeader(ifat, 1024, 4 * 4096, -1, -1, 0, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(I32At(ifat, 512 + 4 * i), i * 4096) << i;  // root slot -> root block
    EXPECT_EQ(I32At(idat, i * 4096), 512 + 4 * i);       // own slot
    EXPECT_EQ(I32At(idat, i * 4096 + 4), -1);
    EXPECT_EQ(I32At(idat, i * 4096 + 8), -1);
    EXPECT_EQ(I16At(idat, i * 4096 + 12), 0);  // an empty leaf
  }
  EXPECT_EQ(Problems(db_), "");
}

TEST_F(StoreTest, ExistingRecordsAreLeftAloneAndAnEmptyRecordsDatStartsAnew) {
  Open();
  ASSERT_EQ(Insert(1, 1, "A.ZIP", 300), 1);
  ASSERT_EQ(Insert(1, 2, "B.ZIP"), 1);
  DbClose(db_);
  const char* names[] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};
  std::vector<std::vector<uint8_t>> before;
  for (const char* n : names) before.push_back(File(n));

  Open();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(File(names[i]), before[i]) << names[i];
  EXPECT_EQ(DbRecordCount(db_), 2);
  DbClose(db_);

  std::filesystem::resize_file(dir_ / "RECORDS.DAT", 0);
  Open();
  EXPECT_EQ(DbRecordCount(db_), 0);
  ExpectHeader(File("RECORDS.FAT"), 1024, 0, -1, -1, 0, 0);
  ExpectHeader(File("INDEXES.FAT"), 1024, 4 * 4096, -1, -1, 0, 0);
  EXPECT_EQ(FileSize(dir_ / "RECORDS.FAT"), 1024);
  EXPECT_EQ(FileSize(dir_ / "INDEXES.FAT"), 1024);
  EXPECT_EQ(FileSize(dir_ / "INDEXES.DAT"), 4 * 4096);
  EXPECT_EQ(I16At(File("INDEXES.DAT"), 12), 0);
  EXPECT_EQ(Problems(db_), "");
}

TEST_F(StoreTest, FilesAreFoundWhateverTheirCase) {
  Open();
  ASSERT_EQ(Insert(1, 1, "A.ZIP"), 1);
  DbClose(db_);
  for (const char* n : {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"}) {
    std::string lower = n;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::filesystem::rename(dir_ / n, dir_ / lower);
  }
  Open();
  EXPECT_EQ(DbRecordCount(db_), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "RECORDS.DAT"));
}

TEST_F(StoreTest, FirstRecordsTakeSlots1024And1028) {
  Open();
  ASSERT_EQ(Insert(1, 1, "A.ZIP"), 1);
  EXPECT_EQ(record_.address(), 1024);
  ASSERT_EQ(Insert(1, 2, "B.ZIP"), 1);
  EXPECT_EQ(record_.address(), 1028);
  auto rfat = File("RECORDS.FAT");
  auto rdat = File("RECORDS.DAT");
  ExpectHeader(rfat, 1032, 2 * 219, -1, -1, 0, 2);
  EXPECT_EQ(I32At(rfat, 1024), 0);
  EXPECT_EQ(I32At(rfat, 1028), 219);
  ASSERT_EQ(rdat.size(), 2u * 219u);
  EXPECT_EQ(I32At(rdat, 0), 1024);
  EXPECT_EQ(I32At(rdat, 4), -1024);  // the only, so the last, block
  EXPECT_EQ(I32At(rdat, 8), 1024);   // the record's own address field
  EXPECT_EQ(I32At(rdat, 219), 1028);
  EXPECT_EQ(I32At(rdat, 219 + 4), -1028);
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
}

// 211 bytes fill one 219-byte block; 212 take a second block holding one.
TEST_F(StoreTest, RecordBytesFillBlocksExactly) {
  Open();
  // A record of 211 bytes: the callbacks write the fixed part only.
  ASSERT_EQ(Insert(1, 1, "ONE.ZIP", 0), 1);
  // 212 bytes.
  ASSERT_EQ(Insert(1, 2, "TWO.ZIP", 1), 1);
  auto rfat = File("RECORDS.FAT");
  auto rdat = File("RECORDS.DAT");
  // Record 1028 took the block at 219 and, for its last byte, slot 1032.
  ExpectHeader(rfat, 1036, 3 * 219, -1, -1, 0, 2);
  EXPECT_EQ(I32At(rdat, 219 + 4), 1032);
  EXPECT_EQ(I32At(rfat, 1032), 438);
  EXPECT_EQ(I32At(rdat, 438), 1032);
  EXPECT_EQ(I32At(rdat, 438 + 4), -1028);
  EXPECT_EQ(rdat[438 + 8], 'a');
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
}

TEST_F(StoreTest, ReadingStreamsTheChainAndStopsAtItsEnd) {
  Open();
  ASSERT_EQ(Insert(3, 1, "LONG.ZIP", 500), 1);  // 711 bytes: four blocks
  const std::vector<uint8_t> written = description_;
  DbState& s = *db_.state;
  ASSERT_TRUE(AllocateOpBuffers(s));
  std::vector<uint8_t> got(2000, 0);
  int32_t delivered[3] = {};
  db_.read_record = [&](DbControl& c) {
    c.buffer = got.data();
    c.count = 100;
    delivered[0] = DbReadBytes(c);
    c.buffer = got.data() + 100;
    c.count = 211;  // across a block boundary
    delivered[1] = DbReadBytes(c);
    c.buffer = got.data() + 311;
    c.count = 1000;  // past the end of the last block
    delivered[2] = DbReadBytes(c);
    c.result = 1;
  };
  s.record_address = record_.address();
  ASSERT_TRUE(BeginRecordRead(s, got.data()));
  UnlockRegion(s, kRecordTable, s.record_address, 4);
  EXPECT_EQ(delivered[0], 100);
  EXPECT_EQ(delivered[1], 211);
  EXPECT_EQ(delivered[2], 4 * 211 - 311);  // the whole last block, no more
  EXPECT_EQ(std::memcmp(got.data() + 211, written.data(), written.size()), 0);
  EXPECT_EQ(s.stream.second_block_slot, I32At(File("RECORDS.DAT"), 4));
  FreeOpBuffers(s);
}

TEST_F(StoreTest, FreedBlocksAreReusedLastInFirstOut) {
  Open();
  DbState& s = *db_.state;
  int32_t a = -1, b = -1, block_a = -1, block_b = -1;
  ASSERT_TRUE(AllocBlock(s, kRecordTable, &a, true, &block_a));
  ASSERT_TRUE(AllocBlock(s, kRecordTable, &b, true, &block_b));
  EXPECT_EQ(a, 1024);
  EXPECT_EQ(b, 1028);
  EXPECT_EQ(block_b, 219);
  ASSERT_TRUE(FreeBlock(s, kRecordTable, a));
  ASSERT_TRUE(FreeBlock(s, kRecordTable, b));
  ExpectHeader(File("RECORDS.FAT"), 1032, 438, -1, 1028, 2, 0);
  auto rdat = File("RECORDS.DAT");
  EXPECT_EQ(I32At(rdat, 219), -1028);
  EXPECT_EQ(I32At(rdat, 219 + 4), 1024);  // next on the free-block list
  int32_t c = -1, block_c = -1, d = -1, block_d = -1;
  ASSERT_TRUE(AllocBlock(s, kRecordTable, &c, true, &block_c));
  ASSERT_TRUE(AllocBlock(s, kRecordTable, &d, true, &block_d));
  EXPECT_EQ(c, 1028);
  EXPECT_EQ(block_c, 219);
  EXPECT_EQ(d, 1024);
  EXPECT_EQ(block_d, 0);
  ExpectHeader(File("RECORDS.FAT"), 1032, 438, -1, -1, 0, 2);
  UnlockRegion(s, kRecordTable, c, 4);
  UnlockRegion(s, kRecordTable, d, 4);
}

TEST_F(StoreTest, FreeChainPutsARecordsBlocksOnTheListInChainOrder) {
  Open();
  ASSERT_EQ(Insert(1, 1, "A.ZIP"), 1);
  ASSERT_EQ(Insert(1, 2, "B.ZIP", 300), 1);  // 511 bytes: slots 1028, 1032, 1036
  DbState& s = *db_.state;
  ASSERT_TRUE(FreeChain(s, kRecordTable, 1028));
  ExpectHeader(File("RECORDS.FAT"), 1040, 4 * 219, -1, 1028, 3, 1);
  auto rdat = File("RECORDS.DAT");
  EXPECT_EQ(I32At(rdat, 219), -1028);
  EXPECT_EQ(I32At(rdat, 219 + 4), 1032);
  EXPECT_EQ(I32At(rdat, 438), -1032);
  EXPECT_EQ(I32At(rdat, 438 + 4), 1036);
  EXPECT_EQ(I32At(rdat, 657), -1036);
  EXPECT_EQ(I32At(rdat, 657 + 4), -1);  // the list's end: it was empty
  // The next record reuses them in that order, then grows the table.
  ASSERT_EQ(Insert(1, 3, "C.ZIP", 500), 1);  // four blocks
  EXPECT_EQ(record_.address(), 1028);
  ExpectHeader(File("RECORDS.FAT"), 1044, 5 * 219, -1, -1, 0, 2);
  rdat = File("RECORDS.DAT");
  const auto rfat = File("RECORDS.FAT");
  const int32_t chain[] = {1028, 1032, 1036, 1040};
  for (int i = 0; i < 4; ++i) {
    const size_t block = static_cast<size_t>(I32At(rfat, static_cast<size_t>(chain[i])));
    EXPECT_EQ(I32At(rdat, block), chain[i]);
    EXPECT_EQ(I32At(rdat, block + 4), i < 3 ? chain[i + 1] : -1028);
  }
  // (The indexes still name the freed record: no check of the whole here.)
}

TEST_F(StoreTest, AFailedInsertGivesItsSlotBack) {
  Open();
  ASSERT_EQ(Insert(1, 1, "A.ZIP"), 1);
  const auto rfat_before = File("RECORDS.FAT");
  ASSERT_EQ(Insert(1, 1, "OTHER.ZIP"), 0);  // same area and sequence: unique clash
  EXPECT_EQ(db_.error, kDbDuplicate);
  EXPECT_EQ(DbRecordCount(db_), 1);
  ExpectHeader(File("RECORDS.FAT"), 1032, 438, -1, 1028, 1, 1);
  ASSERT_EQ(Insert(1, 2, "B.ZIP"), 1);
  EXPECT_EQ(record_.address(), 1028);
  EXPECT_EQ(File("RECORDS.FAT"), [&] {
    auto t = rfat_before;  // as if the failed insert had never been
    PutI32(t.data(), 1032);
    PutI32(t.data() + 4, 438);
    PutI32(t.data() + 20, 2);
    t.resize(1032);
    PutI32(t.data() + 1028, 219);
    return t;
  }());
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
}

TEST_F(StoreTest, WritesStopShortOfTwoGigabytes) {
  Open();
  DbClose(db_);
  auto rfat = File("RECORDS.FAT");
  PutI32(rfat.data() + 4, 0x7FFFFFFF - 100);  // data end near the limit
  WriteBytes(dir_ / "RECORDS.FAT", rfat);
  WriteBytes(dir_ / "RECORDS.DAT", {1});  // not empty: no reinitialisation
  Open();
  EXPECT_EQ(Insert(1, 1, "A.ZIP"), 0);
  EXPECT_EQ(db_.error, kDbWriteError + kRecordData);
  EXPECT_EQ(File("RECORDS.FAT"), rfat);  // nothing written
  EXPECT_EQ(FileSize(dir_ / "RECORDS.DAT"), 1);
}

// Locks that another process holds, as the platform reports them.
TEST_F(StoreTest, LockTriesWaitOutAShortLockAndGiveUpOnALongOne) {
  FaultPlatform& fp = fp_;
  Open(fp);
  // Five failed tries on the record table's header: the insert waits.
  fp.FailCall(FaultOp::kLockRegion, 1, EACCES, 5, "RECORDS.FAT");
  EXPECT_EQ(Insert(1, 1, "A.ZIP"), 1) << db_.error;
  // 201 failed tries: 0x702, and nothing changed. Meanwhile the waiting
  // byte of INDEXES.FAT is held (taken once).
  const auto rfat = File("RECORDS.FAT");
  const int before = fp.calls(FaultOp::kLockRegion);
  fp.FailCall(FaultOp::kLockRegion, 1, EACCES, kLockTries, "RECORDS.FAT");
  EXPECT_EQ(Insert(1, 2, "B.ZIP"), 0);
  EXPECT_EQ(db_.error, kDbLocked + kRecordTable);
  EXPECT_EQ(fp.calls(FaultOp::kLockRegion) - before, kLockTries + 1);
  EXPECT_EQ(File("RECORDS.FAT"), rfat);
  // Any other lock error ends the tries at once.
  const int now = fp.calls(FaultOp::kLockRegion);
  fp.FailCall(FaultOp::kLockRegion, 1, EBADF, 1);
  EXPECT_EQ(Insert(1, 2, "B.ZIP"), 0);
  EXPECT_EQ(fp.calls(FaultOp::kLockRegion) - now, 1);
  EXPECT_EQ(DbRecordCount(db_), 1);
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
}

TEST_F(StoreTest, AFailedIndexReadLeavesTheDatabaseAsItWas) {
  FaultPlatform& fp = fp_;
  Open(fp);
  ASSERT_EQ(Insert(1, 1, "A.ZIP"), 1);
  const auto ifat = File("INDEXES.FAT"), idat = File("INDEXES.DAT");
  // The first root page of the next insert cannot be read.
  fp.FailCall(FaultOp::kReadAt, 1, EIO, 1, "INDEXES.DAT");
  EXPECT_EQ(Insert(1, 2, "B.ZIP"), 0);
  EXPECT_EQ(db_.error, kDbReadError + kIndexData);
  EXPECT_EQ(File("INDEXES.FAT"), ifat);
  EXPECT_EQ(File("INDEXES.DAT"), idat);
  EXPECT_EQ(DbRecordCount(db_), 1);
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
}

TEST_F(StoreTest, AFailedPageWriteIsReportedAsDamage) {
  FaultPlatform& fp = fp_;
  Open(fp);
  ASSERT_EQ(Insert(1, 1, "A.ZIP"), 1);
  fp.FailCall(FaultOp::kWriteAt, 1, ENOSPC, 1, "INDEXES.DAT");
  EXPECT_EQ(Insert(1, 2, "B.ZIP"), 0);
  EXPECT_EQ(db_.error, kDbDamaged);
  fp.FailCall(FaultOp::kWriteAt, 1, ENOSPC, 1, "RECORDS.DAT");
  EXPECT_EQ(Insert(1, 3, "C.ZIP"), 0);
  EXPECT_EQ(db_.error, kDbDamaged);
}

}  // namespace
}  // namespace volken::test
