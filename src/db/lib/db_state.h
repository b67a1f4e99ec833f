// The library's state for one open database (DbState), shared by the record
// store (record_store.h), the index store (index_store.h) and the entry
// points (database.h). Callers never look inside; tests and the verifier do.
#ifndef VOLKEN_DB_LIB_DB_STATE_H_
#define VOLKEN_DB_LIB_DB_STATE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/lib/batch_cache.h"
#include "db/lib/database.h"
#include "platform/platform.h"

namespace volken {

// The 28-byte allocation header at offset 0 of both .FAT files.
struct AllocHeader {
  int32_t table_end = 1024;      // offset of the next never-used slot
  int32_t data_end = 0;          // where the next new block goes
  int32_t free_slot_head = -1;   // slot without a block, or -1
  int32_t free_block_head = -1;  // slot whose block is free, or -1
  int32_t free_block_count = 0;
  int32_t in_use_count = 0;  // records, or non-root index pages
  int32_t block_size = 0;    // written at init, never read back
};

// Where the record callbacks' DbReadBytes or DbWriteBytes are in the current
// record's chain (the callbacks reach the library only through the control
// block, so this lives with the open database).
struct RecordStream {
  int position = 8;                // in the current block
  int32_t block_slot = -1;         // current block's slot
  int32_t block_offset = -1;       // its place in RECORDS.DAT, -1 unknown
  int32_t second_block_slot = -1;  // found while reading
};

// What PrepareDescriptors derives for one index.
struct IndexInfo {
  std::vector<int16_t> key_fields;  // with the hidden address field last
  int16_t duplicates = 0;
  int entry_size = 0;  // E = key length + 4
  int key_length = 0;  // K
  int key_field_count = 0;
  int internal_capacity = 0;  // (4096 - 18) / E keys
  int leaf_capacity = 0;      // (4096 - 14) / E entries
  int16_t changed = 0;        // used by update
};

// Who holds this database's files while a call runs. Outside kIdle both
// tables are held whole (INDEXES.FAT, then RECORDS.FAT), so every region
// lock and unlock is skipped, and the per-operation buffers belong to the
// phase: calls inside it use them instead of allocating their own.
enum class DbPhase {
  kIdle,         // between calls; a call takes its own region locks
  kBatch,        // DbBeginBatch .. DbEndBatch: each call starts from cleared buffers
  kMaintenance,  // DbMaintain, DbPack: the buffers are handed on as they are
  kCheck,        // the verifier's snapshot in memory
  kBulk,         // DbBulkBegin .. DbBulkEnd: a new database built in one pass
};

struct BulkBuild;  // bulk_build.h

struct DbState {
  DbState() = default;
  ~DbState();  // closes files still open
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;

  Platform* platform = nullptr;
  DbControl* control = nullptr;  // the control block of the current call
  bool usable = false;           // DbOpen succeeded and DbClose has not run
  bool files_open = false;       // StoreOpen succeeded and no StoreClose since
  bool read_only = false;        // DbOpenReadOnly: nothing is created or written

  // --- record store ---
  std::array<FileId, 4> files{-1, -1, -1, -1};
  int page_size = 4096;
  int record_block_size = 0;
  AllocHeader header;                 // working copy of the last header read
  int32_t record_address = 0;         // current record
  RecordStream stream;                // where its bytes are being moved
  std::vector<uint8_t> record_block;  // one block of pair 2, per operation
  uint16_t error = 0;
  DbPhase phase = DbPhase::kIdle;
  int last_progress = -1;            // the percentage reported last
  DbRepairReport* repair = nullptr;  // during DbMaintain and DbPack
  bool in_read_callback = false;
  bool in_write_callback = false;
  // Record slots the caller holds through DbLockRecord: operations never
  // lock or unlock these themselves (OFD locks nest, DOS locks did not).
  std::set<int32_t> caller_locks;
  // The files as an operation holding both tables sees them: a caller's
  // batch, maintenance, compaction and the verifier's snapshot.
  std::unique_ptr<BatchCache> cache;
  // The copy of the last batch, kept for the next one unless another
  // program (or a call outside batches) changed the files in between, with
  // the watches on writes to the four files and the count of this
  // process's writes (ProcessWrites) as the batch left them.
  std::unique_ptr<BatchCache> kept_cache;
  std::array<int, 4> kept_watches{-1, -1, -1, -1};
  uint64_t kept_writes = 0;
  // The build under way between DbBulkBegin and DbBulkEnd.
  std::unique_ptr<BulkBuild> bulk;
  DbClock* clock = nullptr;  // the caller's, or the platform's own
  std::unique_ptr<DbClock> own_clock;
  int64_t batch_began_ms = 0;
  int64_t batch_ended_ms = 0;  // of the last batch
  bool batch_ran = false;      // batch_ended_ms is set

  // --- index store ---
  std::string path;
  std::vector<FieldDesc> fields;  // the caller's, plus the hidden field
  int field_count = 0;            // the caller's fields
  int address_field = -1;         // the record-address field
  std::vector<IndexInfo> indexes;
  int max_key_length = 0;
  int page_buffer_size = 4096;
  int current_index = 0;
  bool modified = false;  // a page of this operation may have reached the disk
  // Per-operation buffers (page buffers hold page_buffer_size bytes).
  std::vector<uint8_t> key;
  std::vector<uint8_t> page, partner, parent_page;
  // Inside a batch, page buffers that an operation begins with count as
  // zero, as a fresh one's bytes are, without being cleared: they are
  // cleared only when bytes of theirs that nothing read in would reach the
  // disk (a split's new page, a new root), and forgotten here once a page
  // is read into them.
  std::array<uint8_t*, 3> zero_pending{};
  std::vector<uint8_t> separator;

  // Blocks handed out by DbMakeKey and the buffer-allocation callback; they
  // live until released or until DbClose.
  std::vector<std::unique_ptr<uint8_t[]>> handed_out;
};

// Both tables held whole by this state (any phase but kIdle).
inline bool TablesHeld(const DbState& s) { return s.phase != DbPhase::kIdle; }
inline bool InBatch(const DbState& s) { return s.phase == DbPhase::kBatch; }

// Allocates the per-operation buffers (key and separator, record block, the
// three page buffers) unless the phase has them (see DbPhase). False with
// 0x400 when memory runs out.
bool AllocateOpBuffers(DbState& s);
// Frees them again, unless the phase has them.
void FreeOpBuffers(DbState& s);
// A page buffer about to take bytes that reach the disk unread: cleared now
// if it still counts as zero (see zero_pending).
void ClearIfPending(DbState& s, uint8_t* buffer);
// A page was read into `buffer`: it no longer counts as zero.
inline void NoteRead(DbState& s, const uint8_t* buffer) {
  for (uint8_t*& p : s.zero_pending) {
    if (p == buffer) p = nullptr;
  }
}

}  // namespace volken

#endif  // VOLKEN_DB_LIB_DB_STATE_H_
