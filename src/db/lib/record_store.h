// The block store under both halves of a database.
//
// Files, by number (the number error codes carry):
//   0 INDEXES.FAT  allocation table of the index pages
//   1 INDEXES.DAT  index pages, 4096-byte blocks
//   2 RECORDS.FAT  allocation table of the record blocks
//   3 RECORDS.DAT  record blocks of the record block size given at open
// A pair is a table f (0 or 2) with its data file f + 1. Each path is the
// directory path followed directly by the upper-case name; the platform
// finds an existing file of that name in any case.
//
// Allocation table, little-endian signed 32-bit numbers:
//   0 table end (next never-used slot, 1024 in a new table)   4 data end
//   8 free-slot head   12 free-block head   16 free-block count
//   20 in-use count (records; or index pages besides the roots)
//   24 block size (written at init, never read)   28..511 not used
//   512 + 4i  INDEXES.FAT: root slot of index i (RECORDS.FAT: not used)
//   1024..    slots: a slot holds its block's offset in the data file, or,
//             on the free-slot list, the next free slot (-1 ends it).
// A slot is named by its byte offset in its table: record addresses and page
// numbers are such offsets.
//
// Block header (first 8 bytes of every block):
//   in use: 0 own slot, 4 record blocks: next block's slot, in the last
//           block minus the record's first slot (index pages lay out the
//           rest as index_store.h describes)
//   free:   0 minus own slot, 4 next slot of the free-block list or -1
// A record's data runs from offset 8 of each block of its chain.
//
// Region locks, on files 0 and 2 only: the header (0, 28) during every
// allocation, release and header read; a slot (slot, 4) while a record or
// page is in use; the whole table (0, 0x7FFFFFFF) while files are
// initialised or maintained, always INDEXES.FAT before RECORDS.FAT. A lock
// never waits: up to 201 tries spread over about a second, then
// 0x700 + file. Data files are never locked, and reads and writes make no
// lock test: every process follows this protocol.
//
// Every operation below sets the state's error code on failure and returns
// whether it succeeded, unless its comment says otherwise. `f` is 0 or 2.
#ifndef VOLKEN_DB_LIB_RECORD_STORE_H_
#define VOLKEN_DB_LIB_RECORD_STORE_H_

#include <cstdint>
#include <vector>

#include "db/lib/db_state.h"
#include "db/lib/swap_note.h"

namespace volken {

inline constexpr int kIndexTable = 0;
inline constexpr int kIndexData = 1;
inline constexpr int kRecordTable = 2;
inline constexpr int kRecordData = 3;
inline constexpr int32_t kHeaderSize = 28;
inline constexpr int32_t kFirstSlot = 1024;
inline constexpr int32_t kRootSlots = 512;
inline constexpr int32_t kWholeTable = 0x7FFFFFFF;
inline constexpr int kLockTries = 201;
// The byte of INDEXES.FAT just past the whole-table range that a program
// holds while its lock tries wait for another program: one that runs
// batches pauses before its next batch only while someone holds it.
inline constexpr int64_t kWaitingByte = kWholeTable;

// The 8-byte header of a block of either data file, parsed: `first` is the
// block's own slot (minus it when the block is free), `link` the record's
// next block, minus its first slot in its last block, or the free list's
// next slot.
struct BlockHead {
  int32_t first = 0;
  int32_t link = 0;
  static constexpr size_t kSize = 8;
  static BlockHead Parse(const uint8_t* bytes);
  void Store(uint8_t* bytes) const;
  bool free() const { return first < 0; }
  bool last_of_record() const { return first > 0 && link < 0; }
};

// The parsed allocation header of a table, from its first 28 bytes.
AllocHeader ParseAllocHeader(const uint8_t* bytes);
void StoreAllocHeader(const AllocHeader& h, uint8_t* bytes);

// The lock of one slot (4 bytes at the slot in table 0 or 2), owned: it is
// let go when the owner goes, unless handed on (moved) or dismissed (to a
// call that unlocks it itself, as FreeChain does). Slot -1: nothing held.
class SlotLock {
 public:
  SlotLock() = default;
  ~SlotLock() { Release(); }
  SlotLock(SlotLock&& o) noexcept : s_(o.s_), file_(o.file_), slot_(o.slot_) { o.slot_ = -1; }
  SlotLock& operator=(SlotLock&& o) noexcept {
    if (this != &o) {
      Release();
      s_ = o.s_;
      file_ = o.file_;
      slot_ = o.slot_;
      o.slot_ = -1;
    }
    return *this;
  }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;

  // Takes the lock of `slot` (LockRegion); false with its error on failure,
  // holding nothing then.
  static bool Take(DbState& s, int file, int32_t slot, SlotLock* out);
  // Owns a lock already taken (by AllocBlock with lock).
  static SlotLock Adopt(DbState& s, int file, int32_t slot);

  int32_t slot() const { return slot_; }
  bool held() const { return slot_ != -1; }
  void Release() {
    if (slot_ != -1) Unlock();
  }
  // Forgets the lock without letting go; returns its slot.
  int32_t Dismiss() {
    const int32_t slot = slot_;
    slot_ = -1;
    return slot;
  }

 private:
  void Unlock();

  DbState* s_ = nullptr;
  int file_ = 0;
  int32_t slot_ = -1;
};

// No file grows past this many bytes: offsets and slots are signed 32-bit
// in every peer.
inline constexpr int64_t kFileLimit = 0x7FFFFFFF;

// Upper-case file name of file 0 to 3.
const char* StoreFileName(int file);
// Block size of pair f: 4096 for the index pages, else the record block size.
int PairBlockSize(const DbState& s, int f);

// Opens or creates the four files (deny-none, read-write) in number order,
// then StoreInit; for a read-only state opens them read-only, creating and
// initialising nothing. The first failure stops with 0x300 + file; files opened
// before stay open. Files already open are kept.
bool StoreOpen(DbState& s);
// Before the files are opened: finishes a swap of whole files that a crash
// cut off once all new files were complete (swap_note.h), or removes new
// files whose swap never began. A read-only state changes nothing: it gets
// the note in *found (when given) and opens the new files where they lie.
// Defined with the repairs (repair.cc).
bool RecoverSwap(DbState& s, SwapNote* found = nullptr);

// Prepares new or empty files under whole-table locks. kIfEmpty (opening):
// when RECORDS.DAT is not empty nothing changes; otherwise the record files
// are emptied and the index files get their header and an empty root page
// per index. kIndexesOnly (the index rebuild): the index files so, the
// record files left alone.
enum class InitScope { kIfEmpty, kIndexesOnly };
bool StoreInit(DbState& s, InitScope scope);
// Closes the four files and clears the error; always true.
bool StoreClose(DbState& s);

// Exclusive region lock on file 0 or 2. While the tables are held, and for a record
// slot the caller holds through DbLockRecord, succeeds without a call.
bool LockRegion(DbState& s, int file, int32_t offset, int32_t length);
// Releases it; skipped like LockRegion and for offset -1. Always true.
bool UnlockRegion(DbState& s, int file, int32_t offset, int32_t length);
// Whole-table locks on INDEXES.FAT, then RECORDS.FAT (skipped while held).
// While RECORDS.FAT is held elsewhere, INDEXES.FAT is let go again before the
// next try: a program holding a record while it waits for an index page can
// then finish. The tries span about a second, as LockRegion's do; on failure
// 0x700 + file and nothing is held.
bool LockTables(DbState& s);
// Whether another program's lock tries are waiting (it holds the waiting
// byte).
bool OthersWait(DbState& s);
// Releases both, RECORDS.FAT first. Record slots the caller holds through
// DbLockRecord stay locked (an unlock of the whole range would drop them).
void UnlockTables(DbState& s);

// Optionally locks the slot, then reads the block offset it holds.
bool SlotToBlock(DbState& s, int f, int32_t* slot, bool lock);
// Reads the whole block of a slot (locking the slot first when asked);
// *block receives its offset when not null.
bool ReadBlock(DbState& s, int f, int32_t slot, uint8_t* buffer, bool lock,
               int32_t* block = nullptr);
// Writes the whole block of a slot; slot -1 succeeds at once. A caller that
// holds the slot (locked, or reached only through a locked record) passes
// the block offset it already knows, saving the lookup.
bool WriteBlock(DbState& s, int f, int32_t slot, const uint8_t* buffer, int32_t known_block = -1);
// Write one 32-bit value at offset 4 (next) or 8 (previous) of the slot's
// block under the slot's lock; slot -1 succeeds at once.
bool WriteNextLink(DbState& s, int f, int32_t slot, int32_t value);
bool WritePrevLink(DbState& s, int f, int32_t slot, int32_t value);

// Gives a slot with a block: the free-block list first (last freed, first
// given), else a free slot or a new one with a block at the data end. With
// `lock` the slot is locked and counted in the in-use count. *block receives
// the block offset when not null. The block's content is not written.
bool AllocBlock(DbState& s, int f, int32_t* slot, bool lock, int32_t* block = nullptr);
// `n` allocations without lock under one hold of the header lock, in the
// order n calls of AllocBlock would give them; the slots are written in
// runs. On failure nothing is returned and the header is not written.
struct SlotBlock {
  int32_t slot = -1;
  int32_t block = -1;
};
bool AllocBlocks(DbState& s, int f, int n, std::vector<SlotBlock>* out);
// Puts one block on the free-block list and uncounts it (undoing an
// allocation with lock).
bool FreeBlock(DbState& s, int f, int32_t slot);
// Puts a record's chain (f = 2) or one page (f = 0) on the free-block list,
// in chain order, and uncounts it once (not with `uncount` false: an update
// freeing the blocks behind a record's first block). Releases the caller's
// slot lock first. A negative slot succeeds at once.
bool FreeChain(DbState& s, int f, int32_t slot, bool uncount = true);

// True when `address` is a record's first block: a slot of RECORDS.FAT whose
// chain of used blocks ends naming it. 0xF00 when it is not (a free slot, a
// continuation block, an offset outside the table), a read error when the
// files cannot be read. *next receives the slot of the record's second
// block, -1 for a record of one block.
bool CheckRecordAddress(DbState& s, int32_t address, int32_t* next = nullptr);

// Record streaming through the caller's callbacks. BeginRecordRead locks
// the current record address and has the read-record callback fill `record`
// (0x800 when it reports failure); the caller unlocks. WriteRecord stores
// `record` through the write-record callback from the allocated first block
// at the current record address (0x900 when it reports failure).
bool BeginRecordRead(DbState& s, uint8_t* record);
// Hands `record` to the caller's read or write callback, with `in_callback`
// set so that DbReadBytes or DbWriteBytes work meanwhile, and gives the
// control block its own record back. True when the callback reported
// success.
bool RunRecordCallback(DbState& s, const DbCallback& callback, bool DbState::*in_callback,
                       uint8_t* record);
bool WriteRecord(DbState& s, uint8_t* record);
// Copies what fits of `count` bytes of `source` (from *taken on) into the
// record block at the stream's position; true once all are in.
bool FillRecordBlock(DbState& s, int32_t* count, const uint8_t* source, int32_t* taken);
// The callbacks' side: bytes delivered or taken, -1 when an error is pending.
// A failure part way returns the bytes moved before it.
int32_t ReadRecordBytes(DbState& s, int32_t count, uint8_t* target);
int32_t WriteRecordBytes(DbState& s, int32_t count, const uint8_t* source);

// The in-use count of RECORDS.FAT, or -1.
int32_t CountRecords(DbState& s);

// Reads or writes the header of the block at `block` of pair f's data file.
bool ReadBlockHead(DbState& s, int f, int64_t block, BlockHead* head);
bool WriteBlockHead(DbState& s, int f, int64_t block, const BlockHead& head);

// Reads or writes the allocation header of table f (no lock).
bool ReadHeader(DbState& s, int f);
bool WriteHeader(DbState& s, int f);

// Writes of this process to any database of the library, counted (a copy
// kept between batches is stale once another control block wrote).
uint64_t ProcessWrites();
void NoteProcessWrite();
// Lets go of the copy a batch kept for the next one, and of its watches.
void DropKeptCopy(DbState& s);

// Reads exactly n bytes at `off` of an open file, in as many transfers as
// it takes; false when a read fails or the file ends first.
bool ReadFully(Platform& p, FileId id, int64_t off, uint8_t* buf, size_t n);

// Raw transfers of exactly `n` bytes at `off` of file 0 to 3 (short: 0x100 or
// 0x200 + file; a write past 2147483647 bytes fails like a short one), the
// length of a file and setting it (0x300 + file). Inside a batch they work on
// the batch's copy of the files.
bool ReadExact(DbState& s, int file, int64_t off, uint8_t* buf, size_t n);
bool WriteExact(DbState& s, int file, int64_t off, const uint8_t* buf, size_t n);
bool ReadI32(DbState& s, int file, int64_t off, int32_t* value);
bool WriteI32(DbState& s, int file, int64_t off, int32_t value);
bool FileLength(DbState& s, int file, int64_t* length);
bool SetLength(DbState& s, int file, int64_t length);

}  // namespace volken

#endif  // VOLKEN_DB_LIB_RECORD_STORE_H_
