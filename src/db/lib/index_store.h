// The indexes of a database: balanced trees of 4096-byte pages kept in
// INDEXES.DAT through INDEXES.FAT (record_store.h).
//
// Page, little-endian:
//   0 own slot   4 leaves: next leaf's slot or -1   8 leaves: previous leaf
//   12 count, signed 16-bit: n > 0 internal page with n keys, -n leaf with
//      n entries (0 or less)
//   14 entries of E = key length + 4 bytes each:
//      leaf entry j:      record address, key j (key j at 18 + j * E)
//      internal entry j:  child j, key j; child n sits in entry n
// All keys under child j are at least key j - 1 and less than key j.
// Internal pages keep -1 in their link fields; bytes behind the last entry
// are whatever the page buffer held. Index i's root has the fixed slot
// 512 + 4i and starts as an empty leaf.
//
// A key is the index's key fields copied raw from the record in key order;
// an index with duplicates appends the record address (a hidden field of
// type 10), so its keys are distinct and equal values come in address order.
//
// Every operation works on the state's current index and key buffer, sets
// the state's error code on a read, write or lock failure and returns false
// then.
#ifndef VOLKEN_DB_LIB_INDEX_STORE_H_
#define VOLKEN_DB_LIB_INDEX_STORE_H_

#include <cstdint>

#include "db/lib/db_state.h"
#include "db/lib/index_page.h"
#include "db/lib/record_store.h"
#include "ra/le_bytes.h"

namespace volken {

inline constexpr int kMaxKeyLength = 399;
inline constexpr int kMaxIndexes = 128;  // root slots 512..1020
// No tree of 4096-byte pages under 2 GiB comes near this; a deeper descent
// means a damaged child link that loops.
inline constexpr int kMaxDepth = 64;

// Validates the control block's field and index descriptors, derives each
// index's key layout and capacities and the buffer sizes, copies the path,
// then opens the files (StoreOpen). 0xC00: a field type outside 1 to 10, a
// type 9 field without its function, no record-address field, or a record
// block size of 8 or less. 0xD00: a field number outside the table, a key of
// 400 bytes or more, or more than 128 indexes. 0x400: out of memory.
bool PrepareDescriptors(DbState& s, const DbControl& ctl);
// The same without opening the files.
bool DeriveDescriptors(DbState& s, const DbControl& ctl);

enum class KeyDirection { kToKey, kToRecord };
// Copies the current index's key fields between `record` and the key buffer.
void BuildKey(DbState& s, uint8_t* record, KeyDirection direction);
// Same for any index and key buffer.
void BuildKeyOf(const DbState& s, int index, uint8_t* record, uint8_t* key, KeyDirection direction);

// -1, 0 or 1: the sign of key `a` minus key `b` of `index` over key fields
// first to last - 1 (all when first equals last; bounds are clamped).
int CompareKeys(DbState& s, int index, const uint8_t* a, const uint8_t* b, int first, int last);
// The key buffer against `other` in the current index.
int CompareKey(DbState& s, const uint8_t* other, int first, int last);
// The library's text comparison: at most `length` bytes, stopping at a
// difference or a zero byte, with only 'a'..'z' folded to upper case.
int CompareText(const uint8_t* a, const uint8_t* b, int32_t length);
// -1, 0 or 1: field `a` against `b` for a field of a numeric type (2 to 7,
// 10: little-endian integers, the record address unsigned); 0 for the others.
inline int CompareNumber(int16_t type, const uint8_t* a, const uint8_t* b) {
  int64_t x = 0, y = 0;
  switch (type) {
    case kFieldInt16:
      x = GetI16(a), y = GetI16(b);
      break;
    case kFieldInt32:
      x = GetI32(a), y = GetI32(b);
      break;
    case kFieldUInt16:
      x = GetU16(a), y = GetU16(b);
      break;
    case kFieldUInt32:
    case kFieldAddress:
      x = GetU32(a), y = GetU32(b);
      break;
    case kFieldInt8:
      x = static_cast<int8_t>(a[0]), y = static_cast<int8_t>(b[0]);
      break;
    case kFieldUInt8:
      x = a[0], y = b[0];
      break;
    default:
      return 0;
  }
  return (x > y) - (x < y);
}

// The slot of index i's root page.
int32_t RootSlot(int index);
// A slot a page can name as its child or neighbour: a slot of the table
// behind the roots.
bool ChildSlotOk(int32_t slot);

// A page an operation holds: its slot's lock, its block and its view, in one
// of the state's page buffers.
struct PagePlace {
  PagePlace() = default;
  PagePlace(uint8_t* buffer, int entry_size) : page(buffer, entry_size) {}
  int32_t slot() const { return lock.slot(); }

  SlotLock lock;
  int32_t block = -1;
  IndexPage page;
};

// Reads page `slot` of index `ix` into at->page under the slot's lock (then
// held by at->lock) and checks that it names its slot and fits the index;
// 0xA00 when not. On failure nothing is held.
bool ReadPage(DbState& s, const IndexInfo& ix, int32_t slot, PagePlace* at);
// Writes a page held (its own slot and header stored first).
bool WritePage(DbState& s, PagePlace& at);

// The result of a binary search of the key buffer in a page: `index` is, in
// a leaf, the number of entries smaller than the key, in an internal page
// the number of keys less than or equal to it (the child to follow);
// `probe` and `compare` are the last probed position and comparison (0 and
// -1 for an empty page).
struct PageSearch {
  int index = 0;
  int probe = 0;
  int compare = -1;
};
PageSearch SearchPage(DbState& s, const IndexPage& page);

// Where a walk down to a leaf ended: the leaf of the key buffer and its
// parent (none for a root leaf), held until the cursor goes, with the leaf's
// search; FindEntry adds the neighbour leaf it stepped to.
struct LeafCursor {
  PagePlace parent, leaf, neighbour;
  PageSearch found;
};

// Reads from the root down to the leaf where the key buffer belongs, with
// lock coupling; the leaf is left in the state's page buffer, its parent in
// the parent buffer. On failure *at holds what was locked so far.
bool DescendToLeaf(DbState& s, LeafCursor* at);
// The same, letting go of everything at the end: proves that the index can
// be read and locked.
bool ReachLeaf(DbState& s);

// Inserts the key buffer with the current record address in one top-down
// pass that splits every full page on the way. False without an error code
// when the key is already there (same key and address with duplicates).
bool InsertKey(DbState& s);

// Removes the entry of the key buffer's key and the current record address
// in one top-down pass that refills every page at its minimum on the way:
// it borrows one entry from a neighbour that can spare it, else merges with
// it (a merge of the root's last two children takes the root's slot, and the
// tree loses a level). False without an error code when there is no such
// entry.
bool DeleteKey(DbState& s);

// Read modes of FindEntry and DbRead.
enum : int16_t {
  kReadPrevious = 1,  // the last entry smaller than the key
  kReadAtOrBefore = 2,
  kReadEqual = 3,
  kReadAtOrAfter = 4,
  kReadNext = 5,      // the first entry greater than the key
  kReadAddress = 10,  // DbRead only: by the record-address field
};

// Positions on an entry of the current index by a read mode (1 to 5) and
// gives its record address; 0x500 when there is none in that direction. The
// pages it locks stay held in *at (the parent, the leaf of the key and the
// neighbour leaf it stepped to), also after a failure.
bool FindEntry(DbState& s, int mode, LeafCursor* at, int32_t* address);

}  // namespace volken

#endif  // VOLKEN_DB_LIB_INDEX_STORE_H_
