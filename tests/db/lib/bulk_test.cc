// The bulk build against the same records inserted one by one: the verifier,
// the record count, every index walked both ways and probed in every read
// mode, and the record files byte for byte where no record was refused; a
// random comparison in the manner of the model test; and the failures that
// leave only the directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/lib/database.h"
#include "db/lib/index_store.h"
#include "db/lib/record_store.h"
#include "db_test_util.h"
#include "file_record_layout.h"
#include "long_key_layout.h"
#include "platform/fault_platform.h"
#include "ra/le_bytes.h"

namespace volken::test {
namespace {

// A record as given: its bytes and the description written behind them.
struct Given {
  std::vector<uint8_t> bytes;
  std::string desc;
};

// A record layout with the key fields' types, for the probes of the walks.
struct Layout {
  const FieldDesc* fields;
  const IndexDesc* indexes;
  size_t record_size;
  bool with_desc;  // the file record's description behind the fixed part
};

Layout FileLayout() { return {FileRecordFields(), FileRecordIndexes(), kFileRecordSize, true}; }

Layout LongLayout() { return {LongFields(), LongIndexes(), kLongRecordSize, false}; }

// Keys of the small integer types before a text, so that every kind of
// field leads a key somewhere.
const FieldDesc* SmallFields() {
  static const FieldDesc kFields[] = {
      {kFieldAddress, 0, 4, nullptr, {}},
      {kFieldUInt8, 4, 1, nullptr, {}},
      {kFieldInt8, 5, 1, nullptr, {}},
      {kFieldUInt16, 6, 2, nullptr, {}},
      {kFieldInt16, 8, 2, nullptr, {}},
      {kFieldText, 10, 10, nullptr, {}},
      {0, 0, 0, nullptr, {}},
  };
  return kFields;
}
const IndexDesc* SmallIndexes() {
  static const int16_t kBytes[] = {1, 2, 3, 5, -1};
  static const int16_t kSigned[] = {4, 2, -1};
  static const int16_t kText[] = {5, 3, -1};
  static const IndexDesc kIndexes[] = {{kBytes, 1}, {kSigned, 1}, {kText, 1}, {nullptr, 0}};
  return kIndexes;
}
constexpr size_t kSmallRecordSize = 20;
Layout SmallLayout() { return {SmallFields(), SmallIndexes(), kSmallRecordSize, false}; }

// A control block on `dir` for `layout`, its callbacks writing *out and its
// description, reading into *in.
struct Db {
  Db(const Layout& l, const std::string& dir) : layout(l) {
    db.path = dir + "/";
    db.fields = layout.fields;
    db.indexes = layout.indexes;
    db.record_block_size = kFileRecordBlockSize;
    const size_t n = layout.record_size;
    db.write_record = [this, n](DbControl& c) {
      c.buffer = c.record;
      c.count = static_cast<int32_t>(n);
      bool ok = DbWriteBytes(c) == static_cast<int32_t>(n);
      if (this->layout.with_desc) {
        c.buffer = reinterpret_cast<uint8_t*>(out_desc.data());
        c.count = static_cast<int32_t>(out_desc.size());
        ok = ok && DbWriteBytes(c) == c.count;
      }
      c.result = ok && !fail_writes;
    };
    db.read_record = [this, n](DbControl& c) {
      c.buffer = c.record;
      c.count = static_cast<int32_t>(n);
      bool ok = DbReadBytes(c) == static_cast<int32_t>(n);
      in_desc.clear();
      if (this->layout.with_desc && ok) {
        in_desc.assign(GetU16(c.record + kFileRecordDescLength), '\0');
        c.buffer = reinterpret_cast<uint8_t*>(in_desc.data());
        c.count = static_cast<int32_t>(in_desc.size());
        ok = DbReadBytes(c) == c.count;
      }
      c.result = ok;
    };
    db.allocate_record = [this, n](DbControl& c) {
      spare.assign(n, 0);
      c.record = spare.data();
    };
    db.free_record = [](DbControl& c) { c.record = nullptr; };
  }
  // Reads with `mode` on `index` from `probe`: the record and its
  // description, or nothing (with the error).
  bool Read(int16_t index, int16_t mode, std::vector<uint8_t>* probe) {
    db.record = probe->data();
    db.index = index;
    db.mode = mode;
    return DbRead(db) == 1;
  }

  Layout layout;
  DbControl db;
  std::string out_desc, in_desc;
  std::vector<uint8_t> spare;
  bool fail_writes = false;
};

// What a build gave: per record given, its address or 0 when refused.
struct Built {
  std::vector<int32_t> address;
  std::vector<DbBulkRefusal> refused;
  int32_t runs = 0;
};

Built InsertOneByOne(Db& d, const std::vector<Given>& records) {
  Built out;
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<uint8_t> r = records[i].bytes;
    d.out_desc = records[i].desc;
    d.db.record = r.data();
    const int ok = DbInsert(d.db);
    out.address.push_back(ok == 1 ? GetI32(r.data()) : 0);
    if (ok != 1) out.refused.push_back({static_cast<int32_t>(i), d.db.error});
  }
  return out;
}

Built BuildInBulk(Db& d, const std::vector<Given>& records, Platform& platform,
                  const DbBulkOptions& options) {
  Built out;
  EXPECT_EQ(DbBulkBegin(d.db, platform, options), 1) << d.db.error;
  for (const Given& g : records) {
    std::vector<uint8_t> r = g.bytes;
    d.out_desc = g.desc;
    d.db.record = r.data();
    DbBulkAdd(d.db);
    out.address.push_back(GetI32(r.data()));
  }
  DbBulkReport report;
  EXPECT_EQ(DbBulkEnd(d.db, &report), 1) << d.db.error;
  out.refused = report.refused;
  out.runs = report.runs;
  for (const DbBulkRefusal& r : report.refused) out.address[static_cast<size_t>(r.position)] = 0;
  EXPECT_EQ(report.stored, static_cast<int32_t>(records.size() - report.refused.size()));
  return out;
}

// Every key field of `record` at its least (`least`) or greatest value, the
// address field too.
void Extreme(const Db& d, std::vector<uint8_t>* record, bool least) {
  for (const FieldDesc* f = d.layout.fields; f->type != 0; ++f) {
    uint8_t* p = record->data() + f->offset;
    switch (f->type) {
      case kFieldText:
        std::memset(p, least ? 0 : 0xFF, f->width);
        break;
      case kFieldInt16:
        PutI16(p, least ? INT16_MIN : INT16_MAX);
        break;
      case kFieldInt32:
        PutI32(p, least ? INT32_MIN : INT32_MAX);
        break;
      case kFieldUInt16:
        PutU16(p, least ? 0 : 0xFFFF);
        break;
      case kFieldInt8:
        p[0] = least ? 0x80 : 0x7F;
        break;
      case kFieldUInt8:
        p[0] = least ? 0 : 0xFF;
        break;
      default:
        PutU32(p, least ? 0 : 0xFFFFFFFF);
        break;
    }
  }
}

// The record as read, its address replaced by its position among the
// records given, with its description.
std::string AsGiven(const std::vector<uint8_t>& r, const std::string& desc,
                    const std::map<int32_t, size_t>& position) {
  std::vector<uint8_t> bytes = r;
  auto it = position.find(GetI32(bytes.data()));
  PutI32(bytes.data(), it == position.end() ? -1 : static_cast<int32_t>(it->second));
  return std::string(bytes.begin(), bytes.end()) + "|" + desc;
}

// Everything a reader can ask of the two databases, asked of both.
class Comparison {
 public:
  Comparison(Db& one, const Built& one_built, Db& bulk, const Built& bulk_built)
      : one_(one), bulk_(bulk), one_built_(one_built), bulk_built_(bulk_built) {
    for (size_t i = 0; i < one_built.address.size(); ++i) {
      if (one_built.address[i] != 0) one_position_[one_built.address[i]] = i;
      if (bulk_built.address[i] != 0) bulk_position_[bulk_built.address[i]] = i;
    }
  }

  void Run(const std::vector<Given>& records, bool both_ways, int probes) {
    ASSERT_EQ(Problems(one_.db, one_.layout.record_size), "");
    ASSERT_EQ(Problems(bulk_.db, bulk_.layout.record_size), "");
    ASSERT_EQ(DbRecordCount(bulk_.db), DbRecordCount(one_.db));
    int indexes = 0;
    while (one_.layout.indexes[indexes].fields != nullptr) ++indexes;
    for (int16_t i = 0; i < indexes; ++i) {
      EXPECT_EQ(Walk(bulk_, bulk_position_, i, true), Walk(one_, one_position_, i, true))
          << "index " << i << " forward";
      if (both_ways) {
        EXPECT_EQ(Walk(bulk_, bulk_position_, i, false), Walk(one_, one_position_, i, false))
            << "index " << i << " backward";
      }
    }
    // Probes from stored records (with their own address, and with the
    // address moved off), in every mode.
    std::mt19937 rng(7);
    for (int p = 0; p < probes && !records.empty(); ++p) {
      const size_t pick = rng() % records.size();
      const int16_t index = static_cast<int16_t>(rng() % static_cast<unsigned>(indexes));
      const int16_t mode = static_cast<int16_t>(1 + rng() % 5);
      const unsigned kind = rng() % 3;
      std::vector<uint8_t> a = records[pick].bytes, b = a;
      if (kind == 0 && one_built_.address[pick] != 0) {
        PutI32(a.data(), one_built_.address[pick]);
        PutI32(b.data(), bulk_built_.address[pick]);
      } else {
        PutU32(a.data(), kind == 1 ? 0 : 0xFFFFFFFF);
        PutU32(b.data(), kind == 1 ? 0 : 0xFFFFFFFF);
      }
      const bool found_one = one_.Read(index, mode, &a);
      const bool found_bulk = bulk_.Read(index, mode, &b);
      ASSERT_EQ(found_bulk, found_one)
          << "record " << pick << " index " << index << " mode " << mode << " errors "
          << bulk_.db.error << "/" << one_.db.error;
      if (!found_one) continue;
      ASSERT_EQ(AsGiven(b, bulk_.in_desc, bulk_position_), AsGiven(a, one_.in_desc, one_position_))
          << "record " << pick << " index " << index << " mode " << mode;
    }
  }

 private:
  // The records of index `i` in its order (or the reverse), as given.
  std::vector<std::string> Walk(Db& d, const std::map<int32_t, size_t>& position, int16_t i,
                                bool forward) {
    std::vector<std::string> out;
    std::vector<uint8_t> r(d.layout.record_size, 0);
    Extreme(d, &r, forward);
    for (int16_t mode = forward ? kReadAtOrAfter : kReadAtOrBefore; d.Read(i, mode, &r);
         mode = forward ? kReadNext : kReadPrevious) {
      out.push_back(AsGiven(r, d.in_desc, position));
    }
    EXPECT_EQ(d.db.error, kDbNotFound);
    return out;
  }

  Db& one_;
  Db& bulk_;
  const Built& one_built_;
  const Built& bulk_built_;
  std::map<int32_t, size_t> one_position_, bulk_position_;
};

using Make = std::function<Given(std::mt19937& rng, int i)>;

Given FileRecordOf(int32_t area, int32_t seq, const std::string& name, int32_t field4,
                   std::string desc) {
  Given g;
  const FileRecord r = MakeRecord(area, seq, name, field4, desc.size());
  g.bytes.assign(r.bytes.begin(), r.bytes.end());
  g.desc = std::move(desc);
  return g;
}

std::string Desc(std::mt19937& rng) {
  const size_t n = rng() % 7 == 0 ? rng() % 900 : rng() % 60;
  std::string d(n, 'x');
  for (char& c : d) c = static_cast<char>('a' + rng() % 26);
  return d;
}

// Areas of a few files each in order, names with repeats in any case.
Given ListRecord(std::mt19937& rng, int i) {
  const std::string name =
      std::string(1, "aAbBcC"[rng() % 6]) + std::to_string(rng() % 500) + ".ZIP";
  return FileRecordOf(1 + i / 37, 1 + i % 37, name, static_cast<int32_t>(rng() % 40) - 20,
                      Desc(rng));
}

Given LongRecord(std::mt19937& rng, int i, unsigned numbers) {
  Given g;
  g.bytes.assign(396, 0);
  char text[48];
  std::snprintf(text, sizeof text, "%c%05u", "aAbB"[rng() % 4], static_cast<unsigned>(rng() % 70));
  std::memcpy(g.bytes.data() + 4, text, std::strlen(text));
  g.bytes[4 + std::strlen(text) + 1 + rng() % 300] =
      static_cast<uint8_t>(rng());  // behind the zero
  PutI16(g.bytes.data() + 390, static_cast<int16_t>(rng() % 30) - 15);
  PutI32(g.bytes.data() + 392, static_cast<int32_t>(numbers == 0 ? i : rng() % numbers));
  return g;
}

// Small numbers of every sign and a short text of mixed case, with bytes
// behind its zero.
Given SmallRecord(std::mt19937& rng, int /*i*/) {
  Given g;
  g.bytes.assign(kSmallRecordSize, 0);
  g.bytes[4] = static_cast<uint8_t>(rng() % 3 == 0 ? 255 - rng() % 3 : rng() % 4);
  g.bytes[5] = static_cast<uint8_t>(static_cast<int>(rng() % 7) - 3);
  PutU16(g.bytes.data() + 6, static_cast<uint16_t>(rng() % 2 == 0 ? rng() % 5 : 65535 - rng() % 5));
  PutI16(g.bytes.data() + 8, static_cast<int16_t>(static_cast<int>(rng() % 600) - 300));
  const size_t n = rng() % 10;
  for (size_t k = 0; k < n; ++k) g.bytes[10 + k] = static_cast<uint8_t>("aAbBzZ{\x82"[rng() % 8]);
  if (n + 1 < 10) g.bytes[10 + n + 1 + rng() % (9 - n)] = static_cast<uint8_t>(rng());
  return g;
}

struct Case {
  const char* name;
  Layout layout;
  int records;
  Make make;
  size_t run_bytes = kDbBulkRunBytes;
};

std::vector<Given> Records(const Case& c) {
  std::mt19937 rng(1234);
  std::vector<Given> out;
  for (int i = 0; i < c.records; ++i) out.push_back(c.make(rng, i));
  return out;
}

TEST(BulkBuildTest, RecordSetsReadAsTheSameRecordsInsertedOneByOne) {
  const Case cases[] = {
      {"empty", FileLayout(), 0, ListRecord},
      {"one record", FileLayout(), 1, ListRecord},
      // Leaves of 170 entries in indexes 1 and 3, of 204 and 340 in 2 and 0.
      {"a leaf of 20-byte keys exactly", FileLayout(), 170, ListRecord},
      {"a leaf and one", FileLayout(), 171, ListRecord},
      {"a leaf of 8-byte keys and one", FileLayout(), 341, ListRecord},
      {"three levels", FileLayout(), 30000, ListRecord},
      {"many sorted runs", FileLayout(), 6000, ListRecord, 16 << 10},
      {"many equal names", FileLayout(), 3000,
       [](std::mt19937& rng, int i) {
         return FileRecordOf(1 + i / 500, 1 + i % 500, i % 3 == 0 ? "SAME.ZIP" : "same.zip", 7,
                             Desc(rng));
       }},
      {"unique clashes", FileLayout(), 2500,
       [](std::mt19937& rng, int i) {
         Given g = ListRecord(rng, i);
         if (rng() % 5 == 0) PutI32(g.bytes.data() + 8, 1 + static_cast<int32_t>(rng() % 37));
         return g;
       }},
      {"long keys", LongLayout(), 1500,
       [](std::mt19937& rng, int i) { return LongRecord(rng, i, 0); }},
      {"long keys, unique clashes, runs", LongLayout(), 1500,
       [](std::mt19937& rng, int i) { return LongRecord(rng, i, 900); }, 64 << 10},
      {"small numbers of every kind, runs", SmallLayout(), 4000, SmallRecord, 16 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Given> records = Records(c);
    DbTempDir one_dir, bulk_dir;
    Db one(c.layout, one_dir.path());
    Db bulk(c.layout, bulk_dir.path());
    ASSERT_EQ(DbOpen(one.db), 1);
    one.db.progress = nullptr;
    const Built one_built = InsertOneByOne(one, records);
    DbBulkOptions options;
    options.run_bytes = c.run_bytes;
    options.sync = false;
    const Built bulk_built = BuildInBulk(bulk, records, RealPlatform(), options);
    if (HasFailure()) return;
    std::vector<int32_t> one_refused, bulk_refused;
    for (const auto& r : one_built.refused) one_refused.push_back(r.position);
    for (const auto& r : bulk_built.refused) bulk_refused.push_back(r.position);
    ASSERT_EQ(bulk_refused, one_refused) << "the same records refused";
    if (c.run_bytes < kDbBulkRunBytes) {
      EXPECT_GT(bulk_built.runs, 2);
    }
    for (const auto& r : bulk_built.refused) {
      EXPECT_EQ(r.error, kDbDuplicate);
    }
    if (one_refused.empty()) {
      // Records take the places one by one inserts give them.
      const DbFiles a = ReadDbFiles(one_dir.path()), b = ReadDbFiles(bulk_dir.path());
      EXPECT_EQ(a.bytes[3], b.bytes[3]) << "RECORDS.DAT";
      EXPECT_EQ(std::vector<uint8_t>(a.bytes[2].begin() + 28, a.bytes[2].end()),
                std::vector<uint8_t>(b.bytes[2].begin() + 28, b.bytes[2].end()))
          << "RECORDS.FAT";
      EXPECT_EQ(one_built.address, bulk_built.address);
    }
    Comparison(one, one_built, bulk, bulk_built)
        .Run(records, c.records <= 6000, std::min(3000, 4 * c.records));
    if (HasFailure()) return;
    // The new database takes inserts, deletes and repairs as any other.
    std::vector<uint8_t> r(c.layout.record_size, 0);
    Extreme(bulk, &r, true);
    if (bulk.Read(0, kReadAtOrAfter, &r)) {
      bulk.db.record = r.data();
      EXPECT_EQ(DbDelete(bulk.db), 1) << bulk.db.error;
    }
    bulk.db.mode = 0;
    bulk.db.progress = nullptr;
    EXPECT_EQ(DbMaintain(bulk.db), 1) << bulk.db.error;
    EXPECT_EQ(Problems(bulk.db, c.layout.record_size), "");
  }
}

// Random records in the manner of the model test, bulk and one by one, over
// several seeds and run sizes.
TEST(BulkBuildTest, RandomRecordSetsAgreeWithInsertsOneByOne) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    const int n = 500 + static_cast<int>(rng() % 3000);
    std::vector<Given> records;
    for (int i = 0; i < n; ++i) {
      std::string name;
      for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) name += "aAbBcC\x82"[rng() % 7];
      Given g =
          FileRecordOf(static_cast<int32_t>(rng() % 6) - 2, static_cast<int32_t>(rng() % 1200),
                       name + ".Z", static_cast<int32_t>(rng() % 9) - 4, Desc(rng));
      if (rng() % 4 == 0) g.bytes[12 + name.size() + 3] = static_cast<uint8_t>(rng());
      records.push_back(g);
    }
    DbTempDir one_dir, bulk_dir;
    Db one(FileLayout(), one_dir.path());
    Db bulk(FileLayout(), bulk_dir.path());
    ASSERT_EQ(DbOpen(one.db), 1);
    const Built one_built = InsertOneByOne(one, records);
    DbBulkOptions options;
    options.sync = seed == 1;
    options.run_bytes = static_cast<size_t>(4096) << (rng() % 8);
    const Built bulk_built = BuildInBulk(bulk, records, RealPlatform(), options);
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    EXPECT_EQ(bulk_built.refused.size(), one_built.refused.size()) << "seed " << seed;
    Comparison(one, one_built, bulk, bulk_built).Run(records, true, 4000);
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
  }
}

// A refused record is told to the caller as written, and left out; a record
// whose write callback fails is refused at once.
TEST(BulkBuildTest, RefusedRecordsAreToldAsWrittenAndLeftOut) {
  DbTempDir dir;
  Db d(FileLayout(), dir.path());
  std::vector<std::string> told;
  DbBulkOptions options;
  options.sync = false;
  options.refused = [&](DbControl& c) {
    ASSERT_NE(c.record, nullptr);
    FileRecord r;
    std::memcpy(r.bytes.data(), c.record, r.bytes.size());
    told.push_back(std::to_string(c.count) + " " + r.name() + " " + std::to_string(c.result) + " " +
                   d.in_desc);
  };
  ASSERT_EQ(DbBulkBegin(d.db, RealPlatform(), options), 1);
  auto add = [&](int32_t area, int32_t seq, const char* name, const std::string& desc) {
    Given g = FileRecordOf(area, seq, name, 0, desc);
    d.out_desc = desc;
    d.db.record = g.bytes.data();
    return DbBulkAdd(d.db);
  };
  EXPECT_EQ(add(1, 1, "FIRST.ZIP", "first"), 1);
  EXPECT_EQ(add(1, 2, "SECOND.ZIP", std::string(500, 's')), 1);
  EXPECT_EQ(add(1, 1, "AGAIN.ZIP", std::string(300, 'a')), 1) << "a clash is found at the end";
  d.fail_writes = true;
  EXPECT_EQ(add(1, 3, "BROKEN.ZIP", "b"), 0);
  EXPECT_EQ(d.db.error, kDbWriteCallback);
  d.fail_writes = false;
  EXPECT_EQ(add(1, 4, "LAST.ZIP", ""), 1);
  DbBulkReport report;
  ASSERT_EQ(DbBulkEnd(d.db, &report), 1) << d.db.error;
  EXPECT_EQ(report.stored, 3);
  ASSERT_EQ(report.refused.size(), 2u);
  EXPECT_EQ(report.refused[0].position, 2);
  EXPECT_EQ(report.refused[0].error, kDbDuplicate);
  EXPECT_EQ(report.refused[1].position, 3);
  EXPECT_EQ(report.refused[1].error, kDbWriteCallback);
  EXPECT_EQ(told, (std::vector<std::string>{"2 AGAIN.ZIP 1536 " + std::string(300, 'a'),
                                            "3 BROKEN.ZIP 2304 b"}));
  EXPECT_EQ(Problems(d.db, kFileRecordSize), "");
  EXPECT_EQ(DbRecordCount(d.db), 3);
  const auto fat = ReadBytes(dir / "RECORDS.FAT");
  EXPECT_EQ(I32At(fat, 16), 5) << "the refused records' five blocks are free";
}

TEST(BulkBuildTest, ADirectoryWithADatabaseIsRefusedAndKeptAsItWas) {
  DbTempDir dir;
  FileRecordDb f(dir.path());
  ASSERT_EQ(DbOpen(f.db), 1);
  ASSERT_EQ(f.Insert(1, 1, "OLD.ZIP"), 1);
  DbClose(f.db);
  const DbFiles before = ReadDbFiles(dir.path());
  Db d(FileLayout(), dir.path());
  EXPECT_EQ(DbBulkBegin(d.db, RealPlatform()), 0);
  EXPECT_EQ(d.db.error, kDbOpenError + kIndexTable);
  EXPECT_EQ(DbBulkAdd(d.db), 0);
  EXPECT_EQ(ReadDbFiles(dir.path()), before);
}

// Between DbBulkBegin and DbBulkEnd the database is not one yet.
TEST(BulkBuildTest, CallsOtherThanTheBuildsWaitForItsEnd) {
  DbTempDir dir;
  Db d(FileLayout(), dir.path());
  ASSERT_EQ(DbBulkBegin(d.db, RealPlatform()), 1);
  Given g = FileRecordOf(1, 1, "A.ZIP", 0, "");
  d.db.record = g.bytes.data();
  EXPECT_EQ(DbInsert(d.db), 0);
  EXPECT_EQ(d.db.error, kDbNotOpen);
  EXPECT_EQ(DbRead(d.db), 0);
  EXPECT_EQ(d.db.error, kDbNotOpen);
  EXPECT_EQ(DbBeginBatch(d.db), 0);
  EXPECT_EQ(DbCloseFiles(d.db), 0);
  EXPECT_EQ(DbRecordCount(d.db), -1);
  // Both tables are held meanwhile: another program that opens the
  // directory cannot start the files afresh under the build.
  const std::string tables[2] = {dir / "INDEXES.FAT", dir / "RECORDS.FAT"};
  ChildGuard other(StartChild([&] {
    for (const std::string& t : tables) {
      const int fd = open(t.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 28;
      if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) == 0) return 1;
    }
    return 0;
  }));
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(DbBulkAdd(d.db), 1);
  EXPECT_EQ(DbBulkEnd(d.db), 1);
  EXPECT_EQ(DbBulkEnd(d.db), 0) << "once";
  EXPECT_EQ(DbRecordCount(d.db), 1);
  // Abandoned by DbClose: nothing is left.
  DbTempDir dir2;
  Db e(FileLayout(), dir2.path());
  ASSERT_EQ(DbBulkBegin(e.db, RealPlatform()), 1);
  e.db.record = g.bytes.data();
  EXPECT_EQ(DbBulkAdd(e.db), 1);
  DbClose(e.db);
  EXPECT_TRUE(std::filesystem::is_empty(dir2.path()));
}

// A full disk at any write of the build, a sync that fails: 0 with the write
// error of the file, and the directory as it was, empty.
TEST(BulkBuildTest, AFullDiskAnywhereLeavesOnlyTheDirectory) {
  std::mt19937 rng(5);
  std::vector<Given> records;
  for (int i = 0; i < 3000; ++i) records.push_back(ListRecord(rng, i));
  // The writes a build makes, counted once.
  int writes = 0;
  {
    DbTempDir dir;
    FaultPlatform counter(RealPlatform());
    Db d(FileLayout(), dir.path());
    DbBulkOptions options;
    options.run_bytes = 32 << 10;
    BuildInBulk(d, records, counter, options);
    writes = counter.calls(FaultOp::kWriteAt);
    ASSERT_GT(writes, 20);
  }
  // A write fails (n > 0), or a sync (n < 0): each of them, RECORDS.DAT's
  // early one first, then the four files' at the end.
  std::vector<int> failing;
  for (int nth = 1; nth <= writes; nth += nth < 8 ? 1 : 1 + writes / 9) failing.push_back(nth);
  for (int nth = 1; nth <= 5; ++nth) failing.push_back(-nth);
  for (const int nth : failing) {
    SCOPED_TRACE((nth > 0 ? "write " : "sync ") + std::to_string(nth > 0 ? nth : -nth));
    DbTempDir dir;
    FaultPlatform fp(RealPlatform());
    const bool sync = nth < 0;
    if (sync) {
      fp.FailCall(FaultOp::kSync, -nth, EIO);
    } else {
      fp.FailCall(FaultOp::kWriteAt, nth, ENOSPC);
    }
    Db d(FileLayout(), dir.path());
    DbBulkOptions options;
    options.run_bytes = 32 << 10;
    ASSERT_EQ(DbBulkBegin(d.db, fp, options), 1);
    uint16_t first_error = 0;
    for (const Given& g : records) {
      std::vector<uint8_t> r = g.bytes;
      d.out_desc = g.desc;
      d.db.record = r.data();
      if (DbBulkAdd(d.db) != 1 && first_error == 0) first_error = d.db.error;
    }
    DbBulkReport report;
    EXPECT_EQ(DbBulkEnd(d.db, &report), 0);
    const uint16_t code = d.db.error;
    EXPECT_EQ(code & 0xFF00, kDbWriteError) << code;
    if (nth == -1) {
      EXPECT_EQ(code, kDbWriteError + 3) << "RECORDS.DAT";
    }
    if (first_error != 0) {
      EXPECT_EQ(first_error, code) << "the failure sticks";
    }
    std::string left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      left += " " + e.path().filename().string();
    EXPECT_EQ(left, "");
    EXPECT_EQ(DbRecordCount(d.db), -1);
    EXPECT_EQ(d.db.error, kDbNotOpen);
  }
}

}  // namespace
}  // namespace volken::test
