// Records with 390-byte keys, ten to a page, for deep trees from few
// records: a text with duplicates, a 16-bit number with duplicates and a
// unique 32-bit number behind them. The record is 396 bytes: address 0,
// text 4 (386 bytes), number 390 (i16), number 392 (i32).
#ifndef VOLKEN_TESTS_DB_LIB_LONG_KEY_LAYOUT_H_
#define VOLKEN_TESTS_DB_LIB_LONG_KEY_LAYOUT_H_

#include <cstdint>

#include "db/lib/database.h"

namespace volken::test {

inline constexpr size_t kLongRecordSize = 396;

inline const FieldDesc* LongFields() {
  static const FieldDesc kFields[] = {{kFieldAddress, 0, 0, nullptr, {}},
                                      {kFieldText, 4, 386, nullptr, {}},
                                      {kFieldInt16, 390, 0, nullptr, {}},
                                      {kFieldInt32, 392, 0, nullptr, {}},
                                      {}};
  return kFields;
}

inline const IndexDesc* LongIndexes() {
  static const int16_t kText[] = {1, -1};
  static const int16_t kSmall[] = {2, -1};
  static const int16_t kNumber[] = {3, -1};
  static const IndexDesc kIndexes[] = {{kText, 1}, {kSmall, 1}, {kNumber, 0}, {nullptr, 0}};
  return kIndexes;
}

}  // namespace volken::test

#endif  // VOLKEN_TESTS_DB_LIB_LONG_KEY_LAYOUT_H_
