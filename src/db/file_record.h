// The file record of a list's file database, the descriptors its databases
// are opened with, and the entry of the difference list records.dif. Every
// program that reads these databases (volken-db among them) takes the
// layout from here.
//
// File record, 211 bytes; stored in RECORDS.DAT as these bytes followed by
// the description's n bytes, with no terminator:
//   0   record address (i32, set by the library)
//   4   area number (i32): position in the area configuration file, from 1
//   8   sequence number (i32): 1, 2, ... in the order the list received the
//       area's files (full mode)
//   12  the file's 194-byte header record, with two changes: its first
//       bytes hold the file name as zero-terminated text (at most 12
//       characters) instead of a length byte and characters, and the
//       password field (header offset 72, record offset 84, 16 bytes) is
//       zero from its start up to its first zero byte. So the size is at
//       25, the upload date and time at 69, the downloads at 81.
//   65  (inside the header) the four bytes at header offset 53, key field 4
//   206 description length n (u32, at most 65535): the description as the
//       file list lays it out (FIRSTX blanks before every line, CR LF after)
//   210 zero
// Fields: 0 the address, 1 the area, 2 the sequence, 3 the name (text, 12
// bytes, case-blind), 4 the i32 at 65. Indexes: 0 area + sequence (unique),
// 1 area + name, 2 name, 3 field 4 + name (1 to 3 with duplicates). Record
// block size 219: one block holds the 211 fixed bytes, the description
// follows in blocks of 211 bytes.
//
// Difference list entry (records.dif, appended one per file), 211 bytes
// followed by the n description bytes:
//   0   record bytes 4 to 210: area number, sequence number (0: not kept in
//       difference mode), header, description length, a zero byte
//   207 four zero bytes
#ifndef VOLKEN_DB_FILE_RECORD_H_
#define VOLKEN_DB_FILE_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/lib/database.h"
#include "ra/le_bytes.h"
#include "ra/records.h"

namespace volken {

inline constexpr size_t kFileRecordSize = 211;
inline constexpr uint16_t kFileRecordBlockSize = 219;
inline constexpr int kFileRecordIndexes = 4;
inline constexpr size_t kFileRecordHeader = 12;    // the header record's first byte
inline constexpr size_t kFileRecordPassword = 84;  // header offset 72
inline constexpr size_t kFileRecordPasswordSize = 16;
inline constexpr size_t kFileRecordDescLength = 206;
// The record callbacks move the description with a 16-bit count.
inline constexpr uint32_t kFileRecordMaxDesc = 65535;
inline constexpr size_t kDiffEntrySize = 211;

struct FileRecord {
  std::array<uint8_t, kFileRecordSize> b{};

  int32_t address() const { return GetI32(&b[0]); }
  int32_t area() const { return GetI32(&b[4]); }
  void set_area(int32_t v) { PutI32(&b[4], v); }
  int32_t sequence() const { return GetI32(&b[8]); }
  void set_sequence(int32_t v) { PutI32(&b[8], v); }
  // The name up to its terminator (at most 12 characters).
  std::string_view name() const {
    const char* p = reinterpret_cast<const char*>(&b[kFileRecordHeader]);
    size_t n = 0;
    while (n < 12 && p[n] != 0) ++n;
    return std::string_view(p, n);
  }
  int32_t size() const { return GetI32(&b[25]); }
  uint32_t upload_datetime() const { return GetU32(&b[69]); }
  int16_t downloads() const { return GetI16(&b[81]); }
  int32_t field4() const { return GetI32(&b[65]); }
  uint32_t desc_length() const { return GetU32(&b[kFileRecordDescLength]); }
};

// The record of a file (or, for a list with INCLUDE, a text record) of
// `area`, as the list received it: `hdr` as read from the file base and a
// description layout of `layout_length` bytes (the stored length is cut to
// 65535). The sequence number is 0; the address is the library's.
FileRecord MakeFileRecord(const FileHdrRecord& hdr, int32_t area, size_t layout_length);

// The 211 bytes of the records.dif entry of `r`.
std::array<uint8_t, kDiffEntrySize> MakeDiffEntry(const FileRecord& r);

inline const FieldDesc* FileRecordFields() {
  static const FieldDesc kFields[] = {
      {kFieldAddress, 0, 4, nullptr, {}}, {kFieldInt32, 4, 4, nullptr, {}},
      {kFieldInt32, 8, 4, nullptr, {}},   {kFieldText, 12, 12, nullptr, {}},
      {kFieldInt32, 65, 4, nullptr, {}},  {0, 0, 0, nullptr, {}},
  };
  return kFields;
}

inline const IndexDesc* FileRecordIndexes() {
  static const int16_t kAreaSequence[] = {1, 2, -1};
  static const int16_t kAreaName[] = {1, 3, -1};
  static const int16_t kName[] = {3, -1};
  static const int16_t kField4Name[] = {4, 3, -1};
  static const IndexDesc kIndexes[] = {
      {kAreaSequence, 0}, {kAreaName, 1}, {kName, 1}, {kField4Name, 1}, {nullptr, 0},
  };
  return kIndexes;
}

// The control block's layout of a file database (fields, indexes, block
// size), and the record callbacks every program that stores or reads file
// records uses: the 211 bytes, then the description's n bytes (n from the
// record). The write callback takes the description from *description; the
// read callback puts it into *description.
inline void SetFileRecordLayout(DbControl& db) {
  db.fields = FileRecordFields();
  db.indexes = FileRecordIndexes();
  db.record_block_size = kFileRecordBlockSize;
}

inline DbCallback WriteFileRecord(const uint8_t* const* description) {
  return [description](DbControl& c) {
    c.buffer = c.record;
    c.count = kFileRecordSize;
    bool ok = DbWriteBytes(c) == static_cast<int32_t>(kFileRecordSize);
    const uint16_t n = GetU16(c.record + kFileRecordDescLength);
    if (ok && n > 0) {
      c.buffer = const_cast<uint8_t*>(*description);
      c.count = n;
      ok = DbWriteBytes(c) == n;
    }
    c.result = ok ? 1 : 0;
  };
}

inline DbCallback ReadFileRecord(std::vector<uint8_t>* description) {
  return [description](DbControl& c) {
    c.buffer = c.record;
    c.count = kFileRecordSize;
    bool ok = DbReadBytes(c) == static_cast<int32_t>(kFileRecordSize);
    const uint16_t n = ok ? GetU16(c.record + kFileRecordDescLength) : 0;
    description->assign(n, 0);
    if (n > 0) {
      c.buffer = description->data();
      c.count = n;
      ok = DbReadBytes(c) == n;
    }
    c.result = ok ? 1 : 0;
  };
}

}  // namespace volken

#endif  // VOLKEN_DB_FILE_RECORD_H_
