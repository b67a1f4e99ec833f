// Descriptors, keys and the balanced trees, on real database files.
#include "db/lib/index_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

#include "db/lib/database.h"
#include "db/lib/db_state.h"
#include "db/lib/record_store.h"
#include "db_test_util.h"
#include "file_record_layout.h"

namespace volken::test {
namespace {

// A database of fixed-size records that the callbacks store whole.
class BlobDb {
 public:
  // Stores just the pointers to the descriptor arrays, so they must still exist when Open runs.
  BlobDb(const std::string& dir, const FieldDesc* fields, const IndexDesc* indexes,
         size_t record_size)
      : record_size_(record_size) {
    db.path = dir + "/";
    db.fields = fields;
    db.indexes = indexes;
    db.record_block_size = kFileRecordBlockSize;
    const size_t n = record_size;
    // Captures the size by value, so the callbacks do not depend on the BlobDb object. A short
    // transfer gives result 0, which the library takes as failure.
    db.write_record = [n](DbControl& c) {
      c.buffer = c.record;
      c.count = static_cast<int32_t>(n);
      c.result = DbWriteBytes(c) == static_cast<int32_t>(n);
    };
    db.read_record = [n](DbControl& c) {
      c.buffer = c.record;
      c.count = static_cast<int32_t>(n);
      c.result = DbReadBytes(c) == static_cast<int32_t>(n);
    };
  }
  int Open() { return DbOpen(db); }
  // Takes a writable record because the library puts the record's address into it.
  int Insert(std::vector<uint8_t>& record) {
    db.record = record.data();
    return DbInsert(db);
  }
  // Leaves its findings in report, where tests read record count and depths afterwards.
  std::string Check() { return Problems(db, record_size_, &report); }

  DbControl db;
  VerifyReport report;

 private:
  size_t record_size_;
};

// The callbacks keep a pointer to description, so an object must stay where it was built. The
// description remains empty and its length 0, which keeps a record to a single block.
struct FileDb {
  explicit FileDb(const std::string& dir) { SetUpFileRecordDb(db, dir, &description); }
  int Insert(int32_t area, int32_t seq, const std::string& name, int32_t field4 = 0) {
    record.set_area(area);
    record.set_sequence(seq);
    record.set_name(name);
    record.set_field4(field4);
    record.set_desc_length(0);
    db.record = record.bytes.data();
    return DbInsert(db);
  }
  DbControl db;
  std::vector<uint8_t> description;
  FileRecord record;
};

// Reads both files from disk on each call, while the database is open, so the result is a snapshot
// that has to be taken again after further inserts. A slot without a complete page gives an empty
// vector, from which I16At and I32At return their minimum value, so an expectation fails instead
// of reading out of bounds.
std::vector<uint8_t> PageOf(const DbTempDir& dir, int32_t slot) {
  auto fat = ReadBytes(dir / "INDEXES.FAT");
  auto dat = ReadBytes(dir / "INDEXES.DAT");
  const int32_t block = I32At(fat, static_cast<size_t>(slot));
  if (block < 0 || static_cast<size_t>(block) + 4096 > dat.size()) return {};
  return std::vector<uint8_t>(dat.begin() + block, dat.begin() + block + 4096);
}

TEST(IndexStoreTest, DerivedSizesOfTheFileRecordIndexes) {
  DbTempDir dir;
  FileDb f(dir.path());
  ASSERT_EQ(DbOpen(f.db), 1);
  const DbState& s = *f.db.state;
  struct Want {
    int key, entry, internal, leaf;
  };
  // An entry is the key plus a 4-byte address. A 4096-byte page has a 14-byte header, so 12-byte
  // entries give 4082 / 12 = 340 in a leaf; an internal page needs 4 more bytes for its last
  // child, so 4078 / 12 = 339.
  const Want want[] = {
      {8, 12, 339, 340}, {20, 24, 169, 170}, {16, 20, 203, 204}, {20, 24, 169, 170}};
  ASSERT_EQ(s.indexes.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const IndexInfo& ix = s.indexes[i];
    EXPECT_EQ(ix.key_length, want[i].key) << i;
    EXPECT_EQ(ix.entry_size, want[i].entry) << i;
    EXPECT_EQ(ix.internal_capacity, want[i].internal) << i;
    EXPECT_EQ(ix.leaf_capacity, want[i].leaf) << i;
    f.db.index = static_cast<int16_t>(i);
    // The public length includes one byte beyond the key, so it is 9 for index 0.
    EXPECT_EQ(DbKeyLength(f.db), want[i].key + 1);
  }
  // Two bytes more than a page: 14 header bytes, 340 entries of 12 and a last child of 4 add up to
  // 4098.
  EXPECT_EQ(s.page_buffer_size, 4098);
  // Widths of index 1's key fields: area, name, the hidden address.
  f.db.index = 1;
  const int widths[] = {4, 12, 4};
  for (int16_t pos = 0; pos < 3; ++pos) {
    f.db.mode = pos;
    EXPECT_EQ(DbFieldWidth(f.db), widths[pos]);
  }
  // mode is the position within the key here, and index 1 ends at position 2.
  f.db.mode = 3;
  EXPECT_EQ(DbFieldWidth(f.db), 0);
  EXPECT_EQ(f.db.error, kDbBadIndexes);
}

TEST(IndexStoreTest, BadDescriptorsAreRefused) {
  const int16_t k0[] = {0, -1};
  const int16_t k1[] = {1, -1};
  const int16_t k5[] = {5, -1};
  // Uses -2 because -1 is the end mark of a key list and would read as an empty key.
  const int16_t kneg[] = {-2, -1};
  const IndexDesc on0[] = {{k0, 0}, {nullptr, 0}};
  // The 1 allows duplicates, which appends the 4-byte record address to the key. Text of 396 bytes
  // thus makes a key of 400, and 395 makes 399, the longest one accepted.
  const IndexDesc on1dup[] = {{k1, 1}, {nullptr, 0}};
  const IndexDesc on5[] = {{k5, 0}, {nullptr, 0}};
  const IndexDesc onneg[] = {{kneg, 0}, {nullptr, 0}};
  const FieldDesc address_only[] = {{kFieldAddress, 0, 0, nullptr, {}}, {}};
  const FieldDesc text_only[] = {{kFieldText, 0, 10, nullptr, {}}, {}};
  const FieldDesc bad_type[] = {{kFieldAddress, 0, 0, nullptr, {}}, {11, 4, 2, nullptr, {}}, {}};
  const FieldDesc custom_without_function[] = {
      {kFieldInt32, 0, 0, nullptr, {}}, {kFieldCustom, 4, 8, nullptr, {}}, {}};
  const FieldDesc text396[] = {
      {kFieldUInt32, 0, 0, nullptr, {}}, {kFieldText, 4, 396, nullptr, {}}, {}};
  const FieldDesc text395[] = {
      {kFieldUInt32, 0, 0, nullptr, {}}, {kFieldText, 4, 395, nullptr, {}}, {}};
  struct Case {
    const char* what;
    const FieldDesc* fields;
    const IndexDesc* indexes;
    uint16_t block_size;
    uint16_t error;
  };
  const Case cases[] = {
      {"no fields", nullptr, on0, 219, kDbBadFields},
      {"no record-address field", text_only, on0, 219, kDbBadFields},
      {"type outside 1 to 10", bad_type, on0, 219, kDbBadFields},
      {"type 9 without function", custom_without_function, on0, 219, kDbBadFields},
      {"record block of 8 bytes", address_only, on0, 8, kDbBadFields},
      {"field number past the table", address_only, on5, 219, kDbBadIndexes},
      {"negative field number", address_only, onneg, 219, kDbBadIndexes},
      {"key of 400 bytes", text396, on1dup, 219, kDbBadIndexes},
      {"key of 399 bytes", text395, on1dup, 219, 0},
      {"no index at all", address_only, nullptr, 219, 0},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that no files of an earlier one are found.
    DbTempDir dir;
    DbControl db;
    db.path = dir.path() + "/";
    db.fields = c.fields;
    db.indexes = c.indexes;
    db.record_block_size = c.block_size;
    EXPECT_EQ(DbOpen(db), c.error == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(db.error, c.error) << c.what;
    if (c.error != 0) {
      // A failed open leaves nothing usable behind the control block.
      uint8_t record[8] = {};
      // A valid record pointer, so that the insert fails for the unopened database and not for a
      // missing record.
      db.record = record;
      EXPECT_EQ(DbInsert(db), 0) << c.what;
      EXPECT_EQ(db.error, kDbNotOpen) << c.what;
      EXPECT_EQ(DbRecordCount(db), -1) << c.what;
    }
  }
}

TEST(IndexStoreTest, CompareTextFoldsOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int length;
    int want;
  };
  // '[' and '{' differ by 0x20, just like a letter and its other case, so folding by that bit
  // alone would wrongly make them equal. "ab" sorts before "abc" because its terminator, 0, is
  // compared with 'c'.
  const Case cases[] = {
      {"abc", "ABC", 3, 0},       {"abc", "abd", 3, -1}, {"abd", "ABC", 3, 1},
      {"\x82", "\x90", 1, -1},     // e acute and E acute stay apart
      {"\x82", "E", 1, 1},         // compared as unsigned bytes
      {"abcdef", "ABCxyz", 3, 0},  // only over the length
      {"ab\0x", "ab\0y", 4, 0},    // the terminator ends the text
      {"ab", "abc", 3, -1},       {"x", "y", 0, 0},      {"[", "{", 1, -1},  // '{' is not a letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareText(reinterpret_cast<const uint8_t*>(c.a),
                          reinterpret_cast<const uint8_t*>(c.b), c.length),
              c.want)
        << c.a << " / " << c.b;
  }
}

// A database with only the unique area + sequence index of the file records.
const IndexDesc* AreaIndexOnly() {
  // Static, because the returned descriptors and the key list they point to must outlive the call.
  static const int16_t kArea[] = {1, 2, -1};
  static const IndexDesc kIndexes[] = {{kArea, 0}, {nullptr, 0}};
  return kIndexes;
}

TEST(IndexStoreTest, FirstRootSplitAndAscendingInsertsSplitTheLastLeaf) {
  DbTempDir dir;
  FileDb f(dir.path());
  // Set before DbOpen, which derives the key sizes and page capacities from the descriptors.
  f.db.indexes = AreaIndexOnly();
  ASSERT_EQ(DbOpen(f.db), 1);
  // 340 is the leaf capacity for this 8-byte key, so the root is full but has not split.
  for (int seq = 1; seq <= 340; ++seq) ASSERT_EQ(f.Insert(1, seq, "F.ZIP"), 1);
  auto root = PageOf(dir, 512);
  EXPECT_EQ(I16At(root, 12), -340);  // still one full leaf

  ASSERT_EQ(f.Insert(1, 341, "F.ZIP"), 1);
  root = PageOf(dir, 512);
  // The root keeps its slot when it splits. Its entries move to two new pages, so slot 512 remains
  // the fixed way into index 0.
  EXPECT_EQ(I32At(root, 0), 512);
  // A positive count: the root is now an internal page with one key and two children.
  EXPECT_EQ(I16At(root, 12), 1);
  EXPECT_EQ(I32At(root, 14), 1024);  // lower half
  EXPECT_EQ(I32At(root, 18), 1);     // separator: area 1, sequence 171
  EXPECT_EQ(I32At(root, 22), 171);
  EXPECT_EQ(I32At(root, 26), 1028);  // upper half
  auto lower = PageOf(dir, 1024);
  auto upper = PageOf(dir, 1028);
  // The lower half keeps sequences 1 to 170 and the upper has 171 to 341. The separator is
  // therefore the first key of the upper leaf.
  EXPECT_EQ(I16At(lower, 12), -170);
  EXPECT_EQ(I16At(upper, 12), -171);  // 170 and the new key
  EXPECT_EQ(I32At(lower, 4), 1028);
  EXPECT_EQ(I32At(lower, 8), -1);
  EXPECT_EQ(I32At(upper, 4), -1);
  EXPECT_EQ(I32At(upper, 8), 1024);
  // Three pages exist by now, but the count is 2: the root is not included.
  EXPECT_EQ(I32At(ReadBytes(dir / "INDEXES.FAT"), 20), 2);

  // Every later split of the last leaf moves its lower half to a new slot;
  // the last leaf keeps slot 1028.
  for (int seq = 342; seq <= 2000; ++seq) ASSERT_EQ(f.Insert(1, seq, "F.ZIP"), 1);
  root = PageOf(dir, 512);
  const int keys = I16At(root, 12);
  // The last leaf splits at key 341 and then after every 170 more, since it keeps 171 keys and has
  // room for 340. Up to 2000 that makes ten splits and as many keys in the root.
  ASSERT_GT(keys, 5);
  // The last child follows the last key, at 14 plus 12 bytes for each key.
  EXPECT_EQ(I32At(root, 14 + static_cast<size_t>(keys) * 12), 1028);
  EXPECT_EQ(I32At(root, 14), 1024);
  EXPECT_EQ(I32At(PageOf(dir, 1028), 4), -1);
  EXPECT_EQ(Problems(f.db, kFileRecordSize), "");
}

TEST(IndexStoreTest, DuplicatesComeInAddressOrderAndTextKeysIgnoreAsciiCase) {
  DbTempDir dir;
  FileDb f(dir.path());
  ASSERT_EQ(DbOpen(f.db), 1);
  ASSERT_EQ(f.Insert(1, 1, "b.zip"), 1);     // 1024
  ASSERT_EQ(f.Insert(1, 2, "A.ZIP"), 1);     // 1028
  ASSERT_EQ(f.Insert(1, 3, "B.ZIP"), 1);     // 1032
  ASSERT_EQ(f.Insert(1, 4, "a.zip"), 1);     // 1036
  ASSERT_EQ(f.Insert(1, 5, "\x82.ZIP"), 1);  // 1040: e acute sorts after Z
  ASSERT_EQ(f.Insert(1, 6, "Z.ZIP"), 1);     // 1044
  auto leaf = PageOf(dir, 512 + 4 * 2);      // index 2: name + address
  ASSERT_EQ(I16At(leaf, 12), -6);
  // Record addresses, which open each leaf entry. They rise within a name whatever its case: 1028
  // and 1036 for a.zip, then 1024 and 1032 for b.zip.
  const int32_t want[] = {1028, 1036, 1024, 1032, 1044, 1040};
  for (int j = 0; j < 6; ++j)
    EXPECT_EQ(I32At(leaf, 14 + 20 * static_cast<size_t>(j)), want[j]) << j;

  // Over the name alone the keys of "b.zip" and "B.ZIP" are equal.
  FileRecord r1, r2;
  r1.set_name("b.zip");
  // These records are never inserted, so the address that the key needs is put in by hand.
  PutI32(r1.bytes.data(), 1024);
  r2.set_name("B.ZIP");
  PutI32(r2.bytes.data(), 1032);
  f.db.index = 2;
  f.db.record = r1.bytes.data();
  uint8_t* k1 = DbMakeKey(f.db);
  f.db.record = r2.bytes.data();
  // A second key while the first is in use: each has its own buffer and is freed on its own below.
  uint8_t* k2 = DbMakeKey(f.db);
  ASSERT_NE(k1, nullptr);
  ASSERT_NE(k2, nullptr);
  f.db.key = k1;
  f.db.second_key = k2;
  f.db.mode = 0;
  // With mode 0 and last 1 just the first key field, the name, is compared; last 0 below means up
  // to the end of the key.
  f.db.last = 1;
  EXPECT_EQ(DbCompareKeys(f.db), 0);
  EXPECT_EQ(f.db.key, k1);  // the comparison gives the operands back
  EXPECT_EQ(f.db.second_key, k2);
  f.db.last = 0;  // all fields: the address decides
  // The names are equal, so 1024 against 1032 decides.
  EXPECT_EQ(DbCompareKeys(f.db), -1);
  FileRecord back;
  f.db.record = back.bytes.data();
  // The reverse of DbMakeKey: copies the fields of the key in db.key, still k1, into the record.
  DbSetKey(f.db);
  EXPECT_EQ(back.name(), "b.zip");
  EXPECT_EQ(back.address(), 1024);
  DbFreeKey(f.db);
  EXPECT_EQ(f.db.key, nullptr);
  // DbFreeKey frees the key that db.key points to and clears it, so k2 has to be put there first.
  f.db.key = k2;
  DbFreeKey(f.db);
  EXPECT_EQ(Problems(f.db, kFileRecordSize), "");
}

TEST(IndexStoreTest, AUniqueTextKeyClashesWhateverTheCase) {
  const FieldDesc fields[] = {
      {kFieldAddress, 0, 0, nullptr, {}}, {kFieldText, 4, 8, nullptr, {}}, {}};
  const int16_t name[] = {1, -1};
  const IndexDesc indexes[] = {{name, 0}, {nullptr, 0}};
  DbTempDir dir;
  // 12 bytes are the 4-byte address and 8 bytes of text.
  BlobDb b(dir.path(), fields, indexes, 12);
  ASSERT_EQ(b.Open(), 1);
  auto rec = [](const char* text) {
    std::vector<uint8_t> r(12, 0);
    std::memcpy(r.data() + 4, text, std::strlen(text));
    return r;
  };
  // "READMEXX" fills the text field to its last byte and leaves no terminator, so the field length
  // has to end the comparison.
  auto r1 = rec("readme"), r2 = rec("README"), r3 = rec("READMEXX"), r4 = rec("\x82t\x82"),
       r5 = rec("\x90T\x90");
  EXPECT_EQ(b.Insert(r1), 1);
  EXPECT_EQ(b.Insert(r2), 0);
  EXPECT_EQ(b.db.error, kDbDuplicate);
  EXPECT_EQ(b.Insert(r3), 1);
  EXPECT_EQ(b.Insert(r4), 1);
  EXPECT_EQ(b.Insert(r5), 1);  // 'é' is not 'É'
  // Five inserts with one refused. The two accented records count as different because just ASCII
  // letters are folded.
  EXPECT_EQ(DbRecordCount(b.db), 4);
  EXPECT_EQ(b.Check(), "");
}

TEST(IndexStoreTest, AUniqueClashChangesNothingButPagesSplitOnTheWay) {
  DbTempDir dir;
  FileDb f(dir.path());
  ASSERT_EQ(DbOpen(f.db), 1);
  // 50 keys stay far below the smallest leaf capacity, 170, so no page splits during the clashes
  // and the files can be compared byte for byte.
  for (int seq = 1; seq <= 50; ++seq) ASSERT_EQ(f.Insert(2, seq, "N" + std::to_string(seq)), 1);
  ASSERT_EQ(f.Insert(2, 7, "OTHER"), 0);  // the first clash frees a new block
  ASSERT_EQ(f.db.error, kDbDuplicate);
  const char* names[] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};
  std::vector<std::vector<uint8_t>> before;
  // Taken after the first clash, which still changes the files by leaving its block on the free
  // list.
  for (const char* n : names) before.push_back(ReadBytes(dir / n));
  ASSERT_EQ(f.Insert(2, 8, "OTHER"), 0);  // this one reuses it and gives it back
  EXPECT_EQ(f.db.error, kDbDuplicate);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadBytes(dir / names[i]), before[i]) << names[i];
  EXPECT_EQ(DbRecordCount(f.db), 50);
  EXPECT_EQ(Problems(f.db, kFileRecordSize), "");
}

TEST(IndexStoreTest, AClashBehindAFullRootStillSplitsIt) {
  DbTempDir dir;
  FileDb f(dir.path());
  f.db.indexes = AreaIndexOnly();
  ASSERT_EQ(DbOpen(f.db), 1);
  for (int seq = 1; seq <= 340; ++seq) ASSERT_EQ(f.Insert(1, seq, "F"), 1);
  EXPECT_EQ(f.Insert(1, 100, "F"), 0);
  EXPECT_EQ(f.db.error, kDbDuplicate);
  // Full pages are split while descending, before the leaf shows whether the key exists. The tree
  // grows by a level although no record is added, and it must still verify.
  EXPECT_EQ(I16At(PageOf(dir, 512), 12), 1);  // the root split on the way
  EXPECT_EQ(DbRecordCount(f.db), 340);
  VerifyReport report;
  EXPECT_EQ(Problems(f.db, kFileRecordSize, &report), "");
  EXPECT_EQ(report.depths, std::vector<int>{2});
}

TEST(IndexStoreTest, DescendToLeafFindsTheLeafOfAKey) {
  DbTempDir dir;
  FileDb f(dir.path());
  f.db.indexes = AreaIndexOnly();
  ASSERT_EQ(DbOpen(f.db), 1);
  // Even sequences from 2 to 3000, so odd ones and those above 3000 are known to be missing.
  for (int seq = 1; seq <= 1500; ++seq) ASSERT_EQ(f.Insert(1, seq * 2, "F"), 1);
  DbState& s = *f.db.state;
  // DescendToLeaf is called directly here, without an entry point around it, so the test itself
  // prepares the buffers, the control pointer and the current index, and frees the buffers at the
  // end.
  ASSERT_TRUE(AllocateOpBuffers(s));
  s.control = &f.db;
  s.current_index = 0;
  // 1001 is missing but lies between 1000 and 1002 in the same leaf. A missing value between two
  // leaves, such as 1021 after a leaf ending at 1020, would fail the range check below, so take
  // care when changing these numbers.
  for (int32_t seq : {2, 1000, 1001, 3000, 5000}) {
    f.record.set_area(1);
    f.record.set_sequence(seq);
    // Builds the search key in the state, where DescendToLeaf and CompareKey take it from.
    BuildKey(s, f.record.bytes.data(), KeyDirection::kToKey);
    LeafCursor at;
    ASSERT_TRUE(DescendToLeaf(s, &at)) << seq;
    const IndexPage& leaf = at.leaf.page;
    const int n = leaf.size();
    ASSERT_GT(n, 0);
    // The key lies within the leaf's range, or beyond it at an end leaf.
    const bool first_ok = CompareKey(s, leaf.key(0), 0, 0) >= 0 || leaf.head.prev == -1;
    const bool last_ok = CompareKey(s, leaf.key(n - 1), 0, 0) <= 0 || leaf.head.next == -1;
    EXPECT_TRUE(first_ok && last_ok) << seq;
    // An exact match is expected just for the keys inserted above.
    EXPECT_EQ(at.found.compare == 0, seq % 2 == 0 && seq <= 3000) << seq;
  }
  FreeOpBuffers(s);
}

// Random insert sequences, checked whole afterwards.
class RandomInsertTest : public ::testing::TestWithParam<int> {};

TEST_P(RandomInsertTest, FileRecordsKeepEveryInvariant) {
  // The seed is the test parameter, so a failing sequence can be repeated.
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  DbTempDir dir;
  FileDb f(dir.path());
  ASSERT_EQ(DbOpen(f.db), 1);
  // Mirrors the unique area and sequence index, to predict which inserts must be refused.
  std::set<std::pair<int, int>> used;
  int stored = 0;
  for (int i = 0; i < 2500; ++i) {
    // Runs from -5 to 14, so that negative values test signed ordering in the keys.
    const int area = static_cast<int>(rng() % 20) - 5;
    const int seq = static_cast<int>(rng() % 400);
    std::string name;
    // 1 to 12 characters; 12 fill the name's key field completely.
    for (int c = 0, n = 1 + static_cast<int>(rng() % 12); c < n; ++c) {
      name += "abcABC.\x82_"[rng() % 9];
    }
    const bool fresh = used.insert({area, seq}).second;
    ASSERT_EQ(f.Insert(area, seq, name, static_cast<int32_t>(rng() % 7) - 3), fresh ? 1 : 0) << i;
    if (fresh)
      ++stored;
    else
      ASSERT_EQ(f.db.error, kDbDuplicate);
  }
  EXPECT_EQ(DbRecordCount(f.db), stored);
  VerifyReport report;
  ASSERT_EQ(Problems(f.db, kFileRecordSize, &report), "");
  EXPECT_EQ(report.records, stored);
  // The shallowest tree needs two levels, as the stored records are far more than the 340 entries
  // of the largest leaf.
  EXPECT_GE(*std::min_element(report.depths.begin(), report.depths.end()), 2);
}

// Keys of 390 bytes: ten entries to a page, so internal pages split often.
TEST_P(RandomInsertTest, LongKeysSplitInternalPagesOften) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()) * 7919u);
  const FieldDesc fields[] = {{kFieldAddress, 0, 0, nullptr, {}},
                              {kFieldText, 4, 386, nullptr, {}},
                              {kFieldInt16, 390, 0, nullptr, {}},
                              {}};
  const int16_t text[] = {1, -1};
  const int16_t number[] = {2, -1};
  // Both indexes allow duplicates, so the text key is 386 + 4 = 390 bytes and an entry 394. That
  // gives 4082 / 394 = 10 entries in a leaf, and 4078 / 394 = 10 in an internal page.
  const IndexDesc indexes[] = {{text, 1}, {number, 1}, {nullptr, 0}};
  DbTempDir dir;
  BlobDb b(dir.path(), fields, indexes, 392);
  ASSERT_EQ(b.Open(), 1);
  ASSERT_EQ(b.db.state->indexes[0].internal_capacity, 10);
  ASSERT_EQ(b.db.state->indexes[0].leaf_capacity, 10);
  // Seeds 3 and 6 insert ascending values, 1 and 4 descending, 2 and 5 random.
  const int mode = GetParam() % 3;  // ascending, descending, random
  const int n = 1200;
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> r(392, 0);
    const int v = mode == 0 ? i : mode == 1 ? n - i : static_cast<int>(rng() % 100000);
    char text_value[64];
    // The leading letter varies in case and spreads the values over two ranges, so even the
    // ascending and descending runs insert at two places in the tree.
    std::snprintf(text_value, sizeof text_value, "%c%08d", "aAbB"[rng() % 4], v);
    std::memcpy(r.data() + 4, text_value, std::strlen(text_value));
    // Bytes behind the terminator belong to the key but not to the value.
    for (size_t j = 4 + std::strlen(text_value) + 1; j < 390; ++j)
      r[j] = static_cast<uint8_t>(rng());
    // 50 values, from -25 to 24, for 1200 records: many equal numbers that just the appended
    // address keeps apart.
    PutI16(r.data() + 390, static_cast<int16_t>(rng() % 50 - 25));
    ASSERT_EQ(b.Insert(r), 1) << i << " error " << b.db.error;
  }
  ASSERT_EQ(b.Check(), "");
  EXPECT_EQ(b.report.records, n);
  // Three levels hold at most 11 * 11 * 10 = 1210 entries, with every page full. Splits leave
  // pages partly empty, so 1200 entries need a fourth level.
  EXPECT_GE(b.report.depths[0], 4);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomInsertTest, ::testing::Values(1, 2, 3, 4, 5, 6));

}  // namespace
}  // namespace volken::test
