// Long random sequences of inserts, deletes, updates and reads in every mode
// against an in-memory model of the records and of each index's order, with
// the verifier and a full comparison of the contents every few steps; then
// maintenance and compaction, after which the contents must be the same.
//
// Two record layouts: the program's file records with its four indexes, and
// records with 390-byte keys (ten to a page: deep trees whose internal pages
// borrow and merge) and a unique index behind two with duplicates.
//
// The run in `make test` is short. A long run by hand, checking after every
// step (steps per seed, the seeds, how often the full check runs):
//   VOLKEN_DB_MODEL_STEPS=200000 VOLKEN_DB_MODEL_EVERY=1 VOLKEN_DB_MODEL_SEEDS=1,2,3
//   build/db_lib_test --gtest_filter='Layouts/Model*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/database.h"
#include "db_test_util.h"
#include "file_record_layout.h"
#include "long_key_layout.h"
#include "ra/le_bytes.h"

namespace volken::test {
namespace {

// Drives the database library and an in-memory model with the same random operations and asserts
// that both agree. A Layout describes the records and keys to both sides; CompareField orders keys
// from it, and Model keeps one std::set per index, holding pointers into its own record bytes.
// ModelRun picks an operation, asks the model what must happen, calls the library through one
// shared DbControl and applies a successful change to the model afterwards. The record callbacks
// pass descriptions through out_desc_ and in_desc_, so out_desc_ must be set before DbInsert or
// DbUpdate. The Layout must outlive the run, which refers to it throughout.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

std::vector<unsigned> EnvSeeds() {
  std::vector<unsigned> seeds;
  const char* v = std::getenv("VOLKEN_DB_MODEL_SEEDS");
  std::stringstream in(v != nullptr && *v != '\0' ? v : "11,12,13");
  // std::stoul throws on a part without a number, such as the empty one in "1,,2".
  for (std::string part; std::getline(in, part, ',');) seeds.push_back(std::stoul(part));
  return seeds;
}

// A key field as the model compares it, independently of the library.
struct ModelField {
  int16_t type;  // 1 text (only a..z folded, up to the width or a zero), 2 i16, 3 i32, 10 address
  size_t offset;
  // Bounds the text comparison; for the other types CompareField takes the size from the type and
  // ignores this.
  size_t width;
};

int CompareField(const ModelField& f, const uint8_t* a, const uint8_t* b) {
  switch (f.type) {
    case kFieldText:
      for (size_t i = 0; i < f.width; ++i) {
        // Bytes outside a..z, such as the 0x82 that RandomName can produce, compare by their plain
        // unsigned value.
        auto fold = [](uint8_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
        const int x = fold(a[f.offset + i]);
        const int y = fold(b[f.offset + i]);
        if (x != y) return x < y ? -1 : 1;
        // Both texts end here and are equal, whatever lies behind the zero. If just one had ended,
        // the line above would have decided: "AB" against "ABC" compares 0 with 67 at the third
        // byte, so the shorter text sorts first.
        if (x == 0) return 0;
      }
      return 0;
    case kFieldInt16: {
      const int x = GetI16(a + f.offset), y = GetI16(b + f.offset);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case kFieldInt32: {
      const int32_t x = GetI32(a + f.offset), y = GetI32(b + f.offset);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: {
      // Addresses compare unsigned. The probe address 0xFFFFFFFF used in Read is thus the largest
      // value; compared signed it would be -1 and sort first.
      const uint32_t x = GetU32(a + f.offset), y = GetU32(b + f.offset);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
  }
}

struct Layout {
  const char* name;
  const FieldDesc* fields;
  const IndexDesc* indexes;
  size_t record_size;
  // In the same order as `indexes`, because Read uses one number for both. Model's comparators
  // point at the inner vectors, so the list must not change once a Model exists.
  std::vector<std::vector<ModelField>> keys;  // per index; duplicates end with the address
  std::vector<bool> unique;
  // Fills the record's fields (not its address) with random values.
  void (*randomize)(std::mt19937& rng, uint8_t* record, bool keys_only);
};

// Gives one to three characters. With 7 letters the byte 0x82 can occur, with 6 it cannot. The
// small alphabet in both cases makes names that differ in case but are equal as keys, such as "aB"
// and "Ab".
std::string RandomName(std::mt19937& rng, int letters) {
  std::string name;
  const int n = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < n; ++i) name += "aAbBcC\x82"[rng() % static_cast<unsigned>(letters)];
  return name;
}

void RandomFileRecord(std::mt19937& rng, uint8_t* r, bool keys_only) {
  // Six areas (-2 to 3) times 1200 sequence numbers leave 7200 different keys for the unique
  // index, few enough that inserts sometimes hit a taken one.
  PutI32(r + 4, static_cast<int32_t>(rng() % 6) - 2);  // area
  PutI32(r + 8, static_cast<int32_t>(rng() % 1200));   // sequence: clashes now and then
  // In an update the buffer holds the old record, so the rest of a longer old name must be
  // cleared. The new name has at most 5 bytes, which leaves a terminator within the 12.
  std::memset(r + 12, 0, 12);
  const std::string name = RandomName(rng, 7) + ".Z";
  std::memcpy(r + 12, name.data(), name.size());
  // Bytes behind the terminator belong to the key but not to its value.
  if (rng() % 4 == 0) r[12 + name.size() + 1] = static_cast<uint8_t>(rng());
  PutI32(r + 65, static_cast<int32_t>(rng() % 9) - 4);
  // What follows is in no key; when an old record was copied in, its values stay.
  if (keys_only) return;
  PutI32(r + 25, static_cast<int32_t>(rng()));  // file size
  // One length in five is drawn from 0 to 899, the others from 0 to 59, so records differ widely
  // in size. All of them fit the 16 bits with which the length is read back.
  const uint32_t desc = rng() % 5 == 0 ? static_cast<uint32_t>(rng() % 900) : rng() % 60;
  PutU32(r + kFileRecordDescLength, desc);
}

// Everything behind the address is part of a key (386 + 2 + 4 bytes), so keys_only makes no
// difference here.
void RandomLongRecord(std::mt19937& rng, uint8_t* r, bool keys_only) {
  std::memset(r + 4, 0, 386);
  char text[32];
  std::snprintf(text, sizeof text, "%s%03u", RandomName(rng, 6).c_str(),
                static_cast<unsigned>(rng() % 60));
  std::memcpy(r + 4, text, std::strlen(text));
  // Scatters random bytes behind the terminator, 37 apart. They must not affect the order, yet
  // must come back unchanged when the record is read.
  for (size_t i = 4 + std::strlen(text) + 1; i < 390; i += 37) r[i] = static_cast<uint8_t>(rng());
  PutI16(r + 390, static_cast<int16_t>(rng() % 40) - 20);
  PutI32(r + 392, static_cast<int32_t>(rng() % 6000));  // unique
  (void)keys_only;
}

Layout FileLayout() {
  Layout l{"file records", FileRecordFields(), FileRecordIndexes(), kFileRecordSize, {}, {},
           nullptr};
  const ModelField address{kFieldAddress, 0, 4}, area{kFieldInt32, 4, 4}, seq{kFieldInt32, 8, 4},
      name{kFieldText, 12, 12}, field4{kFieldInt32, 65, 4};
  // The first key has no address at its end because its index is unique; in the others the address
  // tells records with equal fields apart.
  l.keys = {{area, seq}, {area, name, address}, {name, address}, {field4, name, address}};
  l.unique = {true, false, false, false};
  l.randomize = RandomFileRecord;
  return l;
}

Layout LongLayout() {
  Layout l{"390-byte keys", LongFields(), LongIndexes(), 396, {}, {}, nullptr};
  const ModelField address{kFieldAddress, 0, 4}, text{kFieldText, 4, 386},
      small{kFieldInt16, 390, 2}, number{kFieldInt32, 392, 4};
  l.keys = {{text, address}, {small, address}, {number}};
  l.unique = {false, false, true};
  l.randomize = RandomLongRecord;
  return l;
}

// The records as they should be, and each index's order over them.
class Model {
 public:
  // Each set gets a comparator pointing into layout.keys, so the caller's Layout has to stay alive
  // and in place.
  explicit Model(const Layout& layout) : layout_(layout) {
    for (size_t i = 0; i < layout.keys.size(); ++i) orders_.emplace_back(Less{&layout.keys[i]});
  }
  struct Stored {
    std::vector<uint8_t> bytes;
    std::string desc;
  };
  int Compare(size_t index, const uint8_t* a, const uint8_t* b) const {
    for (const ModelField& f : layout_.keys[index]) {
      const int c = CompareField(f, a, b);
      if (c != 0) return c;
    }
    return 0;
  }
  // The record of another address whose key clashes in a unique index.
  bool Clashes(const uint8_t* r, int32_t self) const {
    // An update passes its own address as `self`, so keeping its key is no clash. An insert has no
    // address yet and passes -1.
    for (size_t i = 0; i < orders_.size(); ++i) {
      if (!layout_.unique[i]) continue;
      auto it = orders_[i].find(r);
      if (it != orders_[i].end() && GetI32(*it) != self) return true;
    }
    return false;
  }
  // Callers check Clashes first: a std::set silently drops an equal key, and the record would then
  // be missing from that index's order.
  void Put(int32_t address, std::vector<uint8_t> bytes, std::string desc) {
    // The old pointers must leave the sets before the bytes they are sorted by are replaced. The
    // new ones stay valid because std::map does not move its nodes.
    Remove(address);
    Stored& s = records_[address];
    s.bytes = std::move(bytes);
    s.desc = std::move(desc);
    for (auto& o : orders_) o.insert(s.bytes.data());
  }
  void Remove(int32_t address) {
    auto it = records_.find(address);
    if (it == records_.end()) return;
    // Erasing compares keys, so the bytes must still exist here; the record itself goes last. In
    // an index with duplicates the address at the end of the key makes sure this record is the one
    // removed.
    for (auto& o : orders_) o.erase(it->second.bytes.data());
    records_.erase(it);
  }
  // The address a read with `mode` should find for `probe`, or 0.
  int32_t Find(size_t index, int mode, const uint8_t* probe) const {
    // For keys 10, 20 and 30, a probe of 20 gives 10, 20, 20, 20, 30 in modes 1 to 5, and a probe
    // of 25 gives 20, 20, nothing, 30, 30. In indexes with duplicates the probe's address counts
    // as part of the key, so mode 3 needs it to match as well.
    const auto& o = orders_[index];
    auto it = o.end();
    switch (mode) {
      case 1:
        it = o.lower_bound(probe);
        if (it == o.begin()) return 0;
        --it;
        break;
      case 2:
        it = o.upper_bound(probe);
        if (it == o.begin()) return 0;
        --it;
        break;
      case 3:
        it = o.lower_bound(probe);
        if (it != o.end() && Compare(index, probe, *it) != 0) return 0;
        break;
      case 4:
        it = o.lower_bound(probe);
        break;
      default:
        it = o.upper_bound(probe);
        break;
    }
    return it == o.end() ? 0 : GetI32(*it);
  }
  const std::map<int32_t, Stored>& records() const { return records_; }

 private:
  struct Less {
    const std::vector<ModelField>* fields;
    bool operator()(const uint8_t* a, const uint8_t* b) const {
      for (const ModelField& f : *fields) {
        const int c = CompareField(f, a, b);
        if (c != 0) return c < 0;
      }
      return false;
    }
  };
  const Layout& layout_;
  std::map<int32_t, Stored> records_;
  std::vector<std::set<const uint8_t*, Less>> orders_;
};

class ModelRun {
 public:
  ModelRun(const Layout& layout, unsigned seed) : layout_(layout), model_(layout), rng_(seed) {
    db_.path = dir_.path() + "/";
    db_.fields = layout.fields;
    db_.indexes = layout.indexes;
    db_.record_block_size = kFileRecordBlockSize;
    const size_t n = layout.record_size;
    // Tells the two layouts apart by record size; the long records carry no description.
    const bool with_desc = layout.record_size == kFileRecordSize;
    // Writes the fixed part, then the description with the length that the record itself states.
    // read_record takes them in the same order and needs that length before it can size its
    // buffer.
    db_.write_record = [this, n, with_desc](DbControl& c) {
      c.buffer = c.record;
      c.count = static_cast<int32_t>(n);
      bool ok = DbWriteBytes(c) == static_cast<int32_t>(n);
      if (with_desc) {
        c.buffer = reinterpret_cast<uint8_t*>(out_desc_.data());
        c.count = GetU16(c.record + kFileRecordDescLength);
        ok = ok && DbWriteBytes(c) == c.count;
      }
      c.result = ok;
    };
    db_.read_record = [this, n, with_desc](DbControl& c) {
      c.buffer = c.record;
      c.count = static_cast<int32_t>(n);
      bool ok = DbReadBytes(c) == static_cast<int32_t>(n);
      // Cleared first so that a record without a description compares equal to the empty string
      // NewDesc returned for it.
      in_desc_.clear();
      if (with_desc && ok) {
        in_desc_.assign(GetU16(c.record + kFileRecordDescLength), '\0');
        c.buffer = reinterpret_cast<uint8_t*>(in_desc_.data());
        c.count = static_cast<int32_t>(in_desc_.size());
        ok = DbReadBytes(c) == c.count;
      }
      c.result = ok;
    };
    // Lends the run's own buffer, zeroed, which is why free_record merely drops the pointer.
    db_.allocate_record = [this, n](DbControl& c) {
      spare_.assign(n, 0);
      c.record = spare_.data();
    };
    db_.free_record = [](DbControl& c) { c.record = nullptr; };
  }

  void Run(int steps, int every) {
    ASSERT_EQ(DbOpen(db_), 1);
    db_.progress = nullptr;
    for (step_ = 1; step_ <= steps; ++step_) {
      // Phases of growth and of shrinking, so that pages split and merge.
      const bool growing = (step_ / 2000) % 3 != 2;
      const unsigned roll = rng_() % 100;
      const bool empty = model_.records().empty();
      // The other operations pick a stored record through AnyAddress, which would divide by zero
      // on an empty model.
      if (empty || roll < (growing ? 55u : 10u)) {
        Insert();
      } else if (roll < (growing ? 65u : 65u)) {
        Delete();
      } else if (roll < 75u) {
        Update();
      } else {
        Read();
      }
      // An ASSERT in a helper leaves just that helper, so the loop has to stop by itself.
      if (::testing::Test::HasFatalFailure()) return;
      // The check draws no random numbers, so a smaller `every` does not shift the random sequence
      // of a seed.
      if (step_ % every == 0) CheckAll();
      if (::testing::Test::HasFailure()) return;
    }
    // step_ is now steps + 1, so a failure in the closing checks of a 6500-step run is reported as
    // step 6501.
    CheckAll();
    if (::testing::Test::HasFailure()) return;
    // Maintenance and compaction keep the contents.
    for (int16_t mode : {2, 0}) {
      db_.mode = mode;
      ASSERT_EQ(DbMaintain(db_), 1) << "maintain " << mode << " " << db_.error;
    }
    CheckAll();
    for (int16_t f : {0, 2}) {
      db_.mode = f;
      ASSERT_EQ(DbPack(db_), 1) << "pack " << f << " " << db_.error;
    }
    CheckAll();
    for (const char* table : {"INDEXES.FAT", "RECORDS.FAT"}) {
      const auto fat = ReadBytes(dir_ / table);
      EXPECT_EQ(I32At(fat, 16), 0) << table << ": no free block after packing";
      EXPECT_EQ(I32At(fat, 12), -1) << table;
    }
    // The number at byte 4 of each table must equal the real length of its data file after
    // packing.
    EXPECT_EQ(FileSize(dir_ / "RECORDS.DAT"), I32At(ReadBytes(dir_ / "RECORDS.FAT"), 4));
    EXPECT_EQ(FileSize(dir_ / "INDEXES.DAT"), I32At(ReadBytes(dir_ / "INDEXES.FAT"), 4));
    ops_done_ += step_;
  }

  std::string Stats() const {
    std::ostringstream out;
    out << layout_.name << ": " << model_.records().size() << " records at the end, depths";
    for (int d : depths_) out << " " << d;
    out << ", " << clashes_ << " clashes, " << misses_ << " reads finding nothing";
    return out.str();
  }

 private:
  std::string Where() const { return std::string(layout_.name) + " step " + std::to_string(step_); }

  // Starts from zeros or from a copy of `from`; randomize then overwrites the fields, so with
  // keys_only the rest of the old record survives.
  std::vector<uint8_t> NewRecord(bool keys_only, const uint8_t* from = nullptr) {
    std::vector<uint8_t> r(layout_.record_size, 0);
    if (from != nullptr) std::memcpy(r.data(), from, r.size());
    layout_.randomize(rng_, r.data(), keys_only);
    return r;
  }
  std::string NewDesc(const std::vector<uint8_t>& r) {
    if (layout_.record_size != kFileRecordSize) return "";
    // The length comes from the record, because the write callback sends that many bytes out of
    // this string. Any change to the length field must therefore come before this call.
    std::string d(GetU16(r.data() + kFileRecordDescLength), '\0');
    for (char& c : d) c = static_cast<char>('a' + rng_() % 26);
    return d;
  }
  int32_t AnyAddress() {
    auto it = model_.records().begin();
    std::advance(it, static_cast<long>(rng_() % model_.records().size()));
    return it->first;
  }

  void Insert() {
    auto r = NewRecord(false);
    out_desc_ = NewDesc(r);
    // The model decides beforehand whether the library must refuse. After a refusal the model
    // stays as it was, so a later CheckAll also shows that the library stored nothing.
    const bool clash = model_.Clashes(r.data(), -1);
    db_.record = r.data();
    const int ok = DbInsert(db_);
    if (clash) {
      ++clashes_;
      ASSERT_EQ(ok, 0) << Where();
      ASSERT_EQ(db_.error, kDbDuplicate) << Where();
      return;
    }
    ASSERT_EQ(ok, 1) << Where() << " error " << db_.error;
    // The library has put the new record's address into its first four bytes. It must not belong
    // to a stored record.
    const int32_t address = GetI32(r.data());
    ASSERT_EQ(model_.records().count(address), 0u) << Where();
    model_.Put(address, r, out_desc_);
  }

  void Delete() {
    const int32_t address = AnyAddress();
    // A copy, because the library gets a writable pointer and the model's sets are ordered by the
    // original bytes.
    std::vector<uint8_t> r = model_.records().at(address).bytes;
    db_.record = r.data();
    ASSERT_EQ(DbDelete(db_), 1) << Where() << " error " << db_.error;
    model_.Remove(address);
  }

  void Update() {
    const int32_t address = AnyAddress();
    const auto& old = model_.records().at(address);
    // Now and then only the parts beside the keys change.
    auto r = rng_() % 4 == 0 ? old.bytes : NewRecord(rng_() % 2 == 0, old.bytes.data());
    // Changes the length of the description independently of the keys, so records also grow and
    // shrink in place of staying one size.
    if (layout_.record_size == kFileRecordSize && rng_() % 2 == 0) {
      PutU32(r.data() + kFileRecordDescLength, rng_() % 700);
    }
    PutI32(r.data(), address);
    out_desc_ = NewDesc(r);
    const bool clash = model_.Clashes(r.data(), address);
    db_.record = r.data();
    const int ok = DbUpdate(db_);
    if (clash) {
      ++clashes_;
      ASSERT_EQ(ok, 0) << Where();
      ASSERT_EQ(db_.error, kDbDuplicate) << Where();
      return;
    }
    ASSERT_EQ(ok, 1) << Where() << " error " << db_.error;
    model_.Put(address, r, out_desc_);
  }

  void Read() {
    const size_t index = rng_() % layout_.keys.size();
    const int16_t mode = static_cast<int16_t>(1 + rng_() % 5);
    // Search values: a stored record's, the same with its address moved
    // off, or random ones.
    std::vector<uint8_t> probe;
    const unsigned kind = rng_() % 3;
    if (kind < 2) {
      probe = model_.records().at(AnyAddress()).bytes;
      // Address 0 sorts before and 0xFFFFFFFF behind the records with equal fields. In an index
      // with duplicates, mode 4 with 0 should therefore find the first of them and mode 2 with
      // 0xFFFFFFFF the last, while mode 3 should find nothing. The unique indexes ignore the
      // address.
      if (kind == 1) PutU32(probe.data(), rng_() % 2 == 0 ? 0 : 0xFFFFFFFF);
    } else {
      probe = NewRecord(true);
      PutU32(probe.data(), rng_());
    }
    const int32_t want = model_.Find(index, mode, probe.data());
    const std::vector<uint8_t> before = probe;
    db_.record = probe.data();
    db_.index = static_cast<int16_t>(index);
    db_.mode = mode;
    const int ok = DbRead(db_);
    if (want == 0) {
      ++misses_;
      ASSERT_EQ(ok, 0) << Where() << " index " << index << " mode " << mode;
      ASSERT_EQ(db_.error, kDbNotFound) << Where();
      ASSERT_EQ(probe, before) << Where() << ": the search values stay";
      return;
    }
    ASSERT_EQ(ok, 1) << Where() << " index " << index << " mode " << mode << " error " << db_.error;
    ASSERT_EQ(GetI32(probe.data()), want) << Where() << " index " << index << " mode " << mode;
    const auto& stored = model_.records().at(want);
    // Compares the whole record, including bytes behind a text's terminator that the key
    // comparison skips.
    ASSERT_EQ(probe, stored.bytes) << Where();
    ASSERT_EQ(in_desc_, stored.desc) << Where();
  }

  void CheckAll() {
    VerifyReport report;
    // The structure is verified before the contents are compared, and an empty string means no
    // problems were found.
    ASSERT_EQ(Problems(db_, layout_.record_size, &report), "") << Where();
    depths_ = report.depths;
    ASSERT_EQ(report.records, static_cast<int32_t>(model_.records().size())) << Where();
    ASSERT_EQ(DbRecordCount(db_), static_cast<int32_t>(model_.records().size())) << Where();
    for (const auto& [address, stored] : model_.records()) {
      // Everything but the address is zero, so the bytes compared below must have come from the
      // database.
      std::vector<uint8_t> r(layout_.record_size, 0);
      PutI32(r.data(), address);
      db_.record = r.data();
      db_.mode = 10;
      ASSERT_EQ(DbRead(db_), 1) << Where() << " address " << address;
      ASSERT_EQ(r, stored.bytes) << Where() << " address " << address;
      ASSERT_EQ(in_desc_, stored.desc) << Where();
    }
  }

  const Layout& layout_;
  Model model_;
  std::mt19937 rng_;
  // Declared before db_, so the control block is destroyed before the directory object.
  DbTempDir dir_;
  DbControl db_;
  std::string out_desc_, in_desc_;
  std::vector<uint8_t> spare_;
  int step_ = 0;
  int clashes_ = 0, misses_ = 0;
  std::vector<int> depths_;

 public:
  int64_t ops_done_ = 0;
};

class ModelTest : public ::testing::TestWithParam<int> {};

TEST_P(ModelTest, RandomOperationsMatchTheModel) {
  const Layout layout = GetParam() == 0 ? FileLayout() : LongLayout();
  const int steps = EnvInt("VOLKEN_DB_MODEL_STEPS", 6500);
  // At least 1, because std::atoi gives 0 for text that is no number and Run computes step_ %
  // every.
  const int every = std::max(1, EnvInt("VOLKEN_DB_MODEL_EVERY", 250));
  for (unsigned seed : EnvSeeds()) {
    // A new run per seed starts with its own directory, database and model, so seeds do not affect
    // each other.
    ModelRun run(layout, seed);
    run.Run(steps, every);
    if (HasFailure()) {
      ADD_FAILURE() << "seed " << seed;
      return;
    }
    std::printf("seed %u, %d steps: %s\n", seed, steps, run.Stats().c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ModelTest, ::testing::Values(0, 1));

}  // namespace
}  // namespace volken::test
