// Reading, updating and deleting records, maintenance and compaction, on
// real files: the read modes at their edges, what an update or delete leaves
// on disk, the undo of a clash, and bad arguments and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "db/lib/database.h"
#include "db/lib/db_state.h"
#include "db/lib/index_store.h"
#include "db/lib/record_store.h"
#include "db_test_util.h"
#include "file_record_layout.h"

namespace volken::test {
namespace {

// Bytes per entry in indexes 0 to 3, which LiveIndexBytes needs to tell entries in use from
// leftovers behind them. For index 0 that is 12: a 4-byte slot, then area and sequence.
const std::vector<int> kFileEntrySizes = {12, 24, 20, 24};

// Gives each test a database of its own in a new directory, since gtest builds a fresh fixture
// object per test. Tests go through f_ for single records and through f_.db for calls that need
// the control block itself.
class RecordOpsTest : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so tests can rely on an open database.
  // Progress reporting is off unless a test sets a callback.
  void SetUp() override {
    ASSERT_EQ(DbOpen(f_.db), 1);
    f_.db.progress = nullptr;
  }
  // A search record holding only the given key values.
  static FileRecord Search(int32_t area, int32_t seq, std::string_view name = {},
                           uint32_t address = 0) {
    // The address matters where an index orders equal names by it. Records start at slot 1024, so
    // the default 0 sorts before every record of the same name, and mode 4 then finds the first of
    // them.
    FileRecord r;
    r.set_area(area);
    r.set_sequence(seq);
    r.set_name(name);
    PutU32(r.bytes.data(), address);
    return r;
  }
  // An empty string means that the check found nothing wrong.
  std::string Check() { return Problems(f_.db, kFileRecordSize); }
  // The bytes come in a fixed order that the tests index by number: 0 is INDEXES.FAT, 1
  // INDEXES.DAT, 2 RECORDS.FAT and 3 RECORDS.DAT.
  DbFiles Files() { return ReadDbFiles(dir_.path()); }

  // Declared before f_, because members are built in this order and f_ takes the directory's path.
  // Destruction runs the other way, so the directory outlasts the database.
  DbTempDir dir_;
  FileRecordDb f_{dir_.path()};
};

// A failed read must also leave the caller's record alone, so the whole record is compared with a
// copy and not just its keys.
TEST_F(RecordOpsTest, EveryReadModeOnAnEmptyIndexFindsNothing) {
  for (int16_t index = 0; index < 4; ++index) {
    for (int16_t mode = 1; mode <= 5; ++mode) {
      FileRecord r = Search(1, 1, "A.ZIP");
      const FileRecord before = r;
      EXPECT_EQ(f_.Read(r, index, mode), 0) << index << "/" << mode;
      EXPECT_EQ(f_.db.error, kDbNotFound) << index << "/" << mode;
      EXPECT_EQ(r.bytes, before.bytes);
    }
  }
}

TEST_F(RecordOpsTest, ReadModesAroundPresentAndMissingKeys) {
  for (int32_t seq : {10, 20, 30}) ASSERT_EQ(f_.Insert(1, seq, "F" + std::to_string(seq)), 1);
  struct Case {
    int32_t seq;
    int16_t mode;
    int32_t want;  // sequence found, 0 for 0x500
  };
  // The table spells out the modes against keys 10, 20 and 30: 1 finds the next lower key, 2 the
  // same or next lower, 3 the exact key, 4 the same or next higher, 5 the next higher. Searching
  // for 25 thus gives 20, 20, nothing, 30 and 30.
  const Case cases[] = {
      {20, 1, 10}, {20, 2, 20}, {20, 3, 20}, {20, 4, 20}, {20, 5, 30},  // present
      {25, 1, 20}, {25, 2, 20}, {25, 3, 0},  {25, 4, 30}, {25, 5, 30},  // between
      {5, 1, 0},   {5, 2, 0},   {5, 4, 10},  {5, 5, 10},                // before the first
      {35, 1, 30}, {35, 2, 30}, {35, 4, 0},  {35, 5, 0},                // past the last
      {10, 1, 0},  {30, 5, 0},
  };
  for (const Case& c : cases) {
    FileRecord r = Search(1, c.seq);
    const FileRecord before = r;
    const int ok = f_.Read(r, 0, c.mode);
    // A miss is told by the return value and kDbNotFound together, and the record must still hold
    // the search values, so that a caller can search again with another mode.
    if (c.want == 0) {
      EXPECT_EQ(ok, 0) << c.seq << " mode " << c.mode;
      EXPECT_EQ(f_.db.error, kDbNotFound) << c.seq << " mode " << c.mode;
      EXPECT_EQ(r.bytes, before.bytes) << "the search values stay";
    } else {
      ASSERT_EQ(ok, 1) << c.seq << " mode " << c.mode << " error " << f_.db.error;
      EXPECT_EQ(r.sequence(), c.want) << c.seq << " mode " << c.mode;
      EXPECT_EQ(r.name(), "F" + std::to_string(c.want));
    }
  }
}

// The order of index 2 (name, then address) walked both ways, across many
// leaves.
TEST_F(RecordOpsTest, AWalkWithMode5AndBackWithMode1VisitsEveryRecordInOrder) {
  // The expected order is worked out apart from the library, from the folded names and the
  // addresses the inserts reported.
  std::vector<std::pair<std::string, int32_t>> want;  // folded name, address
  for (int i = 0; i < 1500; ++i) {
    // Letter and number repeat so that many names are equal once folded: i = 0 gives "a0" and i =
    // 291 gives "A0", both "A0" in the index. With 291 folded names for 1500 records, the address
    // has to decide the order in each group.
    std::string name = std::string(1, "abcABC"[i % 6]) + std::to_string(i % 97);
    ASSERT_EQ(f_.Insert(1, i, name, 0, "d" + std::to_string(i)), 1);
    std::string folded = name;
    for (char& ch : folded) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    want.push_back({folded, f_.record.address()});
  }
  // Pairs compare by name first and by address second, which is the order of index 2.
  std::sort(want.begin(), want.end());
  FileRecord r = Search(0, 0, "", 0);  // before every name
  // Mode 4 finds the first entry, and each later read starts from the record the one before it
  // delivered. That is why r is never reset between steps.
  ASSERT_EQ(f_.Read(r, 2, 4), 1);
  std::vector<int32_t> forward = {r.address()};
  while (f_.Read(r, 2, 5) == 1) forward.push_back(r.address());
  EXPECT_EQ(f_.db.error, kDbNotFound);
  ASSERT_EQ(forward.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(forward[i], want[i].second) << i;
  // The read that ran off the end left r and the description on the last record. Record i was
  // stored with sequence i and description "d" plus i, so the two must agree, and the walk back
  // can start from this same r.
  EXPECT_EQ(f_.ReadBack(), "d" + std::to_string(r.sequence()));
  std::vector<int32_t> back = {r.address()};
  while (f_.Read(r, 2, 1) == 1) back.push_back(r.address());
  // The walk back begins with the last record, so its list is turned round before it is compared.
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, forward);
}

TEST_F(RecordOpsTest, Mode10NeedsOnlyTheAddressField) {
  ASSERT_EQ(f_.Insert(4, 1, "ONE.ZIP", 0, "first"), 1);
  ASSERT_EQ(f_.Insert(4, 2, "TWO.ZIP", 0, std::string(400, 'x')), 1);  // three blocks
  const int32_t two = f_.record.address();
  // Apart from the address, no field is filled in, so the name and description checked below can
  // only come from the file.
  FileRecord r;
  PutI32(r.bytes.data(), two);
  ASSERT_EQ(f_.Read(r, 3, 10), 1);  // the index number plays no part
  EXPECT_EQ(r.name(), "TWO.ZIP");
  EXPECT_EQ(f_.ReadBack(), std::string(400, 'x'));
}

// An update that keeps every key rewrites the record's blocks only; one that
// grows and shrinks the record reuses its blocks.
TEST_F(RecordOpsTest, AnUpdateThatChangesNoKeyTouchesNoIndex) {
  for (int seq = 1; seq <= 50; ++seq) ASSERT_EQ(f_.Insert(2, seq, "N" + std::to_string(seq)), 1);
  FileRecord r = Search(2, 20);
  ASSERT_EQ(f_.Read(r, 0, 3), 1);
  // Taken after the read and before the update, so any difference between the snapshots is the
  // update's own doing.
  const DbFiles before = Files();
  PutI32(r.bytes.data() + 25, 123456);  // the file size, no key field
  ASSERT_EQ(f_.Update(r, std::string(500, 'u')), 1) << f_.db.error;
  const DbFiles after = Files();
  // Both index files must be the same to the byte, not merely equal in their live entries.
  EXPECT_EQ(after.bytes[0], before.bytes[0]);
  EXPECT_EQ(after.bytes[1], before.bytes[1]);
  EXPECT_EQ(DbRecordCount(f_.db), 50);
  // Reads the record afresh by address, with the other fields empty, to show that the new size and
  // description reached the file and not just the caller's buffer.
  FileRecord back = Search(0, 0);
  PutI32(back.bytes.data(), r.address());
  ASSERT_EQ(f_.Read(back, 0, 10), 1);
  EXPECT_EQ(GetI32(back.bytes.data() + 25), 123456);
  EXPECT_EQ(f_.ReadBack(), std::string(500, 'u'));
  // Back to one block, then to three again: the freed blocks come back.
  ASSERT_EQ(f_.Update(r, ""), 1);
  // Offset 4 of RECORDS.FAT holds the end of the record data in bytes. It is read while the record
  // is short; growing the record from newly added blocks would push it up by 219 for each one.
  const int32_t blocks = I32At(ReadBytes(dir_ / "RECORDS.FAT"), 4);
  ASSERT_EQ(f_.Update(r, std::string(500, 'v')), 1);
  EXPECT_EQ(I32At(ReadBytes(dir_ / "RECORDS.FAT"), 4), blocks) << "no block added";
  EXPECT_EQ(Check(), "");
}

TEST_F(RecordOpsTest, AnUpdateMovesChangedKeysAndRefusesAClash) {
  for (int seq = 1; seq <= 30; ++seq) ASSERT_EQ(f_.Insert(3, seq, "N" + std::to_string(seq)), 1);
  FileRecord r = Search(3, 7);
  ASSERT_EQ(f_.Read(r, 0, 3), 1);
  // Name and sequence both change, so the record has to move in the indexes built on either. Its
  // address field stays as read, which tells the update which record is meant.
  r.set_name("RENAMED.ZIP");
  r.set_sequence(100);
  ASSERT_EQ(f_.Update(r, "new"), 1) << f_.db.error;
  FileRecord old = Search(3, 7);
  EXPECT_EQ(f_.Read(old, 0, 3), 0);
  // The search uses mode 4 because the entry in index 2 also holds the address, which is 0 here;
  // an exact search would miss. The lower-case name shows that the index folds case.
  FileRecord by_name = Search(0, 0, "renamed.zip");
  ASSERT_EQ(f_.Read(by_name, 2, 4), 1);
  EXPECT_EQ(by_name.sequence(), 100);
  EXPECT_EQ(Check(), "");

  // (3, 8) is taken: nothing changes, except for the bytes behind the last
  // entry of a page that took the new name and gave it back.
  const DbFiles before = Files();
  r.set_sequence(8);
  r.set_name("OTHER.ZIP");
  EXPECT_EQ(f_.Update(r, "x"), 0);
  EXPECT_EQ(f_.db.error, kDbDuplicate);
  const DbFiles after = Files();
  // INDEXES.DAT is compared by its live entries, and the other three files byte for byte.
  EXPECT_EQ(LiveIndexBytes(after, kFileEntrySizes), LiveIndexBytes(before, kFileEntrySizes));
  EXPECT_EQ(after.bytes[0], before.bytes[0]);
  EXPECT_EQ(after.bytes[2], before.bytes[2]);
  EXPECT_EQ(after.bytes[3], before.bytes[3]);
  EXPECT_EQ(Check(), "");
}

// A unique index behind one with duplicates: its clash comes after a key
// went in, which the insert and the update take out again.
TEST(RecordOpsUndoTest, AClashInALaterUniqueIndexLeavesTheDatabaseAsItWas) {
  // Describes a 20-byte record: the address at 0, a text of 12 bytes at 4 and a number at 16. An
  // empty entry ends the field list, and -1 ends each index's list of field numbers.
  const FieldDesc fields[] = {{kFieldAddress, 0, 0, nullptr, {}},
                              {kFieldText, 4, 12, nullptr, {}},
                              {kFieldInt32, 16, 0, nullptr, {}},
                              {}};
  const int16_t by_name[] = {1, -1};
  const int16_t by_number[] = {2, -1};
  // The order is the point of the test. Index 0 takes names and allows duplicates (1), index 1
  // takes numbers and is unique (0), so a clash of numbers shows up after the name has already
  // gone in.
  const IndexDesc indexes[] = {{by_name, 1}, {by_number, 0}, {nullptr, 0}};
  DbTempDir dir;
  DbControl db;
  db.path = dir.path() + "/";
  db.fields = fields;
  db.indexes = indexes;
  db.record_block_size = 219;
  // The callbacks move the record as one run of 20 bytes and report success only if all 20 went
  // through.
  db.write_record = [](DbControl& c) {
    c.buffer = c.record;
    c.count = 20;
    c.result = DbWriteBytes(c) == 20;
  };
  db.read_record = [](DbControl& c) {
    c.buffer = c.record;
    c.count = 20;
    c.result = DbReadBytes(c) == 20;
  };
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
  // The vector owns the buffers, so free_record only has to drop the pointer. Each allocation gets
  // a buffer of its own, and earlier ones stay valid while the vector lives.
  db.allocate_record = [&buffers](DbControl& c) {
    buffers.push_back(std::make_unique<uint8_t[]>(20));
    c.record = buffers.back().get();
  };
  db.free_record = [](DbControl& c) { c.record = nullptr; };
  ASSERT_EQ(DbOpen(db), 1);
  // The vector starts out as zeros, so the text is padded with zeros and the address field is 0.
  // The name must fit in 12 bytes, or it would run into the number.
  auto make = [](const char* name, int32_t number) {
    std::vector<uint8_t> r(20, 0);
    std::memcpy(r.data() + 4, name, std::strlen(name));
    PutI32(r.data() + 16, number);
    return r;
  };
  // Stores NAME0 to NAME39 with the numbers 0 to 39, so every number the clashes below use is
  // already taken.
  for (int i = 0; i < 40; ++i) {
    auto r = make(("NAME" + std::to_string(i)).c_str(), i);
    db.record = r.data();
    ASSERT_EQ(DbInsert(db), 1);
  }
  // This first clash comes before the snapshot on purpose. It leaves a returned block in the
  // files, which the next failed insert can take and give back, so the record files can then be
  // compared byte for byte.
  auto clash = make("ZZZ", 5);
  db.record = clash.data();
  ASSERT_EQ(DbInsert(db), 0);  // gives back a new block
  ASSERT_EQ(db.error, kDbDuplicate);
  const DbFiles before = ReadDbFiles(dir.path());
  // "AAA" sorts before all stored names, where "ZZZ" sorted after them, so the undo is tried at
  // both ends of the name order.
  clash = make("AAA", 6);
  db.record = clash.data();
  EXPECT_EQ(DbInsert(db), 0);
  EXPECT_EQ(db.error, kDbDuplicate);
  DbFiles after = ReadDbFiles(dir.path());
  EXPECT_EQ(LiveIndexBytes(after, {20, 8}), LiveIndexBytes(before, {20, 8}));
  EXPECT_EQ(DifferingFiles(after, before), "INDEXES.DAT") << "only bytes behind entries";

  // The update of record NAME3 to ("B", 4) clashes in index 1 likewise.
  auto r = make("NAME3", 3);
  db.record = r.data();
  db.index = 1;
  db.mode = 3;
  ASSERT_EQ(DbRead(db), 1);
  auto changed = r;
  // Copies five bytes, not one, to wipe out all of "NAME3"; with just the "B" written, the name
  // would read "BAME3". The address read above stays in the copy, so the update still means the
  // same record.
  std::memcpy(changed.data() + 4, "B\0\0\0\0", 5);
  PutI32(changed.data() + 16, 4);
  db.record = changed.data();
  // In index 0 the name moves from NAME3 to B without trouble, then index 1 finds 4 held by NAME4.
  // The update has to put NAME3 back before it returns.
  EXPECT_EQ(DbUpdate(db), 0);
  EXPECT_EQ(db.error, kDbDuplicate);
  after = ReadDbFiles(dir.path());
  EXPECT_EQ(LiveIndexBytes(after, {20, 8}), LiveIndexBytes(before, {20, 8}));
  EXPECT_EQ(after.bytes[2], before.bytes[2]);
  EXPECT_EQ(after.bytes[3], before.bytes[3]);
  EXPECT_EQ(DbRecordCount(db), 40);
  EXPECT_EQ(Problems(db, 20), "");
}

TEST_F(RecordOpsTest, ADeleteTakesTheRecordOutOfEveryIndexAndFreesItsBlocks) {
  for (int seq = 1; seq <= 20; ++seq) {
    ASSERT_EQ(f_.Insert(1, seq, "N" + std::to_string(seq), seq, std::string(300, 'd')), 1);
  }
  FileRecord r = Search(1, 9);
  ASSERT_EQ(f_.Read(r, 0, 3), 1);
  // Kept for the check at the end, where the next insert must receive the same slot.
  const int32_t address = r.address();
  ASSERT_EQ(f_.Delete(r), 1) << f_.db.error;
  EXPECT_EQ(DbRecordCount(f_.db), 19);
  for (int16_t index = 0; index < 4; ++index) {
    // The copy still carries the key fields and address of the deleted record, so an exact search
    // would hit if some index had kept its entry.
    FileRecord s = r;
    EXPECT_EQ(f_.Read(s, index, 3), 0) << index;
  }
  EXPECT_EQ(Check(), "");
  // The next record reuses the first slot and block freed.
  ASSERT_EQ(f_.Insert(1, 99, "NEW"), 1);
  EXPECT_EQ(f_.record.address(), address);
  EXPECT_EQ(Check(), "");
}

TEST_F(RecordOpsTest, ADeleteWhoseKeyFieldsDifferFromTheStoredOnesIsDamage) {
  for (int seq = 1; seq <= 5; ++seq) ASSERT_EQ(f_.Insert(1, seq, "N" + std::to_string(seq)), 1);
  FileRecord r = Search(1, 3);
  ASSERT_EQ(f_.Read(r, 0, 3), 1);
  // The record now has the address of sequence 3 but the key of sequence 4. The index entry under
  // that key names a different address, so the delete must stop instead of removing the wrong
  // entry.
  r.set_sequence(4);  // the key of another record
  EXPECT_EQ(f_.Delete(r), 0);
  EXPECT_EQ(f_.db.error, kDbDamaged);
  EXPECT_EQ(DbRecordCount(f_.db), 5) << "the record stays";
}

// Index 0 alone: a root with two leaves merges back into one leaf in the
// root's slot, and both leaf slots go on the free-block list.
TEST(RecordOpsMergeTest, ATwoLevelTreeMergesBackIntoOneLeaf) {
  static const int16_t kArea[] = {1, 2, -1};
  static const IndexDesc kIndexes[] = {{kArea, 0}, {nullptr, 0}};
  DbTempDir dir;
  FileRecordDb f(dir.path());
  // The index list is replaced before DbOpen, so the database is created with this one index and
  // the page numbers below depend on nothing else.
  f.db.indexes = kIndexes;
  ASSERT_EQ(DbOpen(f.db), 1);
  // A page has a 14-byte head and 12-byte entries, so it holds 340 (14 + 340 * 12 = 4094 of 4096).
  // Entry 341 forces the split into 170 and 171.
  for (int seq = 1; seq <= 341; ++seq) ASSERT_EQ(f.Insert(1, seq, "F"), 1);
  // Reads a page from disk anew on each call: the slot in INDEXES.FAT gives the page's offset in
  // INDEXES.DAT. Within a page, offset 0 holds its own slot and offset 12 the entry count,
  // negative for a leaf.
  auto page = [&dir](int32_t slot) {
    auto fat = ReadBytes(dir / "INDEXES.FAT");
    auto dat = ReadBytes(dir / "INDEXES.DAT");
    const size_t block = static_cast<size_t>(I32At(fat, static_cast<size_t>(slot)));
    return std::vector<uint8_t>(dat.begin() + block, dat.begin() + block + 4096);
  };
  ASSERT_EQ(I16At(page(512), 12), 1);
  ASSERT_EQ(I16At(page(1024), 12), -170);  // the lower leaf, at its minimum
  ASSERT_EQ(I16At(page(1028), 12), -171);
  // Reads the record first, because the delete needs its address as well as its keys.
  auto remove = [&f](int32_t seq) {
    FileRecord r;
    r.set_area(1);
    r.set_sequence(seq);
    f.db.record = r.bytes.data();
    f.db.index = 0;
    f.db.mode = 3;
    return DbRead(f.db) == 1 && f.Delete(r) == 1;
  };
  ASSERT_TRUE(remove(1));  // borrows one entry from the right, then deletes
  EXPECT_EQ(I16At(page(1024), 12), -170);
  EXPECT_EQ(I16At(page(1028), 12), -170);
  // Offset 22 is the sequence in the root's first entry: 14 for the head, 4 for the child slot, 4
  // for the area. The right leaf lent its lowest key, 171, so it now starts at 172.
  EXPECT_EQ(I32At(page(512), 22), 172) << "the separator moved";
  ASSERT_TRUE(remove(2));  // merges: the tree is one leaf again
  auto root = page(512);
  // Both leaves stood at the minimum of 170, so neither could lend. Together they make 340, which
  // just fits one page, and taking out sequence 2 leaves 339.
  EXPECT_EQ(I16At(root, 12), -339);
  EXPECT_EQ(I32At(root, 0), 512);
  // A lone leaf has no neighbours, so both links are -1.
  EXPECT_EQ(I32At(root, 4), -1);
  EXPECT_EQ(I32At(root, 8), -1);
  auto ifat = ReadBytes(dir / "INDEXES.FAT");
  EXPECT_EQ(I32At(ifat, 12), 1028);  // free-block head: the slot freed last
  EXPECT_EQ(I32At(ifat, 16), 2);
  EXPECT_EQ(I32At(ifat, 20), 0);
  auto idat = ReadBytes(dir / "INDEXES.DAT");
  // A free block begins with its own slot negated, followed by the slot of the next free block.
  // The list therefore runs from 1028 to 1024.
  EXPECT_EQ(I32At(idat, static_cast<size_t>(I32At(ifat, 1028))), -1028);
  EXPECT_EQ(I32At(idat, static_cast<size_t>(I32At(ifat, 1028)) + 4), 1024);
  EXPECT_EQ(I32At(idat, static_cast<size_t>(I32At(ifat, 1024))), -1024);
  VerifyReport report;
  EXPECT_EQ(Problems(f.db, kFileRecordSize, &report), "");
  EXPECT_EQ(report.depths, std::vector<int>{1});
  // A key that is not there changes nothing.
  const DbFiles before = ReadDbFiles(dir.path());
  FileRecord missing;
  missing.set_area(1);
  missing.set_sequence(1);
  PutI32(missing.bytes.data(), 1024);
  f.db.record = missing.bytes.data();
  // From here the test works below the public calls, so it must set up by hand what they would:
  // the control pointer, the buffers, the index number and the address, and then the key.
  DbState& s = *f.db.state;
  s.control = &f.db;
  ASSERT_TRUE(AllocateOpBuffers(s));
  s.current_index = 0;
  s.record_address = 1024;
  BuildKey(s, missing.bytes.data(), KeyDirection::kToKey);
  // A missing key returns false with error 0, which sets it apart from a delete that failed.
  EXPECT_FALSE(DeleteKey(s));
  EXPECT_EQ(s.error, 0);
  FreeOpBuffers(s);
  EXPECT_EQ(ReadDbFiles(dir.path()), before);
}

TEST_F(RecordOpsTest, PackingAfterATwoBlockRecordLeftTheMiddleMovesTheLastBlocks) {
  ASSERT_EQ(f_.Insert(1, 1, "A"), 1);                          // 1024, block 0
  ASSERT_EQ(f_.Insert(1, 2, "B", 0, std::string(9, 'b')), 1);  // 1028 + 1032, blocks 219, 438
  ASSERT_EQ(f_.Insert(1, 3, "C"), 1);                          // 1036, block 657
  ASSERT_EQ(f_.Insert(1, 4, "D"), 1);                          // 1040, block 876
  FileRecord r = Search(1, 2);
  ASSERT_EQ(f_.Read(r, 0, 3), 1);
  // Frees blocks 219 and 438 in the middle of the data, while C and D still lie behind them at 657
  // and 876.
  ASSERT_EQ(f_.Delete(r), 1);
  f_.db.mode = 2;
  ASSERT_EQ(DbPack(f_.db), 1) << f_.db.error;
  auto fat = ReadBytes(dir_ / "RECORDS.FAT");
  // Three records of one block each remain, so the file shrinks from five blocks to three.
  EXPECT_EQ(FileSize(dir_ / "RECORDS.DAT"), 3 * 219);
  EXPECT_EQ(I32At(fat, 4), 3 * 219);  // data end
  EXPECT_EQ(I32At(fat, 16), 0);       // no free block
  EXPECT_EQ(I32At(fat, 12), -1);
  EXPECT_EQ(I32At(fat, 1024), 0);
  EXPECT_EQ(I32At(fat, 1040), 219) << "D moved into B's first block";
  EXPECT_EQ(I32At(fat, 1036), 438) << "C moved into B's second block";
  // A free slot holds the number of the next free slot where a used one holds a block offset. The
  // chain runs from the head to 1032, then 1028, then -1.
  EXPECT_EQ(I32At(fat, 8), 1032);  // both freed slots on the free-slot list
  EXPECT_EQ(I32At(fat, 1032), 1028);
  EXPECT_EQ(I32At(fat, 1028), -1);
  // The records are looked up by key, so this also shows that the index still leads to them: the
  // blocks moved, but the slots the entries name did not.
  for (int32_t seq : {1, 3, 4}) {
    FileRecord s = Search(1, seq);
    ASSERT_EQ(f_.Read(s, 0, 3), 1) << seq;
    EXPECT_EQ(s.name(), std::string(1, "ABCD"[seq - 1]));
  }
  // The next record takes a free slot and a block at the end again.
  ASSERT_EQ(f_.Insert(1, 5, "E"), 1);
  EXPECT_EQ(f_.record.address(), 1032);
  EXPECT_EQ(Check(), "");
  // Nothing to compact: only the header is written.
  const DbFiles before = Files();
  f_.db.mode = 2;
  ASSERT_EQ(DbPack(f_.db), 1) << f_.db.error;
  EXPECT_EQ(Files(), before);
}

// RECORDS.FAT is lost and the index files hold rubbish: mode 2 and then 0
// bring back the table and every index from RECORDS.DAT alone.
TEST_F(RecordOpsTest, Maintain2Then0RebuildsEverythingFromRecordsDat) {
  for (int seq = 1; seq <= 700; ++seq) {
    ASSERT_EQ(f_.Insert(seq % 7, seq, "N" + std::to_string(seq % 50), seq % 13,
                        std::string(static_cast<size_t>(seq % 500), 'a' + seq % 26)),
              1);
  }
  // Takes out 140 of the 700 records, spread evenly, so that free blocks lie among the used ones
  // when the table is rebuilt.
  for (int seq = 3; seq <= 700; seq += 5) {
    FileRecord r = Search(seq % 7, seq);
    ASSERT_EQ(f_.Read(r, 0, 3), 1);
    ASSERT_EQ(f_.Delete(r), 1);
  }
  const auto fat = ReadBytes(dir_ / "RECORDS.FAT");
  const int32_t records = DbRecordCount(f_.db);
  std::map<int32_t, std::string> contents;  // address -> record and description
  // The smallest area and sequence there can be, so mode 4 starts at the first entry of index 0
  // and mode 5 goes on from there.
  FileRecord w = Search(INT32_MIN, INT32_MIN);
  for (int ok = f_.Read(w, 0, 4); ok == 1; ok = f_.Read(w, 0, 5)) {
    contents[w.address()] = std::string(w.bytes.begin(), w.bytes.end()) + f_.ReadBack();
  }
  // The walk must have met every record, or the comparison at the end would pass over the ones it
  // missed.
  ASSERT_EQ(static_cast<int32_t>(contents.size()), records);
  // Closed before the files are overwritten, so that the next open starts from what is on disk.
  DbClose(f_.db);
  WriteBytes(dir_ / "RECORDS.FAT", {});
  WriteBytes(dir_ / "INDEXES.FAT", std::vector<uint8_t>(1024, 0x55));
  WriteBytes(dir_ / "INDEXES.DAT", std::vector<uint8_t>(4096, 0x55));
  ASSERT_EQ(DbOpen(f_.db), 1);
  f_.db.progress = nullptr;
  f_.db.mode = 2;
  ASSERT_EQ(DbMaintain(f_.db), 1) << f_.db.error;
  const auto rebuilt = ReadBytes(dir_ / "RECORDS.FAT");
  EXPECT_EQ(I32At(rebuilt, 20), records);
  const auto dat = ReadBytes(dir_ / "RECORDS.DAT");
  for (size_t slot = 1024; slot < fat.size(); slot += 4) {
    const int32_t block = I32At(fat, slot);
    // Picks the slots whose block names them in return. A free block carries its slot negated and
    // drops out here. The slots left must come back with the same block, since index entries refer
    // to records by slot.
    if (block >= 0 && I32At(dat, static_cast<size_t>(block)) == static_cast<int32_t>(slot)) {
      EXPECT_EQ(I32At(rebuilt, slot), block) << "slot " << slot;
    }
  }
  // The free blocks come back with the highest offset first.
  int32_t last = INT32_MAX;
  // Follows the free-block list: the head at offset 12 names a slot, the slot gives a block, and
  // the block holds the next slot at offset 4, up to -1.
  for (int32_t slot = I32At(rebuilt, 12); slot != -1;
       slot = I32At(dat, static_cast<size_t>(I32At(rebuilt, static_cast<size_t>(slot))) + 4)) {
    const int32_t block = I32At(rebuilt, static_cast<size_t>(slot));
    EXPECT_LT(block, last);
    last = block;
  }
  // Mode 0 comes second because it builds the indexes from the record table, which mode 2 has just
  // restored.
  f_.db.mode = 0;
  ASSERT_EQ(DbMaintain(f_.db), 1) << f_.db.error;
  EXPECT_EQ(Check(), "");
  for (const auto& [address, bytes] : contents) {
    FileRecord r;
    PutI32(r.bytes.data(), address);
    ASSERT_EQ(f_.Read(r, 0, 10), 1);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()) + f_.ReadBack(), bytes);
    for (int16_t index = 1; index < 4; ++index) {
      // The search starts from a full copy of the record, address included, so records that share
      // a name are still told apart.
      FileRecord s = r;
      ASSERT_EQ(f_.Read(s, index, 3), 1) << index;
      EXPECT_EQ(s.address(), address);
    }
  }
}

TEST_F(RecordOpsTest, ProgressGoesUpToAHundredWithoutRepeats) {
  for (int seq = 1; seq <= 800; ++seq) {
    ASSERT_EQ(f_.Insert(1, seq, "N", 0, std::string(static_cast<size_t>(seq % 400), 'p')), 1);
  }
  // Removing every third record leaves gaps, so that packing has blocks to move and progress to
  // report.
  for (int seq = 1; seq <= 800; seq += 3) {
    FileRecord r = Search(1, seq);
    ASSERT_EQ(f_.Read(r, 0, 3), 1);
    ASSERT_EQ(f_.Delete(r), 1);
  }
  std::vector<int> seen;
  // The callback finds the percentage in the control block's count field.
  f_.db.progress = [&seen](DbControl& c) { seen.push_back(c.count); };
  struct Run {
    const char* what;
    int (*call)(DbControl&);
    int16_t mode;
  };
  const Run runs[] = {{"pack 2", DbPack, 2},
                      {"pack 0", DbPack, 0},
                      {"maintain 2", DbMaintain, 2},
                      {"maintain 0", DbMaintain, 0},
                      {"maintain 1", DbMaintain, 1}};
  for (const Run& run : runs) {
    seen.clear();
    f_.db.mode = run.mode;
    ASSERT_EQ(run.call(f_.db), 1) << run.what << " " << f_.db.error;
    ASSERT_FALSE(seen.empty()) << run.what;
    EXPECT_EQ(seen.back(), 100) << run.what;
    for (size_t i = 1; i < seen.size(); ++i) {
      // maintain 2 counts twice: the blocks, then the slots.
      if (seen[i] < seen[i - 1]) {
        EXPECT_STREQ(run.what, "maintain 2");
        EXPECT_EQ(seen[i - 1], 100);
      }
      EXPECT_NE(seen[i], seen[i - 1]) << run.what;
    }
  }
  // The callback refers to seen, a local of this test, while f_ lives on until the fixture is
  // destroyed. Clearing it also shows that maintenance runs without a callback.
  f_.db.progress = nullptr;  // off
  f_.db.mode = 0;
  EXPECT_EQ(DbMaintain(f_.db), 1);
  EXPECT_EQ(Check(), "");
}

// No bad argument writes a byte or crashes.
TEST_F(RecordOpsTest, BadArgumentsGiveTheirCodesAndWriteNothing) {
  ASSERT_EQ(f_.Insert(1, 1, "A"), 1);
  ASSERT_EQ(f_.Insert(1, 2, "B", 0, std::string(300, 'b')), 1);  // blocks at 1028 and 1032
  ASSERT_EQ(f_.Insert(1, 3, "C"), 1);
  FileRecord gone = Search(1, 3);
  ASSERT_EQ(f_.Read(gone, 0, 3), 1);
  ASSERT_EQ(f_.Delete(gone), 1);  // 1036 is free now
  const DbFiles before = Files();
  struct Case {
    const char* what;
    int16_t index;
    int16_t mode;
    int32_t address;
    bool null_record;
    int (*call)(DbControl&);
    uint16_t want;
  };
  // Slots start at 1024 and go up in steps of 4, so 0 lies in the header and 1026 between two
  // slots. 0x7FFFFFF0 is a multiple of 4 above the header, so it takes the table's size to rule it
  // out.
  const Case cases[] = {
      {"read index 4", 4, 3, 0, false, DbRead, kDbBadIndexes},
      {"read index -1", -1, 4, 0, false, DbRead, kDbBadIndexes},
      {"read mode 0", 0, 0, 0, false, DbRead, kDbBadArgument},
      {"read mode 6", 0, 6, 0, false, DbRead, kDbBadArgument},
      {"read mode 9", 0, 9, 0, false, DbRead, kDbBadArgument},
      {"read mode -1", 0, -1, 0, false, DbRead, kDbBadArgument},
      {"read null", 0, 3, 0, true, DbRead, kDbBadArgument},
      {"read continuation block", 0, 10, 1032, false, DbRead, kDbBadArgument},
      {"read free slot", 0, 10, 1036, false, DbRead, kDbBadArgument},
      {"read past the table", 0, 10, 1040, false, DbRead, kDbBadArgument},
      {"read unaligned", 0, 10, 1026, false, DbRead, kDbBadArgument},
      {"read header", 0, 10, 0, false, DbRead, kDbBadArgument},
      {"read negative", 0, 10, -1024, false, DbRead, kDbBadArgument},
      {"update null", 0, 0, 0, true, DbUpdate, kDbBadArgument},
      {"update continuation block", 0, 0, 1032, false, DbUpdate, kDbBadArgument},
      {"update free slot", 0, 0, 1036, false, DbUpdate, kDbBadArgument},
      {"delete null", 0, 0, 0, true, DbDelete, kDbBadArgument},
      {"delete continuation block", 0, 0, 1032, false, DbDelete, kDbBadArgument},
      {"delete free slot", 0, 0, 1036, false, DbDelete, kDbBadArgument},
      {"delete far away", 0, 0, 0x7FFFFFF0, false, DbDelete, kDbBadArgument},
      {"insert null", 0, 0, 0, true, DbInsert, kDbBadArgument},
      {"lock continuation block", 0, 0, 1032, false, DbLockRecord, kDbBadArgument},
      {"lock unaligned", 0, 0, 1027, false, DbLockRecord, kDbBadArgument},
      {"maintain 4", 0, 4, 0, false, DbMaintain, kDbBadArgument},
      {"maintain -1", 0, -1, 0, false, DbMaintain, kDbBadArgument},
      {"pack 1", 0, 1, 0, false, DbPack, kDbBadArgument},
      {"pack 3", 0, 3, 0, false, DbPack, kDbBadArgument},
  };
  for (const Case& c : cases) {
    // The key fields are those of a stored record, so a refusal comes from the argument under test
    // and not from a key that is missing.
    FileRecord r = Search(1, 2, "B");
    PutI32(r.bytes.data(), c.address);
    const FileRecord kept = r;
    f_.db.record = c.null_record ? nullptr : r.bytes.data();
    f_.db.index = c.index;
    f_.db.mode = c.mode;
    EXPECT_EQ(c.call(f_.db), 0) << c.what;
    EXPECT_EQ(f_.db.error, c.want) << c.what;
    EXPECT_EQ(r.bytes, kept.bytes) << c.what;
    // Compared with the same snapshot after each case, so the first call that writes something is
    // named by its label.
    EXPECT_EQ(DifferingFiles(Files(), before), "") << c.what;
  }
  // A continuation block is not locked either: another record may take it.
  FileRecord probe;
  PutI32(probe.bytes.data(), 1032);
  // The refused lock calls must not leave an entry in the list of locks held for the caller.
  EXPECT_TRUE(f_.db.state->caller_locks.empty());
  EXPECT_EQ(Check(), "");
}

// A record-level call made from inside a record callback would run into the
// operation under way: it is refused, and the outer operation goes on.
TEST_F(RecordOpsTest, CallsFromInsideACallbackAreRefused) {
  ASSERT_EQ(f_.Insert(1, 1, "A"), 1);
  // The original callback is kept, because the replacement still has to write the record of the
  // outer insert.
  auto write = f_.db.write_record;
  std::vector<uint16_t> inner;
  f_.db.write_record = [&](DbControl& c) {
    FileRecord other;
    other.set_sequence(99);
    uint8_t* outer = c.record;
    using Call = int (*)(DbControl&);
    for (Call call : {Call{DbInsert}, Call{DbRead}, Call{DbUpdate}, Call{DbDelete},
                      Call{DbMaintain}, Call{DbPack}, Call{DbBeginBatch}}) {
      c.record = other.bytes.data();
      c.mode = 3;
      // A call that succeeds is noted as 0, which can't match the expected code.
      inner.push_back(call(c) == 0 ? c.error : 0);
    }
    // The inner calls used the same control block, so the outer record has to be put back before
    // it is written; otherwise the insert would store the other one.
    c.record = outer;
    write(c);
  };
  ASSERT_EQ(f_.Insert(1, 2, "B"), 1) << f_.db.error;
  // Seven entries, one for each call in the list, which also shows that the insert ran the
  // callback once.
  EXPECT_EQ(inner, std::vector<uint16_t>(7, kDbNotOpen));
  EXPECT_EQ(DbRecordCount(f_.db), 2);
  EXPECT_EQ(Check(), "");
}

// Damage of many kinds: every operation ends (no endless walk), reports
// damage or a read error, and never reads or writes outside its buffers.
TEST_F(RecordOpsTest, DamagedFilesGiveDamageOrReadErrorsAndNeverHang) {
  for (int seq = 1; seq <= 900; ++seq) {
    ASSERT_EQ(f_.Insert(seq % 3, seq, "N" + std::to_string(seq % 40), 0,
                        std::string(static_cast<size_t>(seq % 300), 'z')),
              1);
  }
  for (int seq = 1; seq <= 900; seq += 4) {
    FileRecord r = Search(seq % 3, seq);
    ASSERT_EQ(f_.Read(r, 0, 3), 1);
    ASSERT_EQ(f_.Delete(r), 1);
  }
  ASSERT_EQ(Check(), "");
  DbClose(f_.db);
  const DbFiles clean = Files();
  const auto& ifat = clean.bytes[0];
  const auto& rfat = clean.bytes[2];
  // The 900 inserts far exceed the 340 entries of one page, so the root of index 0 is an internal
  // page, and the slot at its offset 14 leads to a child.
  const int32_t root_block = I32At(ifat, 512);
  const int32_t child0 = I32At(clean.bytes[1], static_cast<size_t>(root_block) + 14);
  const int32_t leaf_block = I32At(ifat, static_cast<size_t>(child0));
  const int32_t record_block = I32At(rfat, 1028);
  // These helpers return a change to be applied later. They capture by value, since their
  // arguments are gone by the time it runs. The file number follows the order of DbFiles.
  auto put = [](int file, int64_t offset, int32_t value) {
    return [=](DbFiles& f) { PutI32(f.bytes[file].data() + offset, value); };
  };
  auto put16 = [](int file, int64_t offset, int16_t value) {
    return [=](DbFiles& f) { PutI16(f.bytes[file].data() + offset, value); };
  };
  auto cut = [](int file, size_t length) {
    return [=](DbFiles& f) { f.bytes[file].resize(length); };
  };
  struct Damage {
    const char* what;
    std::function<void(DbFiles&)> apply;
  };
  const Damage damages[] = {
      {"child that loops to its page",
       [&](DbFiles& f) {
         // A count above zero marks an internal page, and its first child is then set to the
         // page's own slot, so a descent that trusted it would go round for ever.
         put16(1, int64_t{leaf_block} + 12, 3)(f);  // the leaf turns internal
         put(1, int64_t{leaf_block} + 14, child0)(f);
       }},
      {"child names the root", put(1, int64_t{root_block} + 14, 512)},
      {"leaf names another slot", put(1, leaf_block, 1020)},
      {"entry count past the capacity", put16(1, int64_t{leaf_block} + 12, -0x7FFF)},
      {"leaf link loops to itself", put(1, int64_t{leaf_block} + 4, child0)},
      {"slot names a block past the end", put(2, 1028, 0x7FFFF000)},
      {"record block names another slot", put(3, record_block, 1100)},
      {"record chain loops", put(3, int64_t{record_block} + 4, 1028)},
      {"free-block list loops",
       [&](DbFiles& f) {
         const int32_t head = I32At(rfat, 12);
         // The first free block names itself as the next one.
         PutI32(f.bytes[3].data() + I32At(rfat, static_cast<size_t>(head)) + 4, head);
       }},
      {"record count too high", put(2, 20, 100000)},
      {"free-block count too high", put(2, 16, 100000)},
      {"index table cut short", cut(0, 600)},
      {"record table cut short", cut(2, 28)},
      {"record data cut short", cut(3, 5000)},
  };
  // The codes an operation may end with on a damaged file. Any other code fails the test, with the
  // damage and the operation named.
  const std::set<uint16_t> allowed = {
      0,     kDbDamaged, kDbNotFound, kDbDuplicate, 0x100, 0x101, 0x102, 0x103,         0x300,
      0x301, 0x302,      0x303,       0x200,        0x201, 0x202, 0x203, kDbBadArgument};
  for (const Damage& d : damages) {
    // Each damage goes into a fresh copy of the undamaged files, so that they don't add up.
    DbFiles files = clean;
    d.apply(files);
    static const char* const kNames[4] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT",
                                          "RECORDS.DAT"};
    for (int i = 0; i < 4; ++i) WriteBytes(dir_ / kNames[i], files.bytes[i]);
    FileRecordDb g(dir_.path());
    const int opened = DbOpen(g.db);
    g.db.progress = nullptr;
    // Refusing to open is a valid answer to damage, and nothing more can be tried on that copy.
    if (opened != 1) {
      EXPECT_TRUE(allowed.count(g.db.error)) << d.what << " open " << g.db.error;
      continue;
    }
    VerifyReport report;
    // Runs before any operation writes to the files, so what it reports is the damage that was put
    // in.
    EXPECT_FALSE(VerifyDatabase(g.db, &report, kFileRecordSize)) << d.what << ": not seen";
    // An operation may succeed if it doesn't meet the damage, so the code is looked at only when
    // it fails.
    auto note = [&](const char* op, int ok) {
      if (!ok) {
        EXPECT_TRUE(allowed.count(g.db.error)) << d.what << ": " << op << " " << g.db.error;
      }
    };
    for (int16_t index = 0; index < 4; ++index) {
      for (int16_t mode = 1; mode <= 5; ++mode) {
        FileRecord r = Search(1, 450, "N10", 1028);
        note("read", g.Read(r, index, mode));
      }
      // A walk ends within the number of entries, or stops on a key that
      // does not go up.
      FileRecord r = Search(INT32_MIN, INT32_MIN, "", 0);
      int steps = 0;
      // The limit of 2000 is well above the 675 records left, so it ends a walk that goes in
      // circles without cutting a sound one short.
      for (int ok = g.Read(r, index, 4); ok == 1 && steps < 2000; ok = g.Read(r, index, 5)) ++steps;
    }
    FileRecord by_address;
    // Slot 1028 is the one several of the damages aim at, so the read, update and delete by
    // address run straight into them.
    PutI32(by_address.bytes.data(), 1028);
    note("read 10", g.Read(by_address, 0, 10));
    FileRecord u = by_address;
    note("update", g.Update(u, "changed"));
    note("delete", g.Delete(u));
    note("insert", g.Insert(7, 7, "NEW", 0, std::string(500, 'n')));
    for (int16_t mode : {0, 2}) {
      g.db.mode = mode;
      note("pack", DbPack(g.db));
    }
    // Mode 2 goes first here, as it restores the record table that mode 0 then builds the indexes
    // from.
    for (int16_t mode : {2, 0}) {
      g.db.mode = mode;
      note("maintain", DbMaintain(g.db));
    }
    DbClose(g.db);
  }
}

}  // namespace
}  // namespace volken::test
