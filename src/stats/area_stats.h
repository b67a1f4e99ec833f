// The statistics of an area and the records that carry them.
//
// AreaStats, 50 bytes, little-endian (also a list's totals over all areas):
//   0 total size in KB (i32)          4 number of files (i32)
//   8 size of the largest file (i32)  12 downloaded volume in KB (i32)
//   16 number of downloads (i32)      20 highest download count (i32)
//   24 name of the largest file, 13 bytes zero-filled
//   37 name of the most downloaded file, 13 bytes zero-filled
// AreaStatRecord, 54 bytes, one record of AREATMP.STC (no file header):
//   0 area number (i16)   2 file list number (i16, lists from 1)   4 AreaStats
//
// The accessors are inline so that the template expansion can read a block
// without linking this library (the reports here use the template library).
#ifndef VOLKEN_STATS_AREA_STATS_H_
#define VOLKEN_STATS_AREA_STATS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ra/records.h"

namespace volken {

struct AreaStats {
  static constexpr size_t kSize = 50;
  static constexpr size_t kNameSize = 13;
  std::array<uint8_t, kSize> b{};

  int32_t total_kb() const { return GetI32(&b[0]); }
  int32_t files() const { return GetI32(&b[4]); }
  int32_t largest_size() const { return GetI32(&b[8]); }
  int32_t download_kb() const { return GetI32(&b[12]); }
  int32_t downloads() const { return GetI32(&b[16]); }
  int32_t most_downloads() const { return GetI32(&b[20]); }
  // Names up to their first zero byte, never beyond the 13-byte field.
  std::string_view largest_name() const { return Name(24); }
  std::string_view most_downloaded_name() const { return Name(37); }

  void set_total_kb(int32_t v) { PutI32(&b[0], v); }
  void set_files(int32_t v) { PutI32(&b[4], v); }
  void set_largest_size(int32_t v) { PutI32(&b[8], v); }
  void set_download_kb(int32_t v) { PutI32(&b[12], v); }
  void set_downloads(int32_t v) { PutI32(&b[16], v); }
  void set_most_downloads(int32_t v) { PutI32(&b[20], v); }
  // Stores `name` zero-filled to 13 bytes; cut to 12 so a zero always ends it.
  void set_largest_name(std::string_view name) { SetName(24, name); }
  void set_most_downloaded_name(std::string_view name) { SetName(37, name); }

  void Clear() { b.fill(0); }

 private:
  std::string_view Name(size_t at) const {
    size_t n = 0;
    while (n < kNameSize && b[at + n] != 0) ++n;
    return std::string_view(reinterpret_cast<const char*>(&b[at]), n);
  }
  void SetName(size_t at, std::string_view name) {
    for (size_t i = 0; i < kNameSize; ++i)
      b[at + i] = i < name.size() && i < kNameSize - 1 ? static_cast<uint8_t>(name[i]) : 0;
  }
};

struct AreaStatRecord {
  static constexpr size_t kSize = 54;
  std::array<uint8_t, kSize> b{};

  // Stored as a signed 16-bit field; area numbers run to 65535.
  uint16_t area() const { return GetU16(&b[0]); }
  int16_t list() const { return GetI16(&b[2]); }
  AreaStats stats() const {
    AreaStats s;
    for (size_t i = 0; i < AreaStats::kSize; ++i) s.b[i] = b[4 + i];
    return s;
  }
  void set_area(int16_t v) { PutU16(&b[0], static_cast<uint16_t>(v)); }
  void set_list(int16_t v) { PutU16(&b[2], static_cast<uint16_t>(v)); }
  void set_stats(const AreaStats& s) {
    for (size_t i = 0; i < AreaStats::kSize; ++i) b[4 + i] = s.b[i];
  }
};

// One area of an area ranking report, in memory; a second one with area
// number 0 holds a list's totals.
struct AreaEntry {
  int32_t total_kb = 0;
  int32_t download_kb = 0;
  uint16_t area = 0;  // 0 for a list's totals
  int32_t files = 0;
  int32_t downloads = 0;
};

// Counts one file into `stats`: the KB sums add size / 1024 and
// size * downloads / 1024 as real numbers (the product in double precision)
// and are cut toward zero after each addition, so rounding never accumulates
// upward; a sum beyond the 32-bit range stays at its limit. The largest file
// and the most downloaded file are replaced only by a strictly greater value
// (signed), so the first of equals keeps its name.
void AddFileToStats(AreaStats& stats, std::string_view name, int32_t size, int16_t downloads);

}  // namespace volken

#endif  // VOLKEN_STATS_AREA_STATS_H_
