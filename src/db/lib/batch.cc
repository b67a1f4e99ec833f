// Batches: whole-table locks held for a while, with the files kept in memory
// meanwhile (batch_cache.h).
#include <cstring>
#include <memory>
#include <new>

#include "db/lib/batch_cache.h"
#include "db/lib/database.h"
#include "db/lib/db_entry.h"
#include "db/lib/db_state.h"
#include "db/lib/record_store.h"

namespace volken {

namespace {

// What the last batch leaves in memory for the next one, at most.
constexpr int64_t kKeptCopyBytes = 64 << 20;

// Ends the watches of a kept copy: true when one of the files was written
// since (a watch that could not be set counts as written).
bool WrittenSinceKept(DbState& s) {
  bool written = false;
  for (int& token : s.kept_watches) {
    written = token < 0 || s.platform->WrittenSince(token) || written;
    token = -1;
  }
  // Another control block of this process on the same files shares the
  // kernel's watch: it learns of the write through the count.
  if (written) NoteProcessWrite();
  return written;
}

// The copy the last batch kept still shows the files: no process wrote to
// them since (the kernel's watch, this process's count of writes), and their
// lengths and both headers are as it left them.
bool KeptCopyHolds(DbState& s) {
  if (WrittenSinceKept(s) || ProcessWrites() != s.kept_writes) return false;
  int file = 0;
  if (!s.kept_cache->SameLengths(&file)) return false;
  for (int f : {kIndexTable, kRecordTable}) {
    uint8_t disk[kHeaderSize];
    uint8_t kept[kHeaderSize];
    size_t got = 0;
    if (s.platform->ReadAt(s.files[f], 0, disk, kHeaderSize, &got) != 0 || got != kHeaderSize ||
        !s.kept_cache->Read(f, 0, kept, kHeaderSize) || std::memcmp(disk, kept, kHeaderSize) != 0) {
      return false;
    }
  }
  return true;
}

// After a write-back that succeeded: the copy kept for the next batch, with
// a watch on each file, set before the tables are let go.
void KeepCopy(DbState& s) {
  if (!s.cache->Keep(kKeptCopyBytes)) return;
  for (int f = 0; f < 4; ++f) {
    s.kept_watches[f] = s.platform->WatchWrites(s.path + StoreFileName(f));
    if (s.kept_watches[f] < 0) {
      WrittenSinceKept(s);
      return;
    }
  }
  s.kept_writes = ProcessWrites();
  s.kept_cache = std::move(s.cache);
}

}  // namespace

void DropKeptCopy(DbState& s) {
  if (s.kept_cache != nullptr) WrittenSinceKept(s);
  s.kept_cache.reset();
}

int DbBeginBatch(DbControl& db) {
  DbState* sp = WithFiles(db);
  if (sp == nullptr) return 0;
  DbState& s = *sp;
  if (s.cache != nullptr || s.phase != DbPhase::kIdle || s.in_read_callback ||
      s.in_write_callback) {
    db.error = kDbNotOpen;
    return 0;
  }
  s.error = 0;
  if (s.batch_ran) {
    // Programs that found the tables locked retry every few milliseconds:
    // the pause lets them in before the next batch. Nobody waiting, nobody
    // to let in.
    const int64_t since = s.clock->NowMs() - s.batch_ended_ms;
    if (since < kDbBatchPauseMs && OthersWait(s)) {
      s.clock->PauseMs(static_cast<int>(kDbBatchPauseMs - since));
    }
  }
  if (!AllocateOpBuffers(s)) return Finish(db, s);
  if (!LockTables(s)) {
    FreeOpBuffers(s);
    return Finish(db, s);
  }
  std::unique_ptr<BatchCache> cache;
  if (s.kept_cache != nullptr && KeptCopyHolds(s)) cache = std::move(s.kept_cache);
  DropKeptCopy(s);
  if (cache == nullptr) {
    try {
      cache = std::make_unique<BatchCache>(*s.platform, s.files);
    } catch (const std::bad_alloc&) {
      s.error = kDbNoMemory;
    }
    int file = 0;
    if (cache != nullptr && !cache->Start(&file))
      s.error = static_cast<uint16_t>(kDbReadError + file);
  }
  if (s.error != 0) {
    UnlockTables(s);
    FreeOpBuffers(s);
    return Finish(db, s);
  }
  s.cache = std::move(cache);
  s.phase = DbPhase::kBatch;
  s.batch_began_ms = s.clock->NowMs();
  return Finish(db, s);
}

void EndBatch(DbState& s) {
  bool wrote = false;
  const uint16_t code = s.cache->Flush(&wrote);
  if (code != 0 || wrote) NoteProcessWrite();
  if (code == 0) KeepCopy(s);
  s.cache.reset();
  s.phase = DbPhase::kIdle;
  UnlockTables(s);
  FreeOpBuffers(s);
  s.batch_ended_ms = s.clock->NowMs();
  s.batch_ran = true;
  s.error = code == 0 ? 0 : (wrote ? static_cast<uint16_t>(kDbDamaged) : code);
}

int DbEndBatch(DbControl& db) {
  DbState* sp = WithFiles(db);
  if (sp == nullptr) return 0;
  DbState& s = *sp;
  if (!InBatch(s) || s.in_read_callback || s.in_write_callback) {
    db.error = kDbNotOpen;
    return 0;
  }
  EndBatch(s);
  return Finish(db, s);
}

int DbBatchDue(DbControl& db) {
  DbState* s = WithFiles(db);
  if (s == nullptr) return 0;
  db.error = 0;
  if (!InBatch(*s)) return 0;
  return s->clock->NowMs() - s->batch_began_ms >= kDbBatchMs ? 1 : 0;
}

}  // namespace volken
