// Repairs and shrinking of the block store (record_store.h) that need no
// index: compaction of a data file and the rebuild of RECORDS.FAT from
// RECORDS.DAT alone, which works because every block names its own slot.
//
// Both run under the whole-table locks of both tables and report progress
// through the control block's progress callback. Each sets the state's error
// code on failure and returns whether it succeeded.
#ifndef VOLKEN_DB_LIB_STORE_MAINTENANCE_H_
#define VOLKEN_DB_LIB_STORE_MAINTENANCE_H_

#include <cstdint>

#include "db/lib/db_state.h"

namespace volken {

// Moves the used blocks at the end of the data file of pair f (0:
// INDEXES.DAT, 2: RECORDS.DAT) into the places of its free blocks and
// shortens the file by the number of free blocks. Used blocks keep their
// slots; the slots of the free blocks go on the free-slot list. Takes both
// whole-table locks itself unless the phase holds them (DbPhase).
bool PackDataFile(DbState& s, int f);

// Rewrites RECORDS.FAT from the blocks of RECORDS.DAT: every block's slot
// gets the block's offset again, free blocks go on the free-block list (the
// highest offset first), slots without a block on the free-slot list (the
// highest first), and the header counts the records. The blocks of a chain
// that does not end whole (from the slot its last block names, through
// blocks that name their slots) are freed as well, and their records go to
// the repair's report; a block that names no slot, or two blocks that name
// one, stop it (0xA00, the block named in the report). Runs inside
// maintenance only (DbPhase::kMaintenance, both tables held).
bool RebuildRecordTable(DbState& s);

// Puts done * 100 / total into the control block's count and calls its
// progress callback, when there is one; a percentage already reported is
// not reported again. ResetProgress starts a new report.
void ReportProgress(DbState& s, int64_t done, int64_t total);
void ResetProgress(DbState& s);

}  // namespace volken

#endif  // VOLKEN_DB_LIB_STORE_MAINTENANCE_H_
