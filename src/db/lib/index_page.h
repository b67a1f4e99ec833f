// A page of an index seen through its fields (the layout is index_store.h's):
// the header is parsed once when the page is read and stored back before it
// is written; entries are reached by number. Nothing else reads or writes a
// page's bytes at an offset.
//
// The view owns no bytes: it works on a page buffer of the library or on a
// page where it lies (a file copy in memory), and the primitives below move
// entries within and between pages without knowing why.
#ifndef VOLKEN_DB_LIB_INDEX_PAGE_H_
#define VOLKEN_DB_LIB_INDEX_PAGE_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "ra/le_bytes.h"

namespace volken {

inline constexpr int kPageSize = 4096;
inline constexpr int kPageHeader = 14;
// Where a leaf's links lie, for the writes that change one link alone.
inline constexpr int kPageNextOffset = 4;
inline constexpr int kPagePrevOffset = 8;

// The 14 header bytes of a page.
struct PageHeader {
  int32_t own_slot = -1;
  int32_t next = -1;  // leaves: the next leaf in key order, or -1
  int32_t prev = -1;  // leaves: the previous leaf, or -1
  int16_t count = 0;  // n > 0: internal page of n keys; -n: leaf of n entries

  static PageHeader Parse(const uint8_t* bytes) {
    PageHeader h;
    h.Load(bytes);
    return h;
  }
  // Parse in place: field by field, so that no copy of the whole header
  // follows the narrow stores that fill it.
  void Load(const uint8_t* bytes) {
    own_slot = GetI32(bytes);
    next = GetI32(bytes + kPageNextOffset);
    prev = GetI32(bytes + kPagePrevOffset);
    count = GetI16(bytes + 12);
  }
  void Store(uint8_t* bytes) const {
    PutI32(bytes, own_slot);
    PutI32(bytes + kPageNextOffset, next);
    PutI32(bytes + kPagePrevOffset, prev);
    PutI16(bytes + 12, count);
  }
};

class IndexPage {
 public:
  IndexPage() = default;
  // A view of `bytes` for entries of `entry_size` bytes, its header parsed.
  IndexPage(uint8_t* bytes, int entry_size) : bytes_(bytes), entry_size_(entry_size) { Parse(); }

  // The header from the bytes (after they were read) or into them (before
  // they are written).
  void Parse() { head.Load(bytes_); }
  void Seal() { head.Store(bytes_); }

  // Trades bytes and header with `o`, field by field (a copy of the whole
  // header right after the narrow stores that filled it stalls).
  void SwapWith(IndexPage& o) {
    std::swap(bytes_, o.bytes_);
    std::swap(entry_size_, o.entry_size_);
    std::swap(head.own_slot, o.head.own_slot);
    std::swap(head.next, o.head.next);
    std::swap(head.prev, o.head.prev);
    std::swap(head.count, o.head.count);
  }

  uint8_t* bytes() const { return bytes_; }
  int entry_size() const { return entry_size_; }
  int key_length() const { return entry_size_ - 4; }

  bool leaf() const { return head.count <= 0; }
  // Entries of a leaf, keys of an internal page.
  int size() const { return head.count < 0 ? -head.count : head.count; }
  void SetLeafSize(int n) { head.count = static_cast<int16_t>(-n); }
  void SetKeyCount(int n) { head.count = static_cast<int16_t>(n); }

  // Entry j: a leaf's record address and key j; an internal page's child j
  // and key j (child n alone in entry n).
  uint8_t* entry(int j) const {
    return bytes_ + kPageHeader + static_cast<size_t>(j) * entry_size_;
  }
  uint8_t* key(int j) const { return entry(j) + 4; }
  int32_t child(int j) const { return GetI32(entry(j)); }  // also a leaf's record address
  void SetChild(int j, int32_t slot) { PutI32(entry(j), slot); }

  // --- primitives ---
  // Leaf: opens entry p (the later ones move right) with `address` and `key`.
  void InsertLeafEntry(int p, int32_t address, const uint8_t* key);
  // Leaf: drops entry p; the later ones close up.
  void RemoveLeafEntry(int p);
  // Internal: puts `key` in as key d; keys d.. and the children behind them
  // move one entry right. The count is not changed (the caller adds the
  // child that goes with it).
  void OpenSeparator(int d, const uint8_t* key);
  // Internal: key d and child d + 1 leave; the later ones close up.
  void DropSeparator(int d);
  // Copies `n` whole entries of `from`, from its entry `at` on, to entry `to`
  // of this page (plus the child behind them with `with_child`).
  void CopyEntries(int to, const IndexPage& from, int at, int n, bool with_child = false);
  // Moves entries `from`.. of this page `by` entries (n entries, plus the
  // child behind them with `with_child`).
  void ShiftEntries(int from, int n, int by, bool with_child = false);

  PageHeader head;  // the named fields; the bytes' header only after Seal

 private:
  uint8_t* bytes_ = nullptr;
  int entry_size_ = 0;
};

}  // namespace volken

#endif  // VOLKEN_DB_LIB_INDEX_PAGE_H_
