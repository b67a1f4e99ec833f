// The program's file databases as volken-db reads them: the file record, the
// descriptors the databases are opened with, and a record shown as a line.
//
// File record, 211 bytes, stored with its description behind it:
//   0 record address (set by the library)   4 area number (i32)
//   8 sequence number (i32)   12 the file's 194-byte header record, its
//   first 12 bytes holding the file name as zero-terminated text (so the
//   size is at 25, the upload date and time at 69, the downloads at 81)
//   65 the header's four bytes at 53 (i32, key field 4)
//   206 description length (u32; the low 16 bits are used)   210 not set
// Indexes: 0 area + sequence (unique), 1 area + name, 2 name, 3 field 4 +
// name (1 to 3 with duplicates). Record block size 219.
#ifndef VOLKEN_TOOLS_DB_FILE_RECORD_DB_H_
#define VOLKEN_TOOLS_DB_FILE_RECORD_DB_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/database.h"

namespace volken {

inline constexpr size_t kFileRecordBytes = 211;
inline constexpr uint16_t kFileRecordBlock = 219;
inline constexpr int kFileIndexes = 4;

// A record buffer and the description read with it.
struct FileRecordBuffer {
  std::array<uint8_t, kFileRecordBytes> bytes{};
  std::vector<uint8_t> description;
};

// Fills `db` for the database in `dir` (a path ending with '/'): the field
// and index descriptors, the block size and callbacks that read a record
// into `*read_into` (a record whose stored bytes run short is a failed
// read). The tool writes no records; the write callback refuses.
void SetUpFileDb(DbControl& db, const std::string& dir, FileRecordBuffer* read_into);

// The record as one line of `volken-db list`, without its line end: area,
// sequence, file name, size, downloads, upload date and time as
// "YYYY-MM-DD HH:MM" and the description's first line, separated by tabs.
// Texts are code page 437 shown as UTF-8, every byte as its glyph, so that no
// byte of a record can break the line or the columns.
std::string RecordLine(const FileRecordBuffer& r);

// The text of an error code of the library: "RECORDS.FAT stayed locked by
// another program" for 0x702.
std::string DbErrorText(uint16_t code);

}  // namespace volken

#endif  // VOLKEN_TOOLS_DB_FILE_RECORD_DB_H_
