// The database library opening and working on damaged database files:
// every call ends with 1 or 0 and an error code of its kinds, never a
// crash; a call that never returns is caught by the fuzzer's time limit.
//
// Input: a bundle (fuzz_support.h) with the four files INDEXES.FAT,
// INDEXES.DAT, RECORDS.FAT and RECORDS.DAT (any of them missing), opened
// with the file databases' record layout (tools/db/file_record_db.h), and
// "ops", the calls to make, one byte each followed by its arguments:
//   0 count   1 walk index (1 byte) upwards   2 read at an address (4)
//   3 read by key: mode (1), index (1), area (4), sequence (4), name (12)
//   4 insert: area (4), sequence (4), name (12), field 4 (4), description
//     length (1)   5 delete the record read last   6 update it with a new
//   sequence (4)   7 check   8 maintain (1)   9 pack (1)   10 begin a batch
//   11 end it   12 lock the record read last   13 unlock it
//   14 close the files and open them again
// With VOLKEN_FUZZ_SEED_OUT naming a file, the database as the calls leave
// it is written there as a bundle with the same "ops" (how the seeds are
// made from a database the library built).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/lib/database.h"
#include "db/lib/verify.h"
#include "file_record_db.h"
#include "fuzz_support.h"
#include "ra/le_bytes.h"

namespace {

using namespace volken;

constexpr const char* kFiles[] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};
constexpr int kMaxOps = 48;
constexpr int kMaxWalk = 300;

void CheckCall(int rc, const DbControl& db, const char* what) {
  FUZZ_CHECK(rc == 0 || rc == 1, std::string(what) + " returned neither 1 nor 0");
  FUZZ_CHECK((rc == 1) == (db.error == 0), std::string(what) + ": result and error code disagree");
  const unsigned kind = db.error >> 8, file = db.error & 0xFF;
  FUZZ_CHECK(kind <= 0xF && (file <= 3 || kind >= 4),
             std::string(what) + ": an unknown error code");
}

class Ops {
 public:
  Ops(const std::string* s) : s_(s ? *s : std::string()) {}
  bool more() const { return at_ < s_.size(); }
  uint8_t Byte() { return at_ < s_.size() ? static_cast<uint8_t>(s_[at_++]) : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  void Name(uint8_t* p) {
    for (int i = 0; i < 12; ++i) p[i] = Byte();
    p[12] = 0;
  }

 private:
  std::string s_;
  size_t at_ = 0;
};

// The bytes of the four files as they stand now.
size_t DatabaseBytes(const fuzz::Scratch& scratch) {
  size_t n = 0;
  for (const char* f : kFiles) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(scratch.path() + "/db/" + f, ec);
    if (!ec) n += static_cast<size_t>(size);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Bundle b =
      fuzz::ParseBundle(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Scratch scratch;
  for (const char* f : kFiles)
    if (const std::string* bytes = fuzz::Find(b, f)) scratch.Write(std::string("db/") + f, *bytes);
  scratch.Write("db/.keep", "");
  fuzz::SandboxPlatform platform(scratch.path());

  DbControl db;
  FileRecordBuffer read;
  SetUpFileDb(db, scratch.path() + "/db/", &read);
  std::array<uint8_t, kFileRecordSize> record{};
  std::vector<uint8_t> description;
  db.write_record = [&description](DbControl& c) {
    c.buffer = c.record;
    c.count = kFileRecordSize;
    bool ok = DbWriteBytes(c) == static_cast<int32_t>(kFileRecordSize);
    c.buffer = description.data();
    c.count = GetU16(c.record + 206);
    if (c.count > static_cast<int32_t>(description.size()))
      c.count = static_cast<int32_t>(description.size());
    if (c.count > 0) ok = ok && DbWriteBytes(c) == c.count;
    c.result = ok ? 1 : 0;
  };
  const int opened = DbOpen(db, platform);
  CheckCall(opened, db, "DbOpen");
  db.progress = nullptr;
  if (opened == 1) {
    Ops ops(fuzz::Find(b, "ops"));
    bool have_record = false;
    for (int n = 0; n < kMaxOps && ops.more(); ++n) {
      const int op = ops.Byte() % 15;
      switch (op) {
        case 0: {
          const int32_t count = DbRecordCount(db);
          FUZZ_CHECK(count >= -1, "a negative record count");
          FUZZ_CHECK((count < 0) == (db.error != 0), "DbRecordCount and its error disagree");
          break;
        }
        case 1: {
          db.index = static_cast<int16_t>(ops.Byte() % 5);
          read.bytes.fill(0);
          PutI32(read.bytes.data() + 4, INT32_MIN);
          PutI32(read.bytes.data() + 8, INT32_MIN);
          PutI32(read.bytes.data() + 65, INT32_MIN);
          int16_t mode = 4;
          for (int k = 0; k < kMaxWalk; ++k) {
            db.record = read.bytes.data();
            db.mode = mode;
            mode = 5;
            const int rc = DbRead(db);
            CheckCall(rc, db, "DbRead (walk)");
            if (rc != 1) break;
            have_record = true;
            record = read.bytes;
          }
          break;
        }
        case 2:
          read.bytes.fill(0);
          PutI32(read.bytes.data(), ops.Int());
          db.record = read.bytes.data();
          db.mode = 10;
          CheckCall(DbRead(db), db, "DbRead (address)");
          if (db.error == 0) {
            have_record = true;
            record = read.bytes;
          }
          break;
        case 3: {
          read.bytes.fill(0);
          db.mode = static_cast<int16_t>(ops.Byte() % 12);
          db.index = static_cast<int16_t>(ops.Byte() % 5);
          PutI32(read.bytes.data() + 4, ops.Int());
          PutI32(read.bytes.data() + 8, ops.Int());
          ops.Name(read.bytes.data() + 12);
          db.record = read.bytes.data();
          CheckCall(DbRead(db), db, "DbRead (key)");
          if (db.error == 0) {
            have_record = true;
            record = read.bytes;
          }
          break;
        }
        case 4: {
          std::array<uint8_t, kFileRecordSize> r{};
          PutI32(r.data() + 4, ops.Int());
          PutI32(r.data() + 8, ops.Int());
          ops.Name(r.data() + 12);
          PutI32(r.data() + 65, ops.Int());
          const uint8_t len = ops.Byte();
          description.assign(len, 'd');
          PutU32(r.data() + 206, len);
          db.record = r.data();
          CheckCall(DbInsert(db), db, "DbInsert");
          break;
        }
        case 5:
          if (!have_record) break;
          db.record = record.data();
          CheckCall(DbDelete(db), db, "DbDelete");
          have_record = false;
          break;
        case 6:
          if (!have_record) break;
          PutI32(record.data() + 8, ops.Int());
          description.assign(GetU16(record.data() + 206), 'u');
          db.record = record.data();
          CheckCall(DbUpdate(db), db, "DbUpdate");
          break;
        case 7: {
          VerifyReport report;
          VerifyDatabase(db, &report, kFileRecordSize);
          // Problems come from the files' bytes, not from numbers in them.
          FUZZ_CHECK(report.problems.size() <= DatabaseBytes(scratch) + 1000,
                     "the check reports more problems than the files have bytes: " +
                         std::to_string(report.problems.size()) + ", the last " +
                         report.problems.back());
          break;
        }
        case 8:
          db.mode = static_cast<int16_t>(ops.Byte() % 5);
          CheckCall(DbMaintain(db), db, "DbMaintain");
          break;
        case 9:
          db.mode = static_cast<int16_t>(ops.Byte() % 4);
          CheckCall(DbPack(db), db, "DbPack");
          break;
        case 10:
          CheckCall(DbBeginBatch(db), db, "DbBeginBatch");
          break;
        case 11:
          CheckCall(DbEndBatch(db), db, "DbEndBatch");
          break;
        case 12:
          if (!have_record) break;
          db.record = record.data();
          CheckCall(DbLockRecord(db), db, "DbLockRecord");
          break;
        case 13:
          if (!have_record) break;
          db.record = record.data();
          CheckCall(DbUnlockRecord(db), db, "DbUnlockRecord");
          break;
        case 14:
          CheckCall(DbCloseFiles(db), db, "DbCloseFiles");
          CheckCall(DbReopen(db), db, "DbReopen");
          break;
      }
    }
  }
  DbClose(db);

  if (const char* out = std::getenv("VOLKEN_FUZZ_SEED_OUT")) {
    fuzz::Bundle seed;
    for (const char* f : kFiles) {
      std::string bytes;
      if (scratch.Read(std::string("db/") + f, &bytes)) seed[f] = bytes;
    }
    if (const std::string* ops = fuzz::Find(b, "ops")) seed["ops"] = *ops;
    FILE* f = std::fopen(out, "wb");
    if (f != nullptr) {
      const std::string bytes = fuzz::MakeBundle(seed);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
