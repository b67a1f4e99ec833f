// The database library as its callers see it: one control block per open
// database, entry points that take it, and callbacks through which the
// library reads and writes the caller's records without knowing their layout.
//
// A database is four files in one directory (record_store.h describes them
// byte by byte): RECORDS.FAT and RECORDS.DAT hold the records, INDEXES.FAT
// and INDEXES.DAT the balanced-tree pages of the indexes (index_store.h).
// Several processes may use one database at once; they coordinate through
// region locks on the two allocation tables only.
//
// Conventions: an entry point puts its result in the control block, leaves
// the error code of the call in `error` (0: success) and returns 1 when that
// code is 0, else 0, unless its comment says otherwise. No entry point throws
// or ends the program, and the library writes no messages. A null record
// where one is needed is 0xF00; a record-level call from inside one of the
// record callbacks is 0xE00 (the operation under way owns the buffers).
#ifndef VOLKEN_DB_LIB_DATABASE_H_
#define VOLKEN_DB_LIB_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace volken {

struct DbControl;
struct DbState;

// Every callback takes the control block as its only argument and talks
// through its fields. An empty callback is "not supplied".
using DbCallback = std::function<void(DbControl&)>;

// The four files of a database, by file number.
inline constexpr const char* kDbFileNames[4] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT",
                                                "RECORDS.DAT"};

// Error codes: a kind times 256 plus, for file errors, the file number
// (0 INDEXES.FAT, 1 INDEXES.DAT, 2 RECORDS.FAT, 3 RECORDS.DAT).
enum : uint16_t {
  kDbReadError = 0x100,   // a read returned fewer bytes than asked
  kDbWriteError = 0x200,  // a write failed, or would pass 2147483647 bytes
  kDbOpenError = 0x300,   // open, create or set-length failed
  kDbNoMemory = 0x400,
  kDbNotFound = 0x500,        // no entry in the asked direction
  kDbDuplicate = 0x600,       // a unique index already holds the key
  kDbLocked = 0x700,          // a region of file 0 or 2 stayed locked
  kDbReadCallback = 0x800,    // the read-record callback reported failure
  kDbWriteCallback = 0x900,   // the write-record callback reported failure
  kDbDamaged = 0xA00,         // records and indexes may disagree: maintain
  kDbNoRecordBuffer = 0xB00,  // the allocate-record callback gave no buffer
  kDbBadFields = 0xC00,       // bad field descriptors (or record block size)
  kDbBadIndexes = 0xD00,      // bad index descriptors or index number
  kDbNotOpen = 0xE00,         // no usable database behind the control block,
                              // or a call outside the context it needs
  kDbBadArgument = 0xF00,     // a null record, a mode the call does not take,
                              // or an address that is no record's first block
};

// Field types of FieldDesc::type.
enum : int16_t {
  kFieldText = 1,  // zero-terminated text, width given, case-blind
  kFieldInt16 = 2,
  kFieldInt32 = 3,
  kFieldUInt16 = 4,
  kFieldUInt32 = 5,
  kFieldInt8 = 6,
  kFieldUInt8 = 7,
  kFieldStringIndex = 8,  // unsigned 16-bit index into string_table
  kFieldCustom = 9,       // width given, compared by `compare`
  kFieldAddress = 10,     // record address, unsigned 32-bit
};

// One field of the caller's record. An array of them ends with type 0.
struct FieldDesc {
  int16_t type = 0;
  uint16_t offset = 0;  // position in the caller's record buffer
  uint16_t width = 0;   // types 1 and 9: given; others: set by the library
  // Type 8: the texts the field's values index. The caller may change the
  // vector between calls; an index beyond it stands for an empty text.
  const std::vector<std::string>* string_table = nullptr;
  // Type 9: compares `key` with `second_key` over `count` bytes and answers
  // negative, zero or positive in `result`. Required for type 9.
  DbCallback compare;
};

// One index. An array of them ends with an entry whose `fields` is null.
struct IndexDesc {
  const int16_t* fields = nullptr;  // field numbers in key order, ended by -1
  int16_t duplicates = 0;           // 1: equal field values allowed
};

// The control block of one database. The caller fills the arguments of a
// call into it, calls, and reads the results from it.
struct DbControl {
  DbControl();
  ~DbControl();
  DbControl(DbControl&&) noexcept;
  DbControl& operator=(DbControl&&) noexcept;
  DbControl(const DbControl&) = delete;
  DbControl& operator=(const DbControl&) = delete;

  std::unique_ptr<DbState> state;  // set by DbOpen, cleared by DbClose
  uint8_t* buffer = nullptr;       // data of DbReadBytes / DbWriteBytes
  int16_t index = 0;               // index number of per-index calls
  int16_t mode = 0;                // DbRead, DbMaintain, DbPack; DbCompareKeys: first
                                   // field; DbFieldWidth: position
  int16_t last = 0;                // DbCompareKeys: end field
  uint8_t* record = nullptr;       // the caller's record
  uint8_t* key = nullptr;          // DbMakeKey's key; first operand of compares
  uint8_t* second_key = nullptr;   // second operand of compares
  int32_t count = 0;               // byte count, compare length, percentage
  uint16_t error = 0;              // error code of the last call
  int32_t result = 0;              // bytes moved, comparison, callback success
  int32_t record_count = 0;        // DbRecordCount
  std::string path;                // directory, ending with its separator
  const FieldDesc* fields = nullptr;
  const IndexDesc* indexes = nullptr;
  uint16_t record_block_size = 0;  // bytes per block of RECORDS.DAT (> 8)

  // Supplied by the caller.
  DbCallback read_record;      // fill `record` with DbReadBytes; result != 0: ok
  DbCallback write_record;     // hand `record` to DbWriteBytes; result != 0: ok
  DbCallback allocate_record;  // set `record` to a new record buffer
  DbCallback free_record;      // release `record`
  // Filled by DbOpen; the caller may replace them between calls.
  DbCallback allocate_buffer;  // `buffer` := a new block of `count` bytes
  DbCallback release_buffer;   // releases `buffer`
  DbCallback progress;         // shows `count` percent ("\r%02d%%"); empty: off
  DbCallback text_compare;     // `result` := CompareText(key, second_key, count)
};

// The clock of batches (DbBatchDue, and the pause before DbBeginBatch): a
// monotonic time in milliseconds and a pause that lets it pass. Without one
// the library reads the steady clock and pauses through the platform; a test
// gives its own and steps time instead of sleeping.
class DbClock {
 public:
  virtual ~DbClock() = default;
  virtual int64_t NowMs() = 0;
  virtual void PauseMs(int ms) = 0;
};

// Opens the database in `path` with `fields`, `indexes`, the record block
// size and the four record callbacks, creating or initialising its files
// (a directory without them, or with an empty RECORDS.DAT, gets a new empty
// database). All file access goes through `platform`; `clock`, when given,
// must outlive the control block's use of the database. On failure the error
// is in the control block and every later entry point but DbError, DbPath
// and DbClose fails with 0xE00.
int DbOpen(DbControl& db, Platform& platform, DbClock* clock = nullptr);
int DbOpen(DbControl& db);  // with RealPlatform()

// Opens the existing database in `path` for reading only, as DbOpen does
// otherwise: the four files are opened read-only and nothing is created,
// initialised or written (a missing file is 0x300 + file). Reads, the
// record count, record locks, batches and the checks work; every call that
// would write (insert, update, delete, maintenance, compaction) fails with
// 0xE00.
int DbOpenReadOnly(DbControl& db, Platform& platform);

// Stores `record` and its keys in every index; the record address goes into
// the record's address field. 0x600: a unique index holds the key, nothing
// was stored. 0xA00: the failure came after pages had changed.
int DbInsert(DbControl& db);

// Reads a record into `record`. `mode` 10 reads the record named by the
// address field (nothing else of the buffer is needed). Modes 1 to 5 search
// index `index` for the key built from the key fields of `record` (for an
// index with duplicates its address field too) and read the entry
//   1 last smaller than the key   2 last smaller or equal   3 equal
//   4 first greater or equal      5 first greater
// 0x500 when there is none (the buffer is left as it was). A walk reads on
// with mode 5 (or back with mode 1) from the record just read. 0x702 when
// another program holds the record (DbLockRecord). 0xD00: no such index;
// 0xF00: another mode, or an address that is no record's.
int DbRead(DbControl& db);
// Stores `record` in place of the stored record its address field names:
// new keys go in before old ones come out, so that 0x600 (a unique index
// holds a new key) leaves the database as it was; the record keeps its
// address and first block. An index whose key did not change is not
// touched. 0xA00 when a failure came after pages or blocks changed.
int DbUpdate(DbControl& db);
// Deletes the record `record` names (as read: its key fields must be the
// stored ones, else 0xA00). Every index is first checked to be readable and
// free, so that a lock or read failure leaves the database as it was. A
// lock the caller holds on the record through DbLockRecord goes with it.
int DbDelete(DbControl& db);
// What a repair (DbMaintain, DbPack) found besides its error code.
struct DbRepairReport {
  int32_t readable_before = 0;  // records that read whole before
  int32_t records_after = 0;    // records of the result
  // Records that did not read whole (or clashed in a unique index) and were
  // left out of the result, by address.
  std::vector<int32_t> skipped;
  bool indexes_rebuilt = false;  // mode 2 had to rebuild the indexes too
  // Why the result was not put in place, the record or slot first (empty
  // when it was).
  std::vector<std::string> problems;
};

// Repairs and compaction work on a copy of the files under whole-table
// locks. The result is put in place only when it passes the full check
// (verify.h) and holds every record that read whole before: each file that
// changed is written beside ("RECORDS.FAT.NEW") and synced, a note
// ("DBREPAIR.NEW") says that all are complete, and they are renamed over
// the old ones; an open after a crash finishes or undoes that, so the files
// are the old ones or the new ones. Otherwise nothing is written and the
// error is 0xA00, with the reasons in `report`. Other programs that keep
// the database open must reopen it afterwards (they hold the old files).
//
// DbMaintain: `mode` 0 or 1 rebuilds every index from the records (records
// that do not read whole are stepped over, and then keep the result from
// being put in place); 2 rebuilds RECORDS.FAT from RECORDS.DAT, freeing the
// blocks of chains that do not end whole, and the indexes too when the old
// ones no longer fit; 3 does nothing (but finishes a repair a crash cut
// off). Progress goes to the progress callback. 0xF00 for another mode.
int DbMaintain(DbControl& db, DbRepairReport* report);
int DbMaintain(DbControl& db);
// Compacts INDEXES.DAT (`mode` 0) or RECORDS.DAT (2): the used blocks at the
// end move into the places of free blocks and the file is shortened; no
// record address or page number changes. 0xF00 for another mode.
int DbPack(DbControl& db, DbRepairReport* report);
int DbPack(DbControl& db);

// Batches, for a program that inserts many records at once (generating a
// database). DbBeginBatch takes the whole-table locks of both tables; until
// DbEndBatch the library keeps the parts of the files it reads in memory
// and changes only those, and DbEndBatch writes the changed parts back and
// lets go of the locks. The files then hold byte for byte what the same
// operations one by one leave. Inserts, reads, updates, deletes and the
// record count work inside a batch; DbMaintain, DbPack, DbLockRecord,
// DbUnlockRecord, DbCloseFiles, DbReopen and a second DbBeginBatch fail
// there with 0xE00, and DbClose ends the batch first.
//
// Other programs wait while a batch runs, so a batch must stay short: end it
// when DbBatchDue says so and begin the next one. When another program's
// lock tries wait meanwhile (they hold a byte of INDEXES.FAT for it, just
// past the whole-table range), DbBeginBatch first lets kDbBatchPauseMs pass
// since the last DbEndBatch, so that they get in between two batches:
//
//   DbBeginBatch(db);
//   for (each record) {
//     if (DbBatchDue(db) && (!DbEndBatch(db) || !DbBeginBatch(db))) break;
//     DbInsert(db);
//   }
//   DbEndBatch(db);
//
// DbBeginBatch fails like an insert that cannot get its locks: 0x700 +
// file, nothing held. DbEndBatch gives the write error (0x200 or 0x300 +
// file) when nothing of the batch reached the disk, else 0xA00; it lets go
// of the locks in any case.
inline constexpr int kDbBatchMs = 50;
inline constexpr int kDbBatchPauseMs = 8;
int DbBeginBatch(DbControl& db);
int DbEndBatch(DbControl& db);
// 1 when the current batch has run kDbBatchMs or more, else 0.
int DbBatchDue(DbControl& db);

// A new database built in one pass from a stream of records, for a program
// that generates a whole database at once (beside the old one, which it
// replaces when the build is complete). The records go to RECORDS.DAT in
// the order given, each through the write-record callback as an insert
// writes it, at the addresses one by one inserts into a new database would
// give them; each index's keys are sorted (in runs of a fixed size kept in
// files "SORTn.TMP" beside, then merged) and its pages written bottom-up,
// full but for the last two of a level, which share what is left; the
// tables are written once at the end. Reads, the verifier and every other
// call then find what the same records inserted one by one leave: the same
// records and the same keys in the same order in every index (equal values
// in the order given), in pages cut otherwise.
//
//   DbBulkBegin(db, platform);          // fields, indexes, callbacks as DbOpen
//   for (each record) { db.record = ...; DbBulkAdd(db); }
//   DbBulkEnd(db, &report);             // db is then an open database
//
// DbBulkBegin wants a directory that holds none of the four files (0x300 +
// file when one is there); it holds both tables locked whole until
// DbBulkEnd. Between the two only DbBulkAdd, the key calls (DbMakeKey ..
// DbFieldWidth), DbError, DbPath and DbClose work; the others fail with
// 0xE00. DbBulkAdd sets the record's address field as DbInsert does.
//
// A record whose key a unique index already holds from a record given
// before is refused (as DbInsert refuses it with 0x600), and so is one whose
// write-record callback reported failure (0x900): neither is stored, and
// DbBulkEnd names both in the report, in the order given. Memory stays
// bounded whatever the number of records (kDbBulkRunBytes of keys, plus
// what the merge and the writes buffer).
//
// A failure (a full disk, a write or read error, memory) is sticky: that
// call and every later one return 0 with its code (0x200 + file and so on;
// the sort files count as INDEXES.DAT's), and every file the build made is
// removed again, so that only the directory is left to the caller. DbClose
// before DbBulkEnd abandons the build the same way.
inline constexpr size_t kDbBulkRunBytes = 4 << 20;
// The sort file of index `index` ("SORT0.TMP"), in the build's directory.
inline std::string DbSortFileName(int index) { return "SORT" + std::to_string(index) + ".TMP"; }
struct DbBulkOptions {
  // Bytes of keys sorted in memory before they go to the sort files.
  size_t run_bytes = kDbBulkRunBytes;
  // The four files and their directory flushed to the disk by DbBulkEnd
  // (a sync that fails is the write error of its file; the directory's is
  // 0x303).
  bool sync = true;
  // Called by DbBulkEnd for every record refused, in the order given, with
  // `record` holding it as it was written (read back through the
  // read-record callback into a buffer of allocate-record; null when
  // either is missing), `count` its position (from 0) and `result` the
  // reason (0x600 or 0x900).
  DbCallback refused;
};
struct DbBulkRefusal {
  int32_t position = 0;  // among the records given, from 0
  uint16_t error = 0;    // 0x600 or 0x900
};
struct DbBulkReport {
  int32_t stored = 0;                  // records in the new database
  std::vector<DbBulkRefusal> refused;  // in the order given
  int32_t runs = 0;                    // sorted runs written beside (0: all in memory)
};
int DbBulkBegin(DbControl& db, Platform& platform, const DbBulkOptions& options = {});
int DbBulkAdd(DbControl& db);
int DbBulkEnd(DbControl& db, DbBulkReport* report = nullptr);

// A whole database put in place of another, for a program that builds the
// new one beside the old (DbBulkBegin with a `path` that ends in a name
// prefix, "DB\\~", so that the new files are "DB\\~RECORDS.DAT" and so on)
// while other programs read the old one. Once the new files are complete and
// on the disk (DbBulkEnd, then DbClose), DbBeginReplace writes and flushes
// the swap note of the directory `path` (ending with its separator), which
// names the prefix: from then on every open finds the new database (a
// read-write open finishes the swap, a read-only one opens the new files
// where they lie, and an open that meets the renames under way waits for
// them). The caller then renames each of the four new files over its old
// name, in file number order, waiting as it must for programs that hold the
// old ones (a file already gone from its new name was renamed by an open
// that finished the swap), and DbEndReplace flushes the directory and
// removes the note. A crash at any moment leaves the old database (no note:
// the new files are leftovers of the caller's) or the new one (the note:
// DbSettleSwap or the next read-write open finishes it). Each returns 1, or 0
// with the write error (0x202) in *error.
int DbBeginReplace(Platform& platform, const std::string& path, const std::string& prefix,
                   uint16_t* error);
int DbEndReplace(Platform& platform, const std::string& path, uint16_t* error);
// Whether the directory `path` holds a swap note (a swap under way, or one a
// crash cut off that the next read-write open finishes).
bool DbSwapNoted(Platform& platform, const std::string& path);
// Finishes a swap a crash cut off in the directory `path`, as every
// read-write open does first, without opening the database; *finished
// (when given) says whether there was one. 0 with 0x300 + file when a rename
// failed (another program holds the file; the note stays).
int DbSettleSwap(Platform& platform, const std::string& path, bool* finished, uint16_t* error);

// Inside the read-record callback: delivers up to `count` bytes of the
// current record into `buffer`. Returns and sets `result`: bytes delivered,
// or -1 when an error is pending or when called outside the callback.
int DbReadBytes(DbControl& db);
// Inside the write-record callback: takes `count` bytes from `buffer` for
// the record being written. Returns and sets `result` like DbReadBytes.
int DbWriteBytes(DbControl& db);

// Locks the record named by `record`'s address field for the caller; until
// DbUnlockRecord no operation of this control block takes or releases it.
// 0xF00 when the field names no record (no other region can be locked so).
int DbLockRecord(DbControl& db);
int DbUnlockRecord(DbControl& db);  // always 1 on an open database

// Returns and sets `record_count`: the number of records, -1 on failure.
int32_t DbRecordCount(DbControl& db);

// Returns and sets `key`: a new key of index `index` built from `record`
// (key length + 1 bytes; release with DbFreeKey), null on failure.
uint8_t* DbMakeKey(DbControl& db);
// Copies the key fields of `key` into `record` (index `index`).
void DbSetKey(DbControl& db);
// Returns and sets `result`: -1, 0 or 1 for `key` against `second_key` of
// index `index` over key fields `mode` to `last` - 1 (all when equal).
int DbCompareKeys(DbControl& db);
// Releases `key` from DbMakeKey and clears the field.
void DbFreeKey(DbControl& db);
// Returns and sets `result`: key length + 1 of index `index`.
int DbKeyLength(DbControl& db);
// Returns and sets `result`: the width of key field `mode` of index `index`
// (the hidden record-address field of an index with duplicates counts).
int DbFieldWidth(DbControl& db);

// Closes the four files; DbReopen opens them again on the same state (an
// empty RECORDS.DAT then starts a new database, as at DbOpen).
int DbCloseFiles(DbControl& db);  // 1
int DbReopen(DbControl& db);
// The error code of the last call.
uint16_t DbError(const DbControl& db);
// The directory path given at open.
const std::string& DbPath(const DbControl& db);
// Closes the files and frees the state; keys from DbMakeKey and blocks from
// the buffer callbacks are released with it.
void DbClose(DbControl& db);

}  // namespace volken

#endif  // VOLKEN_DB_LIB_DATABASE_H_
