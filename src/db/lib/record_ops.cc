// The record-level operations besides insertion: read, update and delete.
#include <new>
#include <utility>
#include <vector>

#include "db/lib/database.h"
#include "db/lib/db_entry.h"
#include "db/lib/db_state.h"
#include "db/lib/index_store.h"
#include "db/lib/record_store.h"
#include "ra/le_bytes.h"

namespace volken {

namespace {

bool Fail(DbState& s, int code) {
  s.error = static_cast<uint16_t>(code);
  return false;
}

// An address field that can name a record at all; the rest is
// CheckRecordAddress's.
bool PlausibleAddress(int32_t address) { return address >= kFirstSlot && address % 4 == 0; }

// The state for a call on the record at db.record's address (DbDelete,
// DbUpdate), that address in *address; null with 0xF00 for a missing
// record or an address that names none.
DbState* ForRecordAt(DbControl& db, int32_t* address) {
  DbState* s = ForWriting(db);
  if (s == nullptr) return nullptr;
  if (db.record == nullptr || !PlausibleAddress(*address = AddressOf(*s, db.record))) {
    db.error = kDbBadArgument;
    return nullptr;
  }
  s->error = 0;
  return s;
}

}  // namespace

// Hands a new buffer from the allocate-record callback back (null when it
// gave none), leaving the caller's record field as it was.
uint8_t* AllocateRecord(DbControl& db) {
  uint8_t* caller = db.record;
  db.record = nullptr;
  if (db.allocate_record) db.allocate_record(db);
  uint8_t* got = db.record;
  db.record = caller;
  return got;
}

void FreeRecord(DbControl& db, uint8_t* buffer) {
  uint8_t* caller = db.record;
  db.record = buffer;
  if (db.free_record) db.free_record(db);
  db.record = caller;
}

DbState* ForRecordCall(DbControl& db) {
  DbState* s = WithFiles(db);
  if (s != nullptr && (s->in_read_callback || s->in_write_callback)) {
    db.error = kDbNotOpen;
    return nullptr;
  }
  return s;
}

int DbRead(DbControl& db) {
  DbState* sp = ForRecordCall(db);
  if (sp == nullptr) return 0;
  DbState& s = *sp;
  const int mode = db.mode;
  if (db.record == nullptr ||
      !((mode >= kReadPrevious && mode <= kReadNext) || mode == kReadAddress)) {
    db.error = kDbBadArgument;
    return 0;
  }
  if (mode != kReadAddress && ChosenIndex(db, s) == nullptr) return 0;
  s.error = 0;
  if (!AllocateOpBuffers(s)) return Finish(db, s);
  uint8_t* record = db.record;
  int32_t address = -1;
  LeafCursor at;  // the pages FindEntry holds, let go at the end
  [&] {
    if (mode == kReadAddress) {
      address = AddressOf(s, record);
      if (!PlausibleAddress(address)) {
        address = -1;
        Fail(s, kDbBadArgument);
        return;
      }
      // The record is held before its chain is looked at.
      if (!LockRegion(s, kRecordTable, address, 4)) {
        address = -1;
        return;
      }
      if (!CheckRecordAddress(s, address)) return;
    } else {
      s.current_index = db.index;
      BuildKey(s, record, KeyDirection::kToKey);
      if (!FindEntry(s, mode, &at, &address)) {
        address = -1;
        return;
      }
    }
    s.record_address = address;
    BeginRecordRead(s, record);
  }();
  at = LeafCursor{};
  if (address != -1) UnlockRegion(s, kRecordTable, address, 4);
  FreeOpBuffers(s);
  return Finish(db, s);
}

int DbDelete(DbControl& db) {
  int32_t address = -1;
  DbState* sp = ForRecordAt(db, &address);
  if (sp == nullptr) return 0;
  DbState& s = *sp;
  uint8_t* record = db.record;
  if (!AllocateOpBuffers(s)) return Finish(db, s);
  bool locked = false;
  [&] {
    if (!LockRegion(s, kRecordTable, address, 4)) return;
    locked = true;
    if (!CheckRecordAddress(s, address)) return;
    s.record_address = address;
    s.modified = false;
    // Every index can be read and locked before anything changes.
    for (int i = 0; i < static_cast<int>(s.indexes.size()); ++i) {
      s.current_index = i;
      BuildKey(s, record, KeyDirection::kToKey);
      if (!ReachLeaf(s)) {
        if (s.error == 0) s.error = kDbNotFound;
        if (s.modified) s.error = kDbDamaged;
        return;
      }
    }
    for (int i = 0; i < static_cast<int>(s.indexes.size()); ++i) {
      s.current_index = i;
      BuildKey(s, record, KeyDirection::kToKey);
      if (!DeleteKey(s)) {
        s.error = kDbDamaged;
        return;
      }
    }
    if (!FreeChain(s, kRecordTable, address)) {
      s.error = kDbDamaged;
      return;
    }
    // The record is gone, and with it a lock the caller held on it.
    if (s.caller_locks.erase(address) != 0) UnlockRegion(s, kRecordTable, address, 4);
    locked = false;
  }();
  if (locked) UnlockRegion(s, kRecordTable, address, 4);
  FreeOpBuffers(s);
  return Finish(db, s);
}

namespace {

// The first pass of an update: for every index, the stored record's key is
// reached (the index can be read and locked) and, where the new record's
// key differs, the new key goes in before the old one comes out. The index
// at which it stopped, or -1 when every index took its new key.
int InsertChangedKeys(DbState& s, uint8_t* stored, uint8_t* record, std::vector<uint8_t>& new_key) {
  for (int i = 0; i < static_cast<int>(s.indexes.size()); ++i) {
    IndexInfo& ix = s.indexes[i];
    ix.changed = 0;
    s.current_index = i;
    BuildKey(s, stored, KeyDirection::kToKey);
    if (!ReachLeaf(s)) return i;
    BuildKeyOf(s, i, record, new_key.data(), KeyDirection::kToKey);
    ix.changed = CompareKey(s, new_key.data(), 0, 0) != 0 ? 1 : 0;
    if (!ix.changed) continue;
    std::swap(s.key, new_key);
    const bool inserted = InsertKey(s);
    std::swap(s.key, new_key);
    if (!inserted) return i;
  }
  return -1;
}

// The second pass: the old keys of the changed indexes come out, the blocks
// behind the record's first block go, and the new record is written from
// its first block on. Any failure here is 0xA00.
void CompleteUpdate(DbState& s, uint8_t* stored, uint8_t* record, int32_t behind) {
  for (int i = 0; i < static_cast<int>(s.indexes.size()); ++i) {
    if (!s.indexes[i].changed) continue;
    s.current_index = i;
    BuildKey(s, stored, KeyDirection::kToKey);
    if (!DeleteKey(s)) {
      s.error = kDbDamaged;
      return;
    }
  }
  s.stream.block_offset = -1;
  if (!FreeChain(s, kRecordTable, behind, false) || !WriteRecord(s, record)) s.error = kDbDamaged;
}

// The update of the record at `address`, which the caller holds; *stored
// receives the stored record's buffer from the allocate-record callback.
void UpdateRecord(DbState& s, int32_t address, uint8_t* record, uint8_t** stored,
                  std::vector<uint8_t>& new_key) {
  DbControl& db = *s.control;
  // The blocks behind the first one are taken from the chain itself, so
  // that none is lost when the read-record callback stops early.
  int32_t behind = -1;
  if (!CheckRecordAddress(s, address, &behind)) return;
  *stored = AllocateRecord(db);
  if (*stored == nullptr) {
    Fail(s, kDbNoRecordBuffer);
    return;
  }
  s.record_address = address;
  if (!BeginRecordRead(s, *stored)) return;
  s.modified = false;
  const int failed = InsertChangedKeys(s, *stored, record, new_key);
  if (failed < 0) {
    CompleteUpdate(s, *stored, record, behind);
  } else if (s.error != 0) {
    if (s.modified) s.error = kDbDamaged;
  } else {
    // A unique index holds a new key: the ones already in come out again.
    TakeKeysBack(s, record, failed, true);
  }
}

}  // namespace

int DbUpdate(DbControl& db) {
  int32_t address = -1;
  DbState* sp = ForRecordAt(db, &address);
  if (sp == nullptr) return 0;
  DbState& s = *sp;
  if (!AllocateOpBuffers(s)) return Finish(db, s);
  std::vector<uint8_t> new_key;
  try {
    new_key.assign(s.key.size(), 0);
  } catch (const std::bad_alloc&) {
    FreeOpBuffers(s);
    db.error = kDbNoMemory;
    return 0;
  }
  uint8_t* stored = nullptr;
  {
    SlotLock lock;
    if (SlotLock::Take(s, kRecordTable, address, &lock)) {
      UpdateRecord(s, address, db.record, &stored, new_key);
    }
  }
  if (stored != nullptr) FreeRecord(db, stored);
  FreeOpBuffers(s);
  return Finish(db, s);
}

}  // namespace volken
