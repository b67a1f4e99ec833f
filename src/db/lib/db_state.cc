/*
 * Ends a database state and manages the buffers an operation works in: idle calls allocate and
 * drop them, while calls under held tables reuse one set.
 */
#include "db/lib/db_state.h"

#include <algorithm>
#include <new>

#include "db/lib/batch_cache.h"
#include "db/lib/bulk_build.h"

namespace volken {

DbState::~DbState() {
  // An unfinished build is abandoned first, while the file ids are still open.
  if (bulk != nullptr) AbandonBulkBuild(*this);
  for (FileId id : files) {
    if (id >= 0 && platform != nullptr) platform->Close(id);
  }
}

bool AllocateOpBuffers(DbState& s) {
  // Allocation happens only in kIdle, so a phase relying on it must call this before it leaves
  // kIdle, and FreeOpBuffers only after returning.
  if (TablesHeld(s)) {
    // Inside a batch each operation starts from buffers as fresh as its own
    // would be: pages and blocks carry their bytes behind the data.
    if (InBatch(s)) {
      for (auto* v : {&s.key, &s.separator, &s.record_block}) std::fill(v->begin(), v->end(), 0);
      s.zero_pending = {s.page.data(), s.partner.data(), s.parent_page.data()};
    }
    return true;
  }
  try {
    const size_t key_size = static_cast<size_t>(s.max_key_length) + 1;
    const size_t page_size = static_cast<size_t>(s.page_buffer_size);
    s.key.assign(key_size, 0);
    s.separator.assign(key_size, 0);
    s.record_block.assign(static_cast<size_t>(s.record_block_size), 0);
    s.page.assign(page_size, 0);
    s.partner.assign(page_size, 0);
    s.parent_page.assign(page_size, 0);
  } catch (const std::bad_alloc&) {
    // Still kIdle here, so this drops whichever buffers were already assigned.
    FreeOpBuffers(s);
    s.error = kDbNoMemory;
    return false;
  }
  return true;
}

void ClearIfPending(DbState& s, uint8_t* buffer) {
  for (uint8_t*& p : s.zero_pending) {
    if (p == buffer) {
      std::fill(buffer, buffer + s.page_buffer_size, 0);
      // Forgetting the pointer keeps a second call from wiping bytes written since.
      p = nullptr;
    }
  }
}

void FreeOpBuffers(DbState& s) {
  if (TablesHeld(s)) return;
  s.zero_pending = {};
  s.key = {};
  s.separator = {};
  s.record_block = {};
  s.page = {};
  s.partner = {};
  s.parent_page = {};
}

}  // namespace volken
