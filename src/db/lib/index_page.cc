/*
 * Moves entries inside a page buffer, or from one page into another, by raw byte copies. Capacity
 * is not checked here, so the room must exist before an entry goes in.
 */
#include "db/lib/index_page.h"

#include <cstring>

#include "ra/le_bytes.h"

namespace volken {

void IndexPage::InsertLeafEntry(int p, int32_t address, const uint8_t* key) {
  const int n = size();
  ShiftEntries(p, n - p, 1);
  SetChild(p, address);
  std::memcpy(this->key(p), key, static_cast<size_t>(key_length()));
  SetLeafSize(n + 1);
}

void IndexPage::RemoveLeafEntry(int p) {
  const int n = size();
  ShiftEntries(p + 1, n - p - 1, -1);
  SetLeafSize(n - 1);
}

void IndexPage::OpenSeparator(int d, const uint8_t* key) {
  const int n = size();
  // The move starts at a key, not at an entry: child d stays where it is, while key d travels with
  // child d + 1, and so on up to child n.
  std::memmove(this->key(d + 1), this->key(d), static_cast<size_t>(n - d) * entry_size_);
  std::memcpy(this->key(d), key, static_cast<size_t>(key_length()));
}

void IndexPage::DropSeparator(int d) {
  const int n = size();
  std::memmove(key(d), key(d + 1), static_cast<size_t>(n - d - 1) * entry_size_);
  SetKeyCount(n - 1);
}

void IndexPage::CopyEntries(int to, const IndexPage& from, int at, int n, bool with_child) {
  std::memcpy(entry(to), from.entry(at),
              static_cast<size_t>(n) * entry_size_ + (with_child ? 4 : 0));
}

void IndexPage::ShiftEntries(int from, int n, int by, bool with_child) {
  // Source and target overlap when `by` is smaller than n, hence memmove.
  std::memmove(entry(from + by), entry(from),
               static_cast<size_t>(n) * entry_size_ + (with_child ? 4 : 0));
}

}  // namespace volken
