// The program's file databases as volken-db reads them: a control block set
// up with the file record's layout and descriptors (db/file_record.h), and a
// record shown as a line.
#ifndef VOLKEN_TOOLS_DB_FILE_RECORD_DB_H_
#define VOLKEN_TOOLS_DB_FILE_RECORD_DB_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "db/file_record.h"
#include "db/lib/database.h"

namespace volken {

// A record buffer and the description read with it.
struct FileRecordBuffer {
  std::array<uint8_t, kFileRecordSize> bytes{};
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
