// What the entry points of database.h share among the files that define
// them (database.cc, record_ops.cc, batch.cc, repair.cc, verify.cc). Not
// for callers.
#ifndef VOLKEN_DB_LIB_DB_ENTRY_H_
#define VOLKEN_DB_LIB_DB_ENTRY_H_

#include <cstdint>

#include "db/lib/database.h"
#include "db/lib/db_state.h"

namespace volken {

// The state of an open database, made the current call's; null with 0xE00 in
// the control block when there is none.
DbState* Usable(DbControl& db);
// Same, for calls that need the files open (not between DbCloseFiles and a
// successful DbReopen).
DbState* WithFiles(DbControl& db);
// A new state behind the control block, its descriptors derived and (but
// for kDescriptorsOnly) its files opened as DbOpen or DbOpenReadOnly do.
enum class OpenKind { kReadWrite, kReadOnly, kDescriptorsOnly };
int OpenDatabase(DbControl& db, Platform& platform, DbClock* clock, OpenKind kind);
// The text-compare callback DbOpen fills in, and whether the control block
// still has it (then the library may compare texts without calling it).
void LibraryTextCompare(DbControl& c);
bool UsesLibraryTextCompare(const DbControl& db);
// Copies the state's error code into the control block: 1 when it is 0.
int Finish(DbControl& db, const DbState& s);
// The index named by the control block, or null with 0xD00.
const IndexInfo* ChosenIndex(DbControl& db, DbState& s);
// The record address held in a record's address field.
int32_t AddressOf(const DbState& s, const uint8_t* record);
// The state for a record-level call: WithFiles, and not inside a record
// callback (a call from there would run into the operation under way: 0xE00).
DbState* ForRecordCall(DbControl& db);

// Same, for calls that write: not on a database opened read-only (0xE00).
DbState* ForWriting(DbControl& db);

// A new buffer from the allocate-record callback (null when it gave none),
// and its release through the free-record callback; the control block's
// record field is left as it was.
uint8_t* AllocateRecord(DbControl& db);
void FreeRecord(DbControl& db, uint8_t* buffer);

// After a unique index refused a key: the indexes before `failed` give back
// the key of `record` they took (with `changed_only`, only those whose key
// changed), and the error is 0x600; 0xA00 when a key cannot come out.
void TakeKeysBack(DbState& s, uint8_t* record, int failed, bool changed_only);

// The insert of DbInsert. kNewRecord (a caller's insert) allocates the
// record's first block, keys it in every index and writes it; kKeysOnly
// (the index rebuild) only keys the record at the current record address.
// A clash in a unique index takes out the keys already inserted again
// (0x600); a failure after pages changed is 0xA00.
enum class InsertScope { kNewRecord, kKeysOnly };
bool InsertRecord(DbState& s, uint8_t* record, InsertScope scope);

// Ends the batch under way: writes its changes back, lets go of both
// tables, and leaves the error code of the write-back in the state.
void EndBatch(DbState& s);

// The full check (verify.h) of the file copy a repair made (s.cache), the
// stored records read into `record` (a buffer of the allocate-record
// callback). True when it found nothing wrong.
struct VerifyReport;
bool CheckFileCopy(DbState& s, uint8_t* record, VerifyReport* report);

}  // namespace volken

#endif  // VOLKEN_DB_LIB_DB_ENTRY_H_
