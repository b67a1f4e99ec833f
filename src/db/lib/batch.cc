// Batches: whole-table locks held for a while, with the files kept in memory
// meanwhile (batch_cache.h).
#include <memory>
#include <new>

#include "db/lib/batch_cache.h"
#include "db/lib/database.h"
#include "db/lib/db_entry.h"
#include "db/lib/db_state.h"
#include "db/lib/record_store.h"

namespace volken {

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
  try {
    cache = std::make_unique<BatchCache>(*s.platform, s.files);
  } catch (const std::bad_alloc&) {
    s.error = kDbNoMemory;
  }
  int file = 0;
  if (cache != nullptr && !cache->Start(&file))
    s.error = static_cast<uint16_t>(kDbReadError + file);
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
