/*
 * Connects the database library to one record buffer owned by the caller and turns what is read
 * into text. SetUpFileDb has to run before the database is opened, since it supplies the path,
 * layout and callbacks. Reads then land in that buffer, which RecordLine formats, while
 * DbErrorText words the code of a failed call.
 */
#include "file_record_db.h"

#include <cstdio>
#include <string_view>

#include "ra/le_bytes.h"
#include "screen/cp437.h"

namespace volken {

namespace {

// A field filled to its full width has no zero at the end, so n bounds the scan. The view points
// into the record and is valid only as long as its bytes are.
std::string_view Text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string_view(reinterpret_cast<const char*>(p), len);
}

}  // namespace

void SetUpFileDb(DbControl& db, const std::string& dir, FileRecordBuffer* read_into) {
  db.path = dir;
  SetFileRecordLayout(db);
  db.read_record = ReadFileRecord(&read_into->description);
  db.write_record = [](DbControl& c) { c.result = 0; };
  // The library gets the same buffer each time, so a new read overwrites the previous record. The
  // buffer must outlive these callbacks, and freeing only clears the pointer.
  db.allocate_record = [read_into](DbControl& c) { c.record = read_into->bytes.data(); };
  db.free_record = [](DbControl& c) { c.record = nullptr; };
}

std::string RecordLine(const FileRecordBuffer& r) {
  const uint8_t* b = r.bytes.data();
  // The upper half is a packed DOS date, the lower half the time: 0x586F73C0 gives 2024-03-15
  // 14:30. Nothing is range-checked, so a zero field prints as 1980-00-00 00:00.
  const uint32_t when = GetU32(b + 69);
  const unsigned date = when >> 16;
  const unsigned time = when & 0xFFFF;
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%d\t%d\t", static_cast<int>(GetI32(b + 4)),
                static_cast<int>(GetI32(b + 8)));
  std::string line = numbers;
  line += Cp437StringToUtf8(Text(b + 12, 12));
  std::snprintf(numbers, sizeof numbers, "\t%d\t%d\t%04u-%02u-%02u %02u:%02u\t",
                static_cast<int>(GetI32(b + 25)), static_cast<int>(GetI16(b + 81)),
                1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63);
  line += numbers;
  // The first line of the description, without the blanks of its layout.
  const std::vector<uint8_t>& d = r.description;
  size_t end = 0;
  while (end < d.size() && d[end] != '\r' && d[end] != '\n') ++end;
  // Both trims stop where begin meets end, so a blank or empty line gives a length of zero, never
  // a negative one. "   one  " ends with begin 3 and end 6.
  size_t begin = 0;
  while (begin < end && d[begin] == ' ') ++begin;
  while (end > begin && d[end - 1] == ' ') --end;
  line += Cp437StringToUtf8(
      std::string_view(reinterpret_cast<const char*>(d.data()) + begin, end - begin));
  return line;
}

std::string DbErrorText(uint16_t code) {
  static const char* const kFiles[4] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};
  // The low byte is the file's number and the high byte the kind of error. Numbers past the table
  // are printed as such, for example "file 5", instead of indexing beyond it.
  const int file = code & 0xFF;
  const std::string name = file < 4 ? kFiles[file] : "file " + std::to_string(file);
  switch (code & 0xFF00) {
    case kDbReadError:
      return "a read from " + name + " returned fewer bytes than asked";
    case kDbWriteError:
      return "a write to " + name + " wrote fewer bytes than asked";
    case kDbOpenError:
      return name + " could not be opened, created or given its length";
    case kDbNoMemory:
      return "out of memory";
    case kDbNotFound:
      return "no entry in the asked direction";
    case kDbDuplicate:
      return "a unique index already holds the key";
    case kDbLocked:
      return name + " stayed locked by another program";
    case kDbReadCallback:
      return "a record could not be read whole";
    case kDbWriteCallback:
      return "a record could not be written";
    case kDbDamaged:
      return "the records and the indexes may disagree: the database needs maintenance";
    case kDbNoRecordBuffer:
      return "no record buffer";
    case kDbBadFields:
      return "bad field descriptors";
    case kDbBadIndexes:
      return "no such index";
    case kDbNotOpen:
      return "no usable database";
    case kDbBadArgument:
      return "a bad argument (a mode, or an address that is no record's)";
    default:
      return "unknown error";
  }
}

}  // namespace volken
