// The program's file record (db/file_record.h, where its layout is written
// down) as the tests and the insert benchmark use it: a record buffer with
// setters, and a control block whose callbacks store and read a record.
#ifndef VOLKEN_TESTS_DB_LIB_FILE_RECORD_LAYOUT_H_
#define VOLKEN_TESTS_DB_LIB_FILE_RECORD_LAYOUT_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/file_record.h"
#include "db/lib/database.h"
#include "ra/le_bytes.h"

namespace volken::test {

// The layout is the program's own (db/file_record.h).
inline constexpr size_t kFileRecordSize = volken::kFileRecordSize;
inline constexpr uint16_t kFileRecordBlockSize = volken::kFileRecordBlockSize;
inline constexpr int kFileRecordDescLength = static_cast<int>(volken::kFileRecordDescLength);
using volken::FileRecordFields;
using volken::FileRecordIndexes;
using volken::ReadFileRecord;
using volken::SetFileRecordLayout;
using volken::WriteFileRecord;

// One file record buffer with accessors at its offsets.
struct FileRecord {
  std::array<uint8_t, kFileRecordSize> bytes{};

  int32_t address() const { return GetI32(bytes.data()); }
  void set_area(int32_t v) { PutI32(bytes.data() + 4, v); }
  int32_t area() const { return GetI32(bytes.data() + 4); }
  void set_sequence(int32_t v) { PutI32(bytes.data() + 8, v); }
  int32_t sequence() const { return GetI32(bytes.data() + 8); }
  void set_name(std::string_view name) {
    std::memset(bytes.data() + 12, 0, 13);
    if (!name.empty())
      std::memcpy(bytes.data() + 12, name.data(), std::min<size_t>(name.size(), 12));
  }
  std::string name() const {
    const char* p = reinterpret_cast<const char*>(bytes.data() + 12);
    return std::string(p, strnlen(p, 12));
  }
  void set_field4(int32_t v) { PutI32(bytes.data() + 65, v); }
  void set_desc_length(uint32_t v) { PutU32(bytes.data() + kFileRecordDescLength, v); }
  uint16_t desc_length() const { return GetU16(bytes.data() + kFileRecordDescLength); }
};

// A file record with the key fields and the description length set.
inline FileRecord MakeRecord(int32_t area, int32_t seq, std::string_view name, int32_t field4,
                             size_t desc_length) {
  FileRecord r;
  r.set_area(area);
  r.set_sequence(seq);
  r.set_name(name);
  r.set_field4(field4);
  r.set_desc_length(static_cast<uint32_t>(desc_length));
  return r;
}

// Fills a control block for a file database in `dir` (no separator at its
// end) with the program's record callbacks (db/file_record.h): they store
// the 211 record bytes and then the description held in *description, and
// read them back (the description into *read_description, or *description
// when it is null). Record buffers of
// the allocate-record callback live until free-record or the control block.
inline void SetUpFileRecordDb(DbControl& db, const std::string& dir,
                              std::vector<uint8_t>* description,
                              std::vector<uint8_t>* read_description = nullptr) {
  if (read_description == nullptr) read_description = description;
  db.path = dir + "/";
  SetFileRecordLayout(db);
  // The program's own callbacks, which report a short transfer as a failure.
  auto layout = std::make_shared<const uint8_t*>(nullptr);
  db.write_record = [description, layout, write = WriteFileRecord(layout.get())](DbControl& c) {
    *layout = description->data();
    write(c);
  };
  db.read_record = ReadFileRecord(read_description);
  auto pool = std::make_shared<std::vector<std::unique_ptr<uint8_t[]>>>();
  db.allocate_record = [pool](DbControl& c) {
    pool->push_back(std::make_unique<uint8_t[]>(kFileRecordSize));
    c.record = pool->back().get();
  };
  db.free_record = [pool](DbControl& c) {
    for (auto it = pool->begin(); it != pool->end(); ++it) {
      if (it->get() == c.record) {
        pool->erase(it);
        break;
      }
    }
    c.record = nullptr;
  };
}

// A file database with helpers for the record-level calls. Descriptions
// written come from `description`, descriptions read go to `read_back`.
struct FileRecordDb {
  explicit FileRecordDb(const std::string& dir) {
    SetUpFileRecordDb(db, dir, &description, &read_back);
  }
  // Inserts a record; `record` keeps it, with the address the library gave.
  int Insert(int32_t area, int32_t seq, std::string_view name, int32_t field4 = 0,
             std::string_view desc = {}) {
    record = Make(area, seq, name, field4, desc);
    db.record = record.bytes.data();
    return DbInsert(db);
  }
  // A record as Insert builds it, its description put in place for writing.
  FileRecord Make(int32_t area, int32_t seq, std::string_view name, int32_t field4 = 0,
                  std::string_view desc = {}) {
    description.assign(desc.begin(), desc.end());
    return MakeRecord(area, seq, name, field4, desc.size());
  }
  int Read(FileRecord& r, int16_t index, int16_t mode) {
    db.record = r.bytes.data();
    db.index = index;
    db.mode = mode;
    return DbRead(db);
  }
  int Update(FileRecord& r, std::string_view desc) {
    r.set_desc_length(static_cast<uint32_t>(desc.size()));
    description.assign(desc.begin(), desc.end());
    db.record = r.bytes.data();
    return DbUpdate(db);
  }
  int Delete(FileRecord& r) {
    db.record = r.bytes.data();
    return DbDelete(db);
  }
  std::string ReadBack() const { return std::string(read_back.begin(), read_back.end()); }

  DbControl db;
  std::vector<uint8_t> description;
  std::vector<uint8_t> read_back;
  FileRecord record;
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_DB_LIB_FILE_RECORD_LAYOUT_H_
