/*
 * Carries out the calls a program makes on an open database through its DbControl: opening,
 * closing, inserting, locking, counting and the handling of keys. The calls share one DbState,
 * which the control owns. After opening, a call typically gets that state through a check that
 * refuses a missing or unusable one, works on it with the record and index stores, and copies the
 * outcome to db.error. Memory handed to the caller is owned by the state, so it ends with the
 * state at the latest.
 */
#include "db/lib/database.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "db/lib/bulk_build.h"
#include "db/lib/db_entry.h"
#include "db/lib/db_state.h"
#include "db/lib/index_store.h"
#include "db/lib/record_store.h"
#include "ra/le_bytes.h"

namespace volken {

// Defaulted here, where db_state.h has made DbState a complete type, because destroying the
// control also destroys the state it owns.
DbControl::DbControl() = default;
DbControl::~DbControl() = default;
DbControl::DbControl(DbControl&&) noexcept = default;
DbControl& DbControl::operator=(DbControl&&) noexcept = default;

// The state of an open control, or null with kDbNotOpen in db.error. It also points the state back
// at this control: a DbControl can be moved, and the state moves with it, so the pointer from an
// earlier call may name the old object.
DbState* Usable(DbControl& db) {
  DbState* s = db.state.get();
  if (s == nullptr || !s->usable) {
    db.error = kDbNotOpen;
    return nullptr;
  }
  s->control = &db;
  return s;
}

// Like Usable, but it also refuses a state whose files are closed.
DbState* WithFiles(DbControl& db) {
  DbState* s = Usable(db);
  if (s != nullptr && !s->files_open) {
    db.error = kDbNotOpen;
    return nullptr;
  }
  return s;
}

// Copies the state's error to the control and turns it into the return value, 1 for success and 0
// for failure. It clears nothing.
int Finish(DbControl& db, const DbState& s) {
  db.error = s.error;
  return s.error == 0 ? 1 : 0;
}

// db.index counts from 0: with three indexes, 0 to 2 pass, and -1 or 3 give kDbBadIndexes.
const IndexInfo* ChosenIndex(DbControl& db, DbState& s) {
  if (db.index < 0 || db.index >= static_cast<int>(s.indexes.size())) {
    db.error = kDbBadIndexes;
    return nullptr;
  }
  return &s.indexes[db.index];
}

int32_t AddressOf(const DbState& s, const uint8_t* record) {
  return GetI32(record + s.fields[s.address_field].offset);
}

void LibraryTextCompare(DbControl& c) { c.result = CompareText(c.key, c.second_key, c.count); }

// True only while text_compare holds exactly the library's function. target gives null when a
// lambda, another callable type or nothing is stored, so such a control counts as having its own
// comparison.
bool UsesLibraryTextCompare(const DbControl& db) {
  const auto* fn = db.text_compare.target<void (*)(DbControl&)>();
  return fn != nullptr && *fn == LibraryTextCompare;
}

namespace {

// Gives the caller a zeroed block that the state keeps owning, or null when memory runs out. It
// must go back through TakeBack and never through delete, or it would be freed a second time with
// the state.
uint8_t* HandOut(DbState& s, size_t size) {
  try {
    s.handed_out.push_back(std::make_unique<uint8_t[]>(size));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return s.handed_out.back().get();
}

// Frees a block only if HandOut gave it out and it is still held. An unknown pointer is left alone
// and gives false.
bool TakeBack(DbState& s, const uint8_t* block) {
  auto it = std::find_if(s.handed_out.begin(), s.handed_out.end(),
                         [block](const auto& p) { return p.get() == block; });
  if (it == s.handed_out.end()) return false;
  s.handed_out.erase(it);
  return true;
}

void FillLibraryCallbacks(DbControl& db) {
  db.allocate_buffer = [](DbControl& c) {
    c.buffer = nullptr;
    if (c.state != nullptr && c.count >= 0) {
      // A count of 0 still gets a block of one byte; a negative count leaves the buffer null.
      c.buffer = HandOut(*c.state, static_cast<size_t>(c.count) + (c.count == 0 ? 1 : 0));
    }
  };
  db.release_buffer = [](DbControl& c) {
    if (c.state != nullptr && c.buffer != nullptr) TakeBack(*c.state, c.buffer);
    c.buffer = nullptr;
  };
  db.progress = [](DbControl& c) {
    std::printf("\r%02d%%", static_cast<int>(c.count));
    // The text has no newline, so without the flush it could sit in the output buffer. The
    // carriage return lets each percentage overwrite the last; 7 shows as 07%.
    std::fflush(stdout);
  };
  db.text_compare = LibraryTextCompare;
}

// The steady clock, with pauses through the platform.
class PlatformClock : public DbClock {
 public:
  explicit PlatformClock(Platform& platform) : platform_(platform) {}
  int64_t NowMs() override {
    // Counts from an arbitrary start and is not moved by changes to the system time, so only
    // differences between two readings mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void PauseMs(int ms) override { platform_.SleepMs(ms); }

 private:
  Platform& platform_;
};

}  // namespace

// Drops whatever state the control still holds, then builds a new one. The platform and a clock
// passed in are only pointed to and must outlive the state; a clock made here belongs to it. When
// the descriptors cannot be prepared, the state stays in place marked unusable, so later calls
// give kDbNotOpen until the control is opened again.
int OpenDatabase(DbControl& db, Platform& platform, DbClock* clock, OpenKind kind) {
  db.state.reset();
  try {
    db.state = std::make_unique<DbState>();
  } catch (const std::bad_alloc&) {
    db.error = kDbNoMemory;
    return 0;
  }
  DbState& s = *db.state;
  s.platform = &platform;
  s.control = &db;
  if (clock == nullptr) {
    try {
      s.own_clock = std::make_unique<PlatformClock>(platform);
    } catch (const std::bad_alloc&) {
      db.error = kDbNoMemory;
      return 0;
    }
    clock = s.own_clock.get();
  }
  s.clock = clock;
  s.read_only = kind == OpenKind::kReadOnly;
  // Replaces all four callbacks, so a caller's own must be set after opening. It comes before the
  // descriptors are prepared, so they already find the library's callbacks in the control.
  FillLibraryCallbacks(db);
  s.usable =
      kind == OpenKind::kDescriptorsOnly ? DeriveDescriptors(s, db) : PrepareDescriptors(s, db);
  return Finish(db, s);
}

int DbOpen(DbControl& db, Platform& platform, DbClock* clock) {
  return OpenDatabase(db, platform, clock, OpenKind::kReadWrite);
}

int DbOpenReadOnly(DbControl& db, Platform& platform) {
  return OpenDatabase(db, platform, nullptr, OpenKind::kReadOnly);
}

int DbOpen(DbControl& db) { return DbOpen(db, RealPlatform()); }

DbState* ForWriting(DbControl& db) {
  DbState* s = ForRecordCall(db);
  if (s != nullptr && s->read_only) {
    db.error = kDbNotOpen;
    return nullptr;
  }
  return s;
}

// Undoes the key inserts made before index `failed`, last first: with failed = 2, indexes 1 and 0
// give their keys back. With changed_only, indexes not marked as changed are skipped. The keys are
// rebuilt from the record, so it must still hold the same bytes and address. Success ends with
// kDbDuplicate, since the record itself was refused; a key that cannot be deleted leaves the
// indexes out of step and gives kDbDamaged.
void TakeKeysBack(DbState& s, uint8_t* record, int failed, bool changed_only) {
  for (int i = failed - 1; i >= 0; --i) {
    if (changed_only && !s.indexes[i].changed) continue;
    s.current_index = i;
    BuildKey(s, record, KeyDirection::kToKey);
    if (!DeleteKey(s)) {
      s.error = kDbDamaged;
      return;
    }
  }
  s.error = kDbDuplicate;
}

// Inserts the record's keys into every index and, for a new record, allocates its slot first and
// writes its bytes last. In any other scope s.record_address must already be set, and only the
// keys are inserted. The steps run in a lambda so that each early return still reaches the
// unlocking and the freeing of buffers below. The result is read from s.error, which the caller
// must clear beforehand.
bool InsertRecord(DbState& s, uint8_t* record, InsertScope scope) {
  if (!AllocateOpBuffers(s)) return false;
  const bool new_record = scope == InsertScope::kNewRecord;
  bool slot_locked = false;
  [&] {
    if (new_record) {
      // The address comes first: it is part of the keys of indexes with
      // duplicates.
      int32_t slot = -1;
      int32_t block = -1;
      if (!AllocBlock(s, kRecordTable, &slot, true, &block)) return;
      slot_locked = true;
      s.record_address = slot;
      s.stream.block_offset = block;
    }
    // Changes the caller's record: after the call it holds its own address. This must precede
    // BuildKey, which may take the address into a key.
    PutI32(record + s.fields[s.address_field].offset, s.record_address);
    // Cleared once for the whole loop, so after a failure it speaks for all the indexes tried, not
    // only the last.
    s.modified = false;
    int failed = -1;
    for (int i = 0; i < static_cast<int>(s.indexes.size()); ++i) {
      s.current_index = i;
      BuildKey(s, record, KeyDirection::kToKey);
      if (!InsertKey(s)) {
        failed = i;
        break;
      }
    }
    if (failed < 0) {
      if (new_record && !WriteRecord(s, record)) s.error = kDbDamaged;
      return;
    }
    // InsertKey fails in two ways: with an error, or with s.error still 0 when a unique index
    // already holds the key. Only the second reaches TakeKeysBack. An error after something was
    // modified cannot be undone here and becomes kDbDamaged.
    const uint16_t e = s.error;
    if (e != 0 && s.modified) {
      s.error = kDbDamaged;
      return;
    }
    // Cleared so that giving the slot back starts without an error; the first one, kept in e, is
    // reported afterwards.
    s.error = 0;
    if (new_record && !FreeBlock(s, kRecordTable, s.record_address)) {
      s.error = kDbDamaged;
      return;
    }
    if (e != 0) {
      s.error = e;
      return;
    }
    // A unique index holds the key: the indexes before it give theirs back.
    TakeKeysBack(s, record, failed, false);
  }();
  // The slot stays locked until the record is written or its keys and slot are given back.
  if (slot_locked) UnlockRegion(s, kRecordTable, s.record_address, 4);
  FreeOpBuffers(s);
  return s.error == 0;
}

int DbInsert(DbControl& db) {
  DbState* sp = ForWriting(db);
  if (sp == nullptr) return 0;
  DbState& s = *sp;
  if (db.record == nullptr) {
    db.error = kDbBadArgument;
    return 0;
  }
  s.error = 0;
  InsertRecord(s, db.record, InsertScope::kNewRecord);
  return Finish(db, s);
}

namespace {

// DbReadBytes and DbWriteBytes: only inside their callback, with a buffer.
template <class Transfer>
int CallbackBytes(DbControl& db, bool DbState::*in_callback, Transfer transfer) {
  DbState* s = Usable(db);
  // A null buffer passes only when no bytes are asked for. Outside its own callback the call is
  // refused with -1, so reading does not work in the write callback, nor writing in the read
  // callback.
  if (s == nullptr || !(s->*in_callback) || (db.buffer == nullptr && db.count > 0)) {
    db.error = kDbNotOpen;
    db.result = -1;
    return -1;
  }
  db.result = transfer(*s);
  db.error = s->error;
  return db.result;
}

}  // namespace

int DbReadBytes(DbControl& db) {
  return CallbackBytes(db, &DbState::in_read_callback,
                       [&](DbState& s) { return ReadRecordBytes(s, db.count, db.buffer); });
}

int DbWriteBytes(DbControl& db) {
  return CallbackBytes(db, &DbState::in_write_callback,
                       [&](DbState& s) { return WriteRecordBytes(s, db.count, db.buffer); });
}

namespace {

// DbLockRecord and DbUnlockRecord: `op` on the record address of db.record.
// Not inside a batch, which skips every lock.
template <class Op>
int OnRecordAddress(DbControl& db, Op op) {
  DbState* s = WithFiles(db);
  if (s == nullptr) return 0;
  if (InBatch(*s)) {
    db.error = kDbNotOpen;
    return 0;
  }
  if (db.record == nullptr || AddressOf(*s, db.record) < kFirstSlot ||
      AddressOf(*s, db.record) % 4 != 0) {
    db.error = kDbBadArgument;
    return 0;
  }
  s->error = 0;
  op(*s, AddressOf(*s, db.record));
  return Finish(db, *s);
}

}  // namespace

int DbLockRecord(DbControl& db) {
  return OnRecordAddress(db, [](DbState& s, int32_t address) {
    // Locks do not nest: locking a record twice succeeds, and a single unlock releases it.
    if (s.caller_locks.count(address) != 0) return;
    if (!LockRegion(s, kRecordTable, address, 4)) return;
    // Held first, so that the chain cannot change while it is looked at.
    if (!CheckRecordAddress(s, address)) {
      UnlockRegion(s, kRecordTable, address, 4);
      return;
    }
    s.caller_locks.insert(address);
  });
}

int DbUnlockRecord(DbControl& db) {
  return OnRecordAddress(db, [](DbState& s, int32_t address) {
    // Only a lock recorded by DbLockRecord is released; for any other address the call succeeds
    // and does nothing.
    if (s.caller_locks.erase(address) != 0) UnlockRegion(s, kRecordTable, address, 4);
  });
}

int32_t DbRecordCount(DbControl& db) {
  DbState* s = WithFiles(db);
  if (s == nullptr) {
    db.record_count = -1;
    return -1;
  }
  s->error = 0;
  db.record_count = CountRecords(*s);
  db.error = s->error;
  return db.record_count;
}

uint8_t* DbMakeKey(DbControl& db) {
  DbState* s = Usable(db);
  if (s == nullptr) return nullptr;
  const IndexInfo* ix = ChosenIndex(db, *s);
  if (ix == nullptr) return nullptr;
  if (db.record == nullptr) {
    db.error = kDbBadArgument;
    return nullptr;
  }
  // One byte more than the key, the same size DbKeyLength reports: a key of 10 bytes gets 11. The
  // block is the state's until DbFreeKey or until the state ends.
  uint8_t* key = HandOut(*s, static_cast<size_t>(ix->key_length) + 1);
  if (key == nullptr) {
    db.error = kDbNoMemory;
    return nullptr;
  }
  BuildKeyOf(*s, db.index, db.record, key, KeyDirection::kToKey);
  db.key = key;
  db.error = 0;
  return key;
}

void DbSetKey(DbControl& db) {
  DbState* s = Usable(db);
  if (s == nullptr || ChosenIndex(db, *s) == nullptr) return;
  if (db.record == nullptr || db.key == nullptr) {
    db.error = kDbBadArgument;
    return;
  }
  // The reverse of DbMakeKey: the key's bytes go back into their fields in db.record.
  BuildKeyOf(*s, db.index, db.record, db.key, KeyDirection::kToRecord);
  db.error = 0;
}

// A refused call also returns 0, so db.error must be looked at before the result is used.
int DbCompareKeys(DbControl& db) {
  DbState* s = Usable(db);
  if (s == nullptr || ChosenIndex(db, *s) == nullptr) return 0;
  if (db.key == nullptr || db.second_key == nullptr) {
    db.error = kDbBadArgument;
    return 0;
  }
  const int r = CompareKeys(*s, db.index, db.key, db.second_key, db.mode, db.last);
  db.result = r;
  db.error = 0;
  return r;
}

void DbFreeKey(DbControl& db) {
  DbState* s = Usable(db);
  if (s == nullptr) return;
  // A key from the caller's own memory is not freed, but db.key becomes null either way.
  if (db.key != nullptr) TakeBack(*s, db.key);
  db.key = nullptr;
  db.error = 0;
}

int DbKeyLength(DbControl& db) {
  DbState* s = Usable(db);
  if (s == nullptr) return 0;
  const IndexInfo* ix = ChosenIndex(db, *s);
  if (ix == nullptr) return 0;
  db.result = ix->key_length + 1;
  db.error = 0;
  return db.result;
}

// db.mode is the field's position within the chosen index's key, from 0, and not its number in the
// record; key_fields translates one into the other.
int DbFieldWidth(DbControl& db) {
  DbState* s = Usable(db);
  if (s == nullptr) return 0;
  const IndexInfo* ix = ChosenIndex(db, *s);
  if (ix == nullptr) return 0;
  if (db.mode < 0 || db.mode >= ix->key_field_count) {
    db.error = kDbBadIndexes;
    return 0;
  }
  db.result = s->fields[ix->key_fields[db.mode]].width;
  db.error = 0;
  return db.result;
}

// Closes the files but keeps the state, so calls that need only descriptors, such as DbMakeKey, go
// on working until DbReopen. Refused during a batch or a bulk build, which still have work to do
// on the files.
int DbCloseFiles(DbControl& db) {
  DbState* s = Usable(db);
  if (s == nullptr) return 0;
  if (InBatch(*s) || s->phase == DbPhase::kBulk) {
    db.error = kDbNotOpen;
    return 0;
  }
  StoreClose(*s);
  return Finish(db, *s);
}

int DbReopen(DbControl& db) {
  DbState* s = Usable(db);
  if (s == nullptr) return 0;
  if (InBatch(*s) || s->phase == DbPhase::kBulk) {
    db.error = kDbNotOpen;
    return 0;
  }
  s->error = 0;
  StoreOpen(*s);
  return Finish(db, *s);
}

uint16_t DbError(const DbControl& db) { return db.error; }

const std::string& DbPath(const DbControl& db) { return db.path; }

// Asks only for a state, not a usable one, so what a failed open left behind can be closed too.
void DbClose(DbControl& db) {
  if (db.state == nullptr) {
    db.error = kDbNotOpen;
    return;
  }
  DbState& s = *db.state;
  // What a batch under way changed is written back first; a bulk build
  // under way is abandoned.
  s.control = &db;
  if (InBatch(s)) EndBatch(s);
  if (s.phase == DbPhase::kBulk) AbandonBulkBuild(s);
  StoreClose(s);
  // Comes last, since the steps above need the state. Keys and buffers handed out and not yet
  // given back are freed here, so the caller's pointers to them end.
  db.state.reset();
  db.error = 0;
}

}  // namespace volken
