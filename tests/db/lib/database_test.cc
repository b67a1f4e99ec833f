// The entry points around insertion: the control block's life, the calls
// that are valid only in some states, the callbacks, and the verifier that
// the other tests rely on.
#include "db/lib/database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "db/lib/db_state.h"
#include "db/lib/index_store.h"
#include "db/lib/record_store.h"
#include "db_test_util.h"
#include "file_record_layout.h"
#include "ra/le_bytes.h"

namespace volken::test {
namespace {

// Runs the calls around insertion against a real database in a fresh temporary directory: closing,
// reopening, callback use, key calls and the two consistency checks. SetUp opens the database, so
// a test body starts with an open and empty one, and Insert fills the shared record and
// description before handing them to DbInsert. Calls report through their return value and
// db_.error, and the tests check both. The damage tests follow a fixed order: insert, close,
// snapshot the four files, write back a changed copy, open again and check. Closing comes before
// touching the files, so that the library does not hold them open while they are replaced.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpFileRecordDb(db_, dir_.path(), &description_);
    ASSERT_EQ(DbOpen(db_), 1);
  }
  // Returns what DbInsert returns: 1 when the record is stored, 0 when it is refused. The record
  // keeps its other bytes from the previous call, including the address the library wrote into it.
  int Insert(int32_t area, int32_t seq, const std::string& name, const std::string& desc = "") {
    record_.set_area(area);
    record_.set_sequence(seq);
    record_.set_name(name);
    // The write callback passes on just a pointer to the description bytes, so their length has to
    // stand in the record and match description_.
    record_.set_desc_length(static_cast<uint32_t>(desc.size()));
    description_.assign(desc.begin(), desc.end());
    db_.record = record_.bytes.data();
    return DbInsert(db_);
  }

  // Declared first and therefore destroyed last: the directory is removed after the control block
  // is gone.
  DbTempDir dir_;
  DbControl db_;
  std::vector<uint8_t> description_;
  FileRecord record_;
};

TEST_F(DatabaseTest, EveryEntryPointFailsWith0xE00AfterDbClose) {
  ASSERT_EQ(Insert(1, 1, "A.ZIP"), 1);
  DbClose(db_);
  EXPECT_EQ(db_.state, nullptr);
  // The first close succeeds and leaves no error; the second one, at the end of the table below,
  // must report kDbNotOpen.
  EXPECT_EQ(db_.error, 0);
  // Record and keys get valid pointers, so that the closed state is what makes the calls fail and
  // not a missing argument.
  db_.record = record_.bytes.data();
  uint8_t key[32] = {};
  db_.key = key;
  db_.second_key = key;
  struct Call {
    const char* name;
    std::function<int()> run;
    // The failure value differs by call: -1 where 0 would be a valid count, otherwise 0. The void
    // calls return a fixed 0 here, so for them the error code is the real check.
    int want;
  };
  const Call calls[] = {
      {"DbInsert", [&] { return DbInsert(db_); }, 0},
      {"DbReadBytes", [&] { return DbReadBytes(db_); }, -1},
      {"DbWriteBytes", [&] { return DbWriteBytes(db_); }, -1},
      {"DbLockRecord", [&] { return DbLockRecord(db_); }, 0},
      {"DbUnlockRecord", [&] { return DbUnlockRecord(db_); }, 0},
      {"DbRecordCount", [&] { return DbRecordCount(db_); }, -1},
      {"DbMakeKey", [&] { return DbMakeKey(db_) == nullptr ? 0 : 1; }, 0},
      {"DbCompareKeys", [&] { return DbCompareKeys(db_); }, 0},
      {"DbKeyLength", [&] { return DbKeyLength(db_); }, 0},
      {"DbFieldWidth", [&] { return DbFieldWidth(db_); }, 0},
      {"DbCloseFiles", [&] { return DbCloseFiles(db_); }, 0},
      {"DbReopen", [&] { return DbReopen(db_); }, 0},
      {"DbSetKey",
       [&] {
         DbSetKey(db_);
         return 0;
       },
       0},
      {"DbFreeKey",
       [&] {
         DbFreeKey(db_);
         return 0;
       },
       0},
      {"DbClose",
       [&] {
         DbClose(db_);
         return 0;
       },
       0},
  };
  for (const Call& c : calls) {
    // Cleared before each call, or the code left by the previous one would let a call pass that
    // sets no error.
    db_.error = 0;
    EXPECT_EQ(c.run(), c.want) << c.name;
    EXPECT_EQ(db_.error, kDbNotOpen) << c.name;
    EXPECT_EQ(DbError(db_), kDbNotOpen) << c.name;
  }
  // The path can still be read after the close, with the separator that the setup appended.
  EXPECT_EQ(DbPath(db_), dir_.path() + "/");
}

TEST_F(DatabaseTest, RecordBytesMoveOnlyInsideTheRecordCallbacks) {
  // A valid buffer and count leave the missing callback as the one reason for the failure.
  uint8_t buf[16] = {};
  db_.buffer = buf;
  db_.count = 16;
  EXPECT_EQ(DbWriteBytes(db_), -1);
  EXPECT_EQ(db_.error, kDbNotOpen);
  EXPECT_EQ(DbReadBytes(db_), -1);
  EXPECT_EQ(db_.result, -1);
  // The database is still usable.
  EXPECT_EQ(Insert(1, 1, "A.ZIP"), 1);
}

TEST_F(DatabaseTest, FilesCloseAndReopenInsideTheOpenTime) {
  ASSERT_EQ(Insert(1, 1, "A.ZIP", "first"), 1);
  // Unlike DbClose this keeps the state, so DbReopen can bring the same control block back without
  // a new DbOpen.
  EXPECT_EQ(DbCloseFiles(db_), 1);
  EXPECT_EQ(Insert(1, 2, "B.ZIP"), 0);
  EXPECT_EQ(db_.error, kDbNotOpen);
  EXPECT_EQ(DbReopen(db_), 1);
  EXPECT_EQ(DbRecordCount(db_), 1);
  // The same area and sequence were refused while the files were closed. Success now shows that
  // the refused insert left no key behind, which would have clashed in the unique index.
  EXPECT_EQ(Insert(1, 2, "B.ZIP"), 1);
  EXPECT_EQ(DbRecordCount(db_), 2);
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
}

TEST_F(DatabaseTest, AFailingWriteCallbackAfterTheKeysIsDamage) {
  // The library looks up the callback when it inserts, so replacing it after DbOpen takes effect.
  // A result of 0 reports failure; the keys are already in the trees by then, hence damage and not
  // a plain refusal.
  db_.write_record = [](DbControl& c) { c.result = 0; };
  EXPECT_EQ(Insert(1, 1, "A.ZIP"), 0);
  EXPECT_EQ(db_.error, kDbDamaged);
}

TEST_F(DatabaseTest, TheRecordIsStoredAsTheCallbackHandsItOver) {
  ASSERT_EQ(Insert(7, 3, "LONG.ZIP", std::string(300, 'x') + "end"), 1);
  auto rdat = ReadBytes(dir_ / "RECORDS.DAT");
  // A block of 219 bytes has 8 bytes of header and 211 of data. The record takes 211 and the
  // description 303, together 514 = 211 + 211 + 92, so three blocks.
  ASSERT_EQ(rdat.size(), 3u * 219u);
  // The address field the library filled in, then the caller's bytes.
  EXPECT_EQ(I32At(rdat, 8), 1024);
  EXPECT_EQ(I32At(rdat, 8 + 4), 7);
  // Insert never sets the address in record_, so equality over the whole record also shows that
  // the library wrote 1024 into the caller's buffer.
  EXPECT_EQ(std::memcmp(rdat.data() + 8, record_.bytes.data(), kFileRecordSize), 0);
  // The second block is filled with 211 of the 300 letters; the other 89 and "end" make up the 92
  // bytes of the third.
  EXPECT_EQ(std::string(rdat.begin() + 219 + 8, rdat.begin() + 219 + 219), std::string(211, 'x'));
  EXPECT_EQ(std::string(rdat.begin() + 438 + 8, rdat.begin() + 438 + 8 + 92),
            std::string(89, 'x') + "end");
  EXPECT_EQ(Problems(db_, kFileRecordSize), "");
}

TEST_F(DatabaseTest, LibraryCallbacksAreFilledAtOpen) {
  // count is the input of several callbacks: a size in bytes here, a text length for the
  // comparison and a percentage for the progress display.
  db_.count = 100;
  db_.allocate_buffer(db_);
  ASSERT_NE(db_.buffer, nullptr);
  std::memset(db_.buffer, 0xAB, 100);
  db_.release_buffer(db_);
  EXPECT_EQ(db_.buffer, nullptr);

  const uint8_t a[] = "readme.txt";
  const uint8_t b[] = "README.TXT";
  db_.key = const_cast<uint8_t*>(a);
  db_.second_key = const_cast<uint8_t*>(b);
  db_.count = 10;
  db_.text_compare(db_);
  EXPECT_EQ(db_.result, 0);

  testing::internal::CaptureStdout();
  db_.count = 5;
  db_.progress(db_);
  db_.count = 100;
  db_.progress(db_);
  // The carriage return makes each figure overwrite the last on a terminal, and 5 is padded to two
  // digits.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r05%\r100%");
}

TEST_F(DatabaseTest, ACallersTextCompareIsUsedForTextKeys) {
  int calls = 0;
  db_.text_compare = [&calls](DbControl& c) {
    ++calls;
    // Keeps the library's own ordering, so the trees stay sorted while the calls are counted.
    c.result = CompareText(c.key, c.second_key, c.count);
  };
  ASSERT_EQ(Insert(1, 1, "A.ZIP"), 1);
  // The second insert is what forces a comparison, as the name trees hold no other key before
  // "A.ZIP" is in.
  ASSERT_EQ(Insert(1, 2, "B.ZIP"), 1);
  EXPECT_GT(calls, 0);
}

TEST_F(DatabaseTest, KeyCallsCheckTheirIndexNumber) {
  db_.record = record_.bytes.data();
  // The file record has indexes 0 to 3, so 4 is the first number past the end.
  db_.index = 4;
  EXPECT_EQ(DbMakeKey(db_), nullptr);
  EXPECT_EQ(db_.error, kDbBadIndexes);
  db_.index = -1;
  EXPECT_EQ(DbKeyLength(db_), 0);
  EXPECT_EQ(db_.error, kDbBadIndexes);
  db_.index = 0;
  record_.set_area(5);
  record_.set_sequence(9);
  uint8_t* key = DbMakeKey(db_);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(GetI32(key), 5);
  EXPECT_EQ(GetI32(key + 4), 9);
  EXPECT_EQ(key[8], 0);  // key length + 1 bytes
  DbFreeKey(db_);
}

// The verifier must see what it is there to see: each damage is named by
// the problem it is there to find.
TEST_F(DatabaseTest, TheVerifierFindsDamage) {
  // 400 keys exceed the 340 that fit a leaf of index 0, so it has a second leaf to damage. The
  // remainder by 37 repeats names, which gives index 2 its duplicates.
  for (int seq = 1; seq <= 400; ++seq) ASSERT_EQ(Insert(1, seq, "F" + std::to_string(seq % 37)), 1);
  ASSERT_EQ(Problems(db_, kFileRecordSize), "");
  DbClose(db_);
  const DbFiles clean = ReadDbFiles(dir_.path());
  const std::vector<uint8_t>& ifat = clean.bytes[0];
  // The first leaf of index i (entry size e): down child 0 from the root.
  auto first_leaf = [&](int i) {
    // Roots sit in fixed slots from 512 on, four bytes apart: index 2 starts at 520. A slot holds
    // the page's offset in INDEXES.DAT.
    int32_t slot = 512 + 4 * i;
    // The count at offset 12 is positive in an internal page and negative in a leaf, so the walk
    // ends at the first leaf.
    while (I16At(clean.bytes[1], static_cast<size_t>(I32At(ifat, slot)) + 12) > 0) {
      slot = I32At(clean.bytes[1], static_cast<size_t>(I32At(ifat, slot)) + 14);
    }
    return slot;
  };
  const int32_t leaf0 = first_leaf(0);
  const size_t b0 = static_cast<size_t>(I32At(ifat, leaf0));
  // Leaf links name slots, not offsets, so the neighbour goes through INDEXES.FAT once more.
  const int32_t next0 = I32At(clean.bytes[1], b0 + 4);
  const size_t bn = static_cast<size_t>(I32At(ifat, next0));
  const int n0 = -I16At(clean.bytes[1], b0 + 12);
  const int32_t leaf2 = first_leaf(2);
  const size_t b2 = static_cast<size_t>(I32At(ifat, leaf2));
  auto copy = [](std::vector<uint8_t>& v, size_t from, size_t to, size_t n) {
    std::memmove(v.data() + to, v.data() + from, n);
  };
  struct Damage {
    const char* what;
    std::string expected;  // a problem the check must list
    std::function<void(DbFiles&)> apply;
  };
  const std::string n0s = std::to_string(next0);
  // Offsets come from the page layout: 14 header bytes, then entries of a 4-byte address and the
  // key, so key 0 of index 0 starts at 18 and its sequence at 22. Writing 100000 there turns (1,
  // 1) into (1, 100000), which is above key 1, (1, 2).
  const Damage damages[] = {
      {"leaf link", "links", [&](DbFiles& f) { PutI32(f.bytes[1].data() + b0 + 4, -1); }},
      {"key order", "index 0: page " + std::to_string(leaf0) + ": keys 0 and 1 out of order",
       [&](DbFiles& f) { PutI32(f.bytes[1].data() + b0 + 18 + 4, 100000); }},
      // Equal neighbours: a unique index holds no two equal keys, and one
      // with duplicates no key twice (its address makes each distinct).
      {"equal keys in a unique index",
       "index 0: page " + std::to_string(leaf0) + ": keys 0 and 1 out of order",
       [&](DbFiles& f) { copy(f.bytes[1], b0 + 18, b0 + 18 + 12, 8); }},
      {"equal keys in an index with duplicates",
       "index 2: page " + std::to_string(leaf2) + ": keys 4 and 5 out of order",
       [&](DbFiles& f) { copy(f.bytes[1], b2 + 14 + 4 * 20, b2 + 14 + 5 * 20, 20); }},
      {"equal keys across two leaves", "index 0: leaf " + n0s + " does not follow its predecessor",
       [&](DbFiles& f) {
         // Copies the last key of the first leaf over the first key of the next. Both leaves stay
         // ordered in themselves, so just the comparison across the link can notice it.
         copy(f.bytes[1], b0 + 18 + static_cast<size_t>(n0 - 1) * 12, bn + 18, 8);
       }},
      {"record count", "record count 399, chains 400",
       [](DbFiles& f) { PutI32(f.bytes[2].data() + 20, 399); }},
      {"page count", "index page count 7", [](DbFiles& f) { PutI32(f.bytes[0].data() + 20, 7); }},
      {"free-block count", "free-block count 1, list holds 0",
       [](DbFiles& f) { PutI32(f.bytes[2].data() + 16, 1); }},
  };
  static const char* const kNames[4] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};
  for (const Damage& d : damages) {
    // Starting from the clean copy and writing all four files keeps one damage from leaking into
    // the next case.
    DbFiles f = clean;
    d.apply(f);
    for (int i = 0; i < 4; ++i) WriteBytes(dir_ / kNames[i], f.bytes[i]);
    ASSERT_EQ(DbOpen(db_), 1);
    for (size_t size : {size_t{0}, kFileRecordSize}) {
      const std::string problems = Problems(db_, size);
      // Searches instead of comparing whole texts, because one damage may cause further problems
      // to be listed.
      EXPECT_NE(problems.find(d.expected), std::string::npos)
          << d.what << " (record size " << size << "):\n"
          << problems;
    }
    DbClose(db_);
  }
}

// The quick check reads the headers and the roots only, and names the first
// thing wrong.
TEST_F(DatabaseTest, TheQuickCheckFindsDamageAtTheHeadersAndRoots) {
  // Starts non-empty, so the empty text afterwards shows that a successful check clears it.
  std::string problem = "x";
  EXPECT_EQ(DbQuickCheck(db_, &problem), 1);
  EXPECT_EQ(problem, "");
  for (int seq = 1; seq <= 400; ++seq) ASSERT_EQ(Insert(1, seq, "F" + std::to_string(seq)), 1);
  EXPECT_EQ(DbQuickCheck(db_, &problem), 1) << problem;
  DbClose(db_);
  const DbFiles clean = ReadDbFiles(dir_.path());
  struct Damage {
    const char* what;
    std::string expected;
    std::function<void(DbFiles&)> apply;
  };
  // Offset of index 0's root page in INDEXES.DAT. With 400 keys that root is internal, so its
  // offset 14 holds a child slot that can be damaged.
  const int32_t root0 = I32At(clean.bytes[0], 512);
  const Damage damages[] = {
      {"table end", "INDEXES.FAT: bad table end 999999",
       [](DbFiles& f) { PutI32(f.bytes[0].data(), 999999); }},
      {"record table cut", "RECORDS.FAT: table shorter than 1024 bytes",
       [](DbFiles& f) { f.bytes[2].resize(100); }},
      {"free-block head", "RECORDS.FAT: bad free-list head 12",
       [](DbFiles& f) { PutI32(f.bytes[2].data() + 12, 12); }},
      {"a zero block appended",
       "RECORDS.FAT: block " + std::to_string(clean.bytes[3].size()) + " lies beyond the data end",
       [](DbFiles& f) { f.bytes[3].resize(f.bytes[3].size() + 219, 0); }},
      {"root block", "INDEXES.FAT: root of index 1 holds bad block offset 5",
       [](DbFiles& f) { PutI32(f.bytes[0].data() + 516, 5); }},
      {"root page's slot", "INDEXES.FAT: root of index 0 names slot 1",
       [root0](DbFiles& f) { PutI32(f.bytes[1].data() + root0, 1); }},
      {"child beyond the table", "INDEXES.FAT: root of index 0: page slot 2104 has no block",
       [root0](DbFiles& f) { PutI32(f.bytes[1].data() + root0 + 14, 2104); }},
  };
  static const char* const kNames[4] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};
  for (const Damage& d : damages) {
    DbFiles f = clean;
    d.apply(f);
    for (int i = 0; i < 4; ++i) WriteBytes(dir_ / kNames[i], f.bytes[i]);
    // Opened read-only, and still successfully: reporting the damage is left to the check.
    ASSERT_EQ(DbOpenReadOnly(db_, RealPlatform()), 1) << d.what;
    EXPECT_EQ(DbQuickCheck(db_, &problem), 0) << d.what;
    EXPECT_EQ(db_.error, kDbDamaged) << d.what;
    EXPECT_EQ(problem, d.expected) << d.what;
    DbClose(db_);
    // Compared with the damaged copy, not the clean one: neither the check nor the close may
    // repair or alter a byte.
    EXPECT_EQ(DifferingFiles(ReadDbFiles(dir_.path()), f), "") << d.what << ": nothing written";
  }
}

}  // namespace
}  // namespace volken::test
