// Little-endian numbers in the byte arrays of the database files.
//
// Every number in RECORDS.FAT, RECORDS.DAT, INDEXES.FAT and INDEXES.DAT, and
// every integer key field, is little-endian at a fixed offset; the library
// reads and writes them only through these accessors.
#ifndef VOLKEN_DB_LIB_LE_BYTES_H_
#define VOLKEN_DB_LIB_LE_BYTES_H_

#include <cstdint>

namespace volken::dblib {

inline uint16_t LeU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t LeI16(const uint8_t* p) { return static_cast<int16_t>(LeU16(p)); }
inline uint32_t LeU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t LeI32(const uint8_t* p) { return static_cast<int32_t>(LeU32(p)); }

inline void PutLeU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLeI16(uint8_t* p, int16_t v) { PutLeU16(p, static_cast<uint16_t>(v)); }
inline void PutLeU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutLeI32(uint8_t* p, int32_t v) { PutLeU32(p, static_cast<uint32_t>(v)); }

}  // namespace volken::dblib

#endif  // VOLKEN_DB_LIB_LE_BYTES_H_
