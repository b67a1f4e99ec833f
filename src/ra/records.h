// Remote Access's records as volken reads and writes them (docs/file-formats.md
// gives every layout).
//
// Every record is a byte array of its exact size; fields are read and written
// through the accessors below at their offsets (little-endian numbers,
// length-prefixed strings). Bytes no accessor touches are carried unchanged.
//
// Area record, 168 bytes (file-area configuration file, area n at (n-1)*168):
//   4 name length (0: not in use)   5 name, 40     45 attribute bits
//   46 path length    47 path, 40 (directory of the area's files)
//   91 further text length   92 its characters (at most 19)
//   111 group number (u16, 0: none)   128 AS/TS number (u16)
//   138 security level (i16)   140 flags (u32)   148 three more groups (u16 x3)
// Group record, 153 bytes (group g at (g-1)*153):
//   2 name length   3 name (at most 40)   43 security level (u16)   45 flags (u32)
// Header record, 194 bytes (record i of fdb%d.hdr at i*194):
//   0 file name length (0: text record)  1 name, 12   13 size (i32)
//   21 uploader, 1+35   57 upload date-time (DOS packed)   61 file date-time
//   69 times downloaded (i16)   71 attribute bits   72 password, 1+15
//   88 five keywords, 1+15 each   170 description offset (i32, -1: none)
// Index record, 41 bytes: 0..36 carried unchanged, 37 description offset (i32).
// Attribute bits: area 0 new-files scan, 3 CD-ROM, 4 every file free; file
// 0 and 1 unlisted, 2 free, 5 missing (and header text), 6 "N".
#ifndef VOLKEN_RA_RECORDS_H_
#define VOLKEN_RA_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ra/le_bytes.h"

namespace volken {

// A length-prefixed string at `p` in a field of `field` bytes (length byte
// included). The length byte is bounded by the field, so a damaged record
// never reads beyond it.
inline std::string_view GetPascal(const uint8_t* p, size_t field) {
  size_t n = p[0];
  if (n > field - 1) n = field - 1;
  return std::string_view(reinterpret_cast<const char*>(p + 1), n);
}
// Stores `s` (cut to the field) with its length byte; the rest of the field
// is left as it was.
inline void PutPascal(uint8_t* p, size_t field, std::string_view s) {
  size_t n = s.size() < field - 1 ? s.size() : field - 1;
  p[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) p[1 + i] = static_cast<uint8_t>(s[i]);
}

// What a C string of `s` would show: the bytes before its first zero (as a
// record's texts and expanded templates are written out).
inline std::string_view UpToZero(std::string_view s) { return s.substr(0, s.find('\0')); }

struct AreaRecord {
  static constexpr size_t kSize = 168;
  // Attribute bits (offset 45).
  static constexpr uint8_t kNewFilesScan = 1;  // in the new-files scan (NEWDAYS, OLDDAYS lists)
  static constexpr uint8_t kCdRom = 8;         // FILES.BBS goes to CDFILESBBS as files.NNN
  static constexpr uint8_t kAllFree = 16;      // every file of the area is free
  std::array<uint8_t, kSize> b{};

  uint8_t name_length() const { return b[4]; }
  bool in_use() const { return b[4] != 0; }
  std::string_view name() const { return GetPascal(&b[4], 41); }
  uint8_t attribute() const { return b[45]; }
  std::string_view path() const { return GetPascal(&b[46], 41); }
  // The further text at 92 holds at most 19 characters (the group follows).
  std::string_view further_text() const { return GetPascal(&b[91], 20); }
  uint16_t group() const { return GetU16(&b[111]); }
  uint16_t as_number() const { return GetU16(&b[128]); }
  int16_t security() const { return GetI16(&b[138]); }
  uint32_t flags() const { return GetU32(&b[140]); }
  uint16_t other_group(int i) const { return GetU16(&b[148 + 2 * i]); }  // i in 0..2

  // An empty name marks the record as not in use.
  void set_name(std::string_view s) { PutPascal(&b[4], 41, s); }
  void set_attribute(uint8_t v) { b[45] = v; }
  void set_path(std::string_view s) { PutPascal(&b[46], 41, s); }
  void set_further_text(std::string_view s) { PutPascal(&b[91], 20, s); }
  void set_group(uint16_t v) { PutU16(&b[111], v); }
  void set_as_number(uint16_t v) { PutU16(&b[128], v); }
  void set_security(int16_t v) { PutI16(&b[138], v); }
  void set_flags(uint32_t v) { PutU32(&b[140], v); }
  void set_other_group(int i, uint16_t v) { PutU16(&b[148 + 2 * i], v); }  // i in 0..2
  void Clear() { b.fill(0); }
};

struct GroupRecord {
  static constexpr size_t kSize = 153;
  std::array<uint8_t, kSize> b{};

  uint8_t name_length() const { return b[2]; }
  // At most 40 characters: the group's security level follows at 43.
  std::string_view name() const { return GetPascal(&b[2], 41); }
  uint16_t security() const { return GetU16(&b[43]); }
  uint32_t flags() const { return GetU32(&b[45]); }

  void set_name(std::string_view s) { PutPascal(&b[2], 41, s); }
  void set_security(uint16_t v) { PutU16(&b[43], v); }
  void set_flags(uint32_t v) { PutU32(&b[45], v); }
  void Clear() { b.fill(0); }
};

struct FileHdrRecord {
  static constexpr size_t kSize = 194;
  // Attribute bits (offset 71).
  static constexpr uint8_t kUnlisted = 1 | 2;  // either bit: in no file list, no statistic
  static constexpr uint8_t kFree = 4;
  static constexpr uint8_t kMissing = 32;  // listed only with MISSING ("M" in AB)
  static constexpr uint8_t kFlagN = 64;    // shown as "N" by the AB code
  std::array<uint8_t, kSize> b{};

  uint8_t name_length() const { return b[0]; }
  bool is_text() const { return b[0] == 0; }
  std::string_view name() const { return GetPascal(&b[0], 13); }
  int32_t size() const { return GetI32(&b[13]); }
  std::string_view uploader() const { return GetPascal(&b[21], 36); }
  uint32_t upload_datetime() const { return GetU32(&b[57]); }
  uint32_t file_datetime() const { return GetU32(&b[61]); }
  int16_t downloads() const { return GetI16(&b[69]); }
  uint8_t attribute() const { return b[71]; }
  std::string_view password() const { return GetPascal(&b[72], 16); }
  std::string_view keyword(int i) const { return GetPascal(&b[88 + 16 * i], 16); }  // 0..4
  int32_t desc_offset() const { return GetI32(&b[170]); }

  // An empty name makes a text record.
  void set_name(std::string_view s) { PutPascal(&b[0], 13, s); }
  void set_size(int32_t v) { PutI32(&b[13], v); }
  void set_uploader(std::string_view s) { PutPascal(&b[21], 36, s); }
  void set_upload_datetime(uint32_t v) { PutU32(&b[57], v); }
  void set_file_datetime(uint32_t v) { PutU32(&b[61], v); }
  void set_downloads(int16_t v) { PutI16(&b[kDownloadsAt], v); }
  // Where the download count lies: a node registers a download by writing
  // these two bytes alone.
  static constexpr size_t kDownloadsAt = 69;
  void set_attribute(uint8_t v) { b[71] = v; }
  void set_password(std::string_view s) { PutPascal(&b[72], 16, s); }
  // The password as a zero-terminated string read from offset 73 sees it
  // too (IsHeaderTextRecord): with a zero behind it when the field has room.
  void set_terminated_password(std::string_view s) {
    set_password(s);
    if (s.size() < 15) b[73 + s.size()] = 0;
  }
  void set_keyword(int i, std::string_view s) { PutPascal(&b[88 + 16 * i], 16, s); }  // 0..4
  void set_desc_offset(int32_t v) { PutI32(&b[170], v); }
  void Clear() { b.fill(0); }
};

struct FileIdxRecord {
  static constexpr size_t kSize = 41;
  std::array<uint8_t, kSize> b{};

  int32_t desc_offset() const { return GetI32(&b[37]); }
  void set_desc_offset(int32_t v) { PutI32(&b[37], v); }
  // Remote Access keeps the file's name at 0 (1+12); volken carries it.
  void set_name(std::string_view s) { PutPascal(&b[0], 13, s); }
  void Clear() { b.fill(0); }
};

// A free file: its own free bit, or its area's.
inline bool IsFreeFile(const FileHdrRecord& file, const AreaRecord& area) {
  return (file.attribute() & FileHdrRecord::kFree) != 0 ||
         (area.attribute() & AreaRecord::kAllFree) != 0;
}

// The tag volken puts in the password of the header text records it
// writes: "TIVEK" and the decimal length of the text line.
inline constexpr std::string_view kHeaderTextTag = "TIVEK";
// Attribute bit of the header text records (they are listed only with
// MISSING).
inline constexpr uint8_t kHeaderTextAttr = FileHdrRecord::kMissing;

// A header text record: a text record whose password, read as a zero-terminated
// string from offset 73 (the length byte is not looked at), begins with
// "TIVEK" in any case. A zero byte within the five ends the string early.
inline bool IsHeaderTextRecord(const FileHdrRecord& r) {
  if (!r.is_text()) return false;
  for (size_t i = 0; i < kHeaderTextTag.size(); ++i) {
    uint8_t c = r.b[73 + i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != static_cast<uint8_t>(kHeaderTextTag[i])) return false;
  }
  return true;
}

}  // namespace volken

#endif  // VOLKEN_RA_RECORDS_H_
