#include "db/lib/record_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "db/lib/batch_cache.h"
#include "db/lib/bulk_build.h"
#include "db/lib/index_page.h"
#include "ra/le_bytes.h"

namespace volken {

namespace {

bool Fail(DbState& s, int code) {
  s.error = static_cast<uint16_t>(code);
  return false;
}

}  // namespace

namespace {

std::atomic<uint64_t> process_writes{0};

}  // namespace

uint64_t ProcessWrites() { return process_writes.load(std::memory_order_relaxed); }
void NoteProcessWrite() { process_writes.fetch_add(1, std::memory_order_relaxed); }

bool ReadFully(Platform& p, FileId id, int64_t off, uint8_t* buf, size_t n) {
  for (size_t done = 0; done < n;) {
    size_t got = 0;
    if (p.ReadAt(id, off + static_cast<int64_t>(done), buf + done, n - done, &got) != 0 ||
        got == 0) {
      return false;
    }
    done += got;
  }
  return true;
}

// One transfer of exactly n bytes at `off` of file `file`; anything less is
// the read error of that file.
bool ReadExact(DbState& s, int file, int64_t off, uint8_t* buf, size_t n) {
  if (off < 0 || s.files[file] < 0) return Fail(s, kDbReadError + file);
  if (s.cache != nullptr) {
    return s.cache->Read(file, off, buf, n) ? true : Fail(s, kDbReadError + file);
  }
  return ReadFully(*s.platform, s.files[file], off, buf, n) ? true : Fail(s, kDbReadError + file);
}

bool ReadI32(DbState& s, int file, int64_t off, int32_t* value) {
  uint8_t b[4];
  if (!ReadExact(s, file, off, b, 4)) return false;
  *value = GetI32(b);
  return true;
}

// A write that would take the file past 2147483647 bytes fails like a short
// write: offsets and slots are signed 32-bit in every peer.
bool WriteExact(DbState& s, int file, int64_t off, const uint8_t* buf, size_t n) {
  if (off < 0 || off + static_cast<int64_t>(n) > kFileLimit || s.files[file] < 0) {
    return Fail(s, kDbWriteError + file);
  }
  if (s.cache != nullptr) {
    bool no_memory = false;
    if (s.cache->Write(file, off, buf, n, &no_memory)) return true;
    return Fail(s, no_memory ? kDbNoMemory : kDbReadError + file);
  }
  NoteProcessWrite();
  if (s.platform->WriteAt(s.files[file], off, buf, n) != 0) return Fail(s, kDbWriteError + file);
  return true;
}

bool WriteI32(DbState& s, int file, int64_t off, int32_t value) {
  uint8_t b[4];
  PutI32(b, value);
  return WriteExact(s, file, off, b, 4);
}

// With a cache set, the length comes from the cache, the same place reads and writes go to, so
// length checks and transfers agree.
bool FileLength(DbState& s, int file, int64_t* length) {
  if (s.cache != nullptr) {
    *length = s.cache->Length(file);
    return true;
  }
  if (s.files[file] < 0 || s.platform->GetSize(s.files[file], length) != 0) {
    return Fail(s, kDbReadError + file);
  }
  return true;
}

bool SetLength(DbState& s, int file, int64_t length) {
  if (s.cache != nullptr && s.files[file] >= 0 && length >= 0) {
    s.cache->SetLength(file, length);
    return true;
  }
  NoteProcessWrite();
  if (s.files[file] < 0 || s.platform->SetSize(s.files[file], length) != 0) {
    return Fail(s, kDbOpenError + file);
  }
  return true;
}

namespace {

// A slot named by a list head or link must lie in the slot area of its
// table; anything else would let a damaged table overwrite its own header.
bool SlotInTable(const DbState& s, int32_t slot) {
  // The bound is the table end in the state's header, so the header of the right table must have
  // been read before.
  return slot >= kFirstSlot && slot < s.header.table_end && slot % 4 == 0;
}

}  // namespace

const char* StoreFileName(int file) { return kDbFileNames[file]; }

int PairBlockSize(const DbState& s, int f) {
  return f == kIndexTable ? s.page_size : s.record_block_size;
}

BlockHead BlockHead::Parse(const uint8_t* bytes) { return {GetI32(bytes), GetI32(bytes + 4)}; }

void BlockHead::Store(uint8_t* bytes) const {
  PutI32(bytes, first);
  PutI32(bytes + 4, link);
}

AllocHeader ParseAllocHeader(const uint8_t* b) {
  AllocHeader h;
  h.table_end = GetI32(b);
  h.data_end = GetI32(b + 4);
  h.free_slot_head = GetI32(b + 8);
  h.free_block_head = GetI32(b + 12);
  h.free_block_count = GetI32(b + 16);
  h.in_use_count = GetI32(b + 20);
  h.block_size = GetI32(b + 24);
  return h;
}

void StoreAllocHeader(const AllocHeader& h, uint8_t* b) {
  PutI32(b, h.table_end);
  PutI32(b + 4, h.data_end);
  PutI32(b + 8, h.free_slot_head);
  PutI32(b + 12, h.free_block_head);
  PutI32(b + 16, h.free_block_count);
  PutI32(b + 20, h.in_use_count);
  PutI32(b + 24, h.block_size);
}

bool SlotLock::Take(DbState& s, int file, int32_t slot, SlotLock* out) {
  out->Release();
  if (!LockRegion(s, file, slot, 4)) return false;
  out->s_ = &s;
  out->file_ = file;
  out->slot_ = slot;
  return true;
}

SlotLock SlotLock::Adopt(DbState& s, int file, int32_t slot) {
  SlotLock lock;
  lock.s_ = &s;
  lock.file_ = file;
  lock.slot_ = slot;
  return lock;
}

void SlotLock::Unlock() {
  if (s_ != nullptr) UnlockRegion(*s_, file_, slot_, 4);
  slot_ = -1;
}

bool ReadBlockHead(DbState& s, int f, int64_t block, BlockHead* head) {
  uint8_t b[BlockHead::kSize];
  if (!ReadExact(s, f + 1, block, b, sizeof b)) return false;
  *head = BlockHead::Parse(b);
  return true;
}

bool WriteBlockHead(DbState& s, int f, int64_t block, const BlockHead& head) {
  uint8_t b[BlockHead::kSize];
  head.Store(b);
  return WriteExact(s, f + 1, block, b, sizeof b);
}

bool ReadHeader(DbState& s, int f) {
  uint8_t b[kHeaderSize];
  if (!ReadExact(s, f, 0, b, sizeof b)) return false;
  s.header = ParseAllocHeader(b);
  return true;
}

bool WriteHeader(DbState& s, int f) {
  uint8_t b[kHeaderSize];
  StoreAllocHeader(s.header, b);
  return WriteExact(s, f, 0, b, sizeof b);
}

namespace {

// Tries to open the four files as one database. A swap of whole files under
// way (swap_note.h) renames them one by one, so an open that meets one must
// not take some old files and some new: the names are identified before the
// note is looked for and again after the opens, and a name that changed in
// between makes the open start again. A rename checks that no one else has
// its files open by holding them for a moment, which an open meets as a
// file in use: that too makes it start again (*held says which file). False
// with *again set for that, or with the open's error.
bool OpenFilesOnce(DbState& s, bool* again, uint16_t* held) {
  Platform& p = *s.platform;
  *again = false;
  SwapNote note;
  if (!RecoverSwap(s, &note)) return false;
  const bool from_note = s.read_only && note.present && note.complete;
  std::array<FileIdentity, 4> before;
  std::array<bool, 4> known{};
  if (!from_note) {
    for (int file = 0; file < 4; ++file) {
      if (s.files[file] < 0)
        known[file] = p.QuickIdentify(s.path + StoreFileName(file), &before[file]) == 0;
    }
    // A swap that began meanwhile (a note cut off while it was written
    // before drafts were renamed into place names nothing).
    SwapNote begun;
    if (p.Exists(s.path + kRepairNote) && ReadSwapNote(p, s.path, &begun) && begun.complete) {
      *again = true;
      return false;
    }
  }
  OpenMode mode;
  mode.read = true;
  mode.write = !s.read_only;
  mode.create = !s.read_only;
  std::array<bool, 4> opened{};
  auto close_opened = [&] {
    for (int file = 0; file < 4; ++file) {
      if (!opened[file]) continue;
      p.Close(s.files[file]);
      s.files[file] = -1;
    }
  };
  for (int file = 0; file < 4; ++file) {
    if (s.files[file] >= 0) continue;
    FileId id = -1;
    int e = ENOENT;
    if (from_note && std::find(note.files.begin(), note.files.end(), file) != note.files.end()) {
      // Under its new name, or renamed over the old one meanwhile.
      e = p.Open(SwapSource(s.path, note, file), mode, ShareMode::kDenyNone, &id);
    }
    if (e == ENOENT) e = p.Open(s.path + StoreFileName(file), mode, ShareMode::kDenyNone, &id);
    if (e != 0) {
      close_opened();
      if (e == EACCES) {
        *again = true;
        *held = static_cast<uint16_t>(kDbOpenError + file);
        return false;
      }
      return Fail(s, kDbOpenError + file);
    }
    s.files[file] = id;
    opened[file] = true;
  }
  if (from_note) return true;
  for (int file = 0; file < 4; ++file) {
    if (!opened[file] || !known[file] || !before[file].exists) continue;  // made by this open
    FileIdentity after;
    if (p.QuickIdentify(s.path + StoreFileName(file), &after) == 0 && after.exists &&
        SameFile(before[file], after)) {
      continue;
    }
    close_opened();
    *again = true;
    return false;
  }
  return true;
}

// A swap takes a few renames; an open waits for it about as long as for a
// lock.
constexpr int kOpenTries = 200;

}  // namespace

bool StoreOpen(DbState& s) {
  s.files_open = false;
  uint16_t held = 0;
  for (int attempt = 1;; ++attempt) {
    bool again = false;
    if (OpenFilesOnce(s, &again, &held)) break;
    if (!again) return false;
    // A file another program keeps in use is that file's open error.
    if (attempt == kOpenTries) return Fail(s, held != 0 ? held : static_cast<uint16_t>(kDbDamaged));
    s.platform->SleepMs(attempt <= 10 ? 1 : 5);
  }
  if (!s.read_only && !StoreInit(s, InitScope::kIfEmpty)) return false;
  s.files_open = true;
  return true;
}

bool StoreInit(DbState& s, InitScope scope) {
  const int n = static_cast<int>(s.indexes.size());
  std::vector<int32_t> roots;
  try {
    roots.resize(n);
  } catch (const std::bad_alloc&) {
    return Fail(s, kDbNoMemory);
  }
  if (!LockRegion(s, kIndexTable, 0, kWholeTable)) return false;
  bool ok = LockRegion(s, kRecordTable, 0, kWholeTable);
  if (ok) {
    ok = [&] {
      int64_t records_size = 0;
      if (!FileLength(s, kRecordData, &records_size)) return false;
      if (records_size != 0 && scope == InitScope::kIfEmpty) return true;  // an existing database
      s.header = AllocHeader{};
      s.header.block_size = s.record_block_size;
      if (scope == InitScope::kIfEmpty) {
        if (!SetLength(s, kRecordTable, kFirstSlot)) return false;
        if (!SetLength(s, kRecordData, 0)) return false;
        if (!WriteHeader(s, kRecordTable)) return false;
      }
      for (int i = 0; i < n; ++i) {
        roots[i] = s.header.data_end;
        s.header.data_end += s.page_size;
      }
      if (!SetLength(s, kIndexData, s.header.data_end)) return false;
      if (!SetLength(s, kIndexTable, kFirstSlot)) return false;
      if (!WriteHeader(s, kIndexTable)) return false;
      if (n > 0) {
        std::vector<uint8_t> table(static_cast<size_t>(n) * 4);
        for (int i = 0; i < n; ++i) PutI32(table.data() + 4 * i, roots[i]);
        if (!WriteExact(s, kIndexTable, kRootSlots, table.data(), table.size())) return false;
      }
      for (int i = 0; i < n; ++i) {
        // An empty leaf, its header only.
        uint8_t page[kPageHeader];
        PageHeader root;
        root.own_slot = kRootSlots + 4 * i;
        root.Store(page);
        if (!WriteExact(s, kIndexData, roots[i], page, sizeof page)) return false;
      }
      return true;
    }();
    UnlockRegion(s, kRecordTable, 0, kWholeTable);
  }
  UnlockRegion(s, kIndexTable, 0, kWholeTable);
  return ok;
}

bool StoreClose(DbState& s) {
  // A record lock the caller still holds means nothing without the files.
  for (int32_t slot : s.caller_locks) {
    if (s.files[kRecordTable] >= 0) s.platform->UnlockRegion(s.files[kRecordTable], slot, 4);
  }
  s.caller_locks.clear();
  DropKeptCopy(s);
  for (FileId& id : s.files) {
    if (id >= 0) s.platform->Close(id);
    id = -1;
  }
  s.files_open = false;
  s.error = 0;
  return true;
}

namespace {

// While a lock try waits for another program, it holds the waiting byte
// (kWaitingByte), so that a program running batches knows to let it in.
class Waiting {
 public:
  explicit Waiting(DbState& s) : s_(s) {}
  ~Waiting() {
    if (held_) s_.platform->UnlockRegion(s_.files[kIndexTable], kWaitingByte, 1);
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  // After a try that failed: the byte taken, unless another waiter has it.
  void Note() {
    if (!held_ && s_.files[kIndexTable] >= 0) {
      held_ = s_.platform->LockRegion(s_.files[kIndexTable], kWaitingByte, 1) == 0;
    }
  }

 private:
  DbState& s_;
  bool held_ = false;
};

}  // namespace

bool OthersWait(DbState& s) {
  return s.files[kIndexTable] >= 0 &&
         s.platform->TestRegion(s.files[kIndexTable], kWaitingByte, 1, true) == EACCES;
}

bool LockRegion(DbState& s, int file, int32_t offset, int32_t length) {
  if (TablesHeld(s)) return true;
  if (file == kRecordTable && length == 4 && s.caller_locks.count(offset) != 0) return true;
  // DOS retried at once; on Linux 201 immediate tries pass in microseconds,
  // so a peer's momentary lock would fail operations that DOS waited out.
  // The tries are spread over about a second instead.
  Waiting waiting(s);
  for (int attempt = 1;; ++attempt) {
    int rc = s.platform->LockRegion(s.files[file], offset, length);
    if (rc == 0) return true;
    if ((rc != EACCES && rc != EAGAIN) || attempt == kLockTries) break;
    waiting.Note();
    s.platform->SleepMs(attempt <= 10 ? 1 : 5);
  }
  return Fail(s, kDbLocked + file);
}

bool UnlockRegion(DbState& s, int file, int32_t offset, int32_t length) {
  if (TablesHeld(s) || offset == -1) return true;
  if (file == kRecordTable && length == 4 && s.caller_locks.count(offset) != 0) return true;
  if (s.files[file] >= 0) s.platform->UnlockRegion(s.files[file], offset, length);
  return true;
}

bool LockTables(DbState& s) {
  if (TablesHeld(s)) return true;
  int failed = kIndexTable;
  Waiting waiting(s);
  for (int attempt = 1; attempt <= kLockTries; ++attempt) {
    if (attempt > 1) {
      waiting.Note();
      s.platform->SleepMs(attempt <= 10 ? 1 : 5);
    }
    int rc = s.platform->LockRegion(s.files[kIndexTable], 0, kWholeTable);
    if (rc != 0) {
      failed = kIndexTable;
      if (rc != EACCES && rc != EAGAIN) break;
      continue;
    }
    rc = s.platform->LockRegion(s.files[kRecordTable], 0, kWholeTable);
    if (rc == 0) return true;
    s.platform->UnlockRegion(s.files[kIndexTable], 0, kWholeTable);
    failed = kRecordTable;
    if (rc != EACCES && rc != EAGAIN) break;
  }
  return Fail(s, kDbLocked + failed);
}

void UnlockTables(DbState& s) {
  if (TablesHeld(s)) return;
  if (s.files[kRecordTable] >= 0) {
    int64_t from = 0;
    for (int32_t slot : s.caller_locks) {
      if (slot > from) s.platform->UnlockRegion(s.files[kRecordTable], from, slot - from);
      from = std::max<int64_t>(from, int64_t{slot} + 4);
    }
    if (from < kWholeTable)
      s.platform->UnlockRegion(s.files[kRecordTable], from, kWholeTable - from);
  }
  if (s.files[kIndexTable] >= 0) s.platform->UnlockRegion(s.files[kIndexTable], 0, kWholeTable);
}

// *slot is the slot on entry and the block offset on success; a failed read leaves it unchanged. A
// lock taken here stays held for the caller, also when the read fails.
bool SlotToBlock(DbState& s, int f, int32_t* slot, bool lock) {
  if (lock && !LockRegion(s, f, *slot, 4)) return false;
  return ReadI32(s, f, *slot, slot);
}

// The block offset is handed out so that a later WriteBlock can take it as known_block and save
// reading the slot again.
bool ReadBlock(DbState& s, int f, int32_t slot, uint8_t* buffer, bool lock, int32_t* block) {
  int32_t b = slot;
  if (!SlotToBlock(s, f, &b, lock)) return false;
  if (block != nullptr) *block = b;
  return ReadExact(s, f + 1, b, buffer, static_cast<size_t>(PairBlockSize(s, f)));
}

// A slot of -1 means there is no block to write and counts as success. A negative known_block has
// the offset looked up in the table.
bool WriteBlock(DbState& s, int f, int32_t slot, const uint8_t* buffer, int32_t known_block) {
  if (slot == -1) return true;
  int32_t b = known_block;
  if (b < 0) {
    b = slot;
    if (!SlotToBlock(s, f, &b, false)) return false;
  }
  return WriteExact(s, f + 1, b, buffer, static_cast<size_t>(PairBlockSize(s, f)));
}

namespace {

// Changes one 4-byte field inside a block without rewriting the rest. A slot of -1, a missing
// neighbour, succeeds without doing anything.
bool WriteLink(DbState& s, int f, int32_t slot, int at, int32_t value) {
  if (slot == -1) return true;
  if (!LockRegion(s, f, slot, 4)) return false;
  int32_t b = slot;
  bool ok = SlotToBlock(s, f, &b, false) && WriteI32(s, f + 1, int64_t{b} + at, value);
  UnlockRegion(s, f, slot, 4);
  return ok;
}

}  // namespace

bool WriteNextLink(DbState& s, int f, int32_t slot, int32_t value) {
  return WriteLink(s, f, slot, kPageNextOffset, value);
}

bool WritePrevLink(DbState& s, int f, int32_t slot, int32_t value) {
  return WriteLink(s, f, slot, kPagePrevOffset, value);
}

namespace {

// One allocation on the working header `h`, whose lists it follows with
// reads; nothing is written.
bool TakeBlock(DbState& s, int f, AllocHeader& h, int32_t* slot_out, int32_t* block_out) {
  const int32_t size = PairBlockSize(s, f);
  int32_t slot = -1;
  int32_t block = 0;
  if (h.free_block_head != -1) {
    // The slot and its block are reused together, the last freed first.
    slot = h.free_block_head;
    if (!SlotInTable(s, slot)) return Fail(s, kDbDamaged);
    if (!ReadI32(s, f, slot, &block)) return false;
    BlockHead head;
    if (!ReadBlockHead(s, f, block, &head)) return false;
    h.free_block_head = head.link;
    --h.free_block_count;
  } else {
    if (h.free_slot_head != -1) {
      slot = h.free_slot_head;
      if (!SlotInTable(s, slot)) return Fail(s, kDbDamaged);
      if (!ReadI32(s, f, slot, &h.free_slot_head)) return false;
    } else {
      if (h.table_end < kFirstSlot || int64_t{h.table_end} + 4 > kFileLimit) {
        return Fail(s, kDbWriteError + f);
      }
      slot = h.table_end;
      h.table_end += 4;
    }
    if (h.data_end < 0 || int64_t{h.data_end} + size > kFileLimit) {
      return Fail(s, kDbWriteError + f + 1);
    }
    block = h.data_end;
    h.data_end += size;
  }
  *slot_out = slot;
  *block_out = block;
  return true;
}

}  // namespace

// With `lock` the new slot is returned locked and counted in in_use_count; without it, neither. In
// the record table this count is the number of records, so blocks that merely continue a record
// must not be counted.
bool AllocBlock(DbState& s, int f, int32_t* slot_out, bool lock, int32_t* block_out) {
  if (!LockRegion(s, f, 0, kHeaderSize)) return false;
  bool locked_slot = false;
  int32_t slot = -1;
  bool ok = [&] {
    if (!ReadHeader(s, f)) return false;
    // Work goes on in a copy, so a failure before the copy is stored back leaves the state's
    // header and the file as they were.
    AllocHeader h = s.header;
    int32_t block = 0;
    if (!TakeBlock(s, f, h, &slot, &block)) return false;
    if (lock) {
      if (!LockRegion(s, f, slot, 4)) return false;  // the header stays as it was
      locked_slot = true;
      ++h.in_use_count;
    }
    s.header = h;
    if (!WriteI32(s, f, slot, block) || !WriteHeader(s, f)) return false;
    if (block_out != nullptr) *block_out = block;
    *slot_out = slot;
    return true;
  }();
  // A failed call keeps no lock on the slot; after success the caller has to release it.
  if (!ok && locked_slot) UnlockRegion(s, f, slot, 4);
  UnlockRegion(s, f, 0, kHeaderSize);
  return ok;
}

// Gives all n blocks or an empty list. The slots are neither locked nor counted: they belong to a
// record whose first slot is already both.
bool AllocBlocks(DbState& s, int f, int n, std::vector<SlotBlock>* out) {
  out->clear();
  if (n <= 0) return true;
  if (!LockRegion(s, f, 0, kHeaderSize)) return false;
  bool ok = [&] {
    if (!ReadHeader(s, f)) return false;
    AllocHeader h = s.header;
    try {
      out->reserve(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      return Fail(s, kDbNoMemory);
    }
    // TakeBlock writes nothing, so each round must continue on the same copy `h`; reading the
    // header again would hand out the same slot twice.
    for (int i = 0; i < n; ++i) {
      SlotBlock sb;
      if (!TakeBlock(s, f, h, &sb.slot, &sb.block)) return false;
      out->push_back(sb);
    }
    s.header = h;
    // Slots taken from the table end lie side by side: one write for each run.
    std::vector<uint8_t> run;
    // Slots 2048, 2052 and 2060 become two writes: 8 bytes at 2048 and 4 bytes at 2060.
    for (size_t i = 0; i < out->size();) {
      size_t j = i + 1;
      while (j < out->size() && (*out)[j].slot == (*out)[j - 1].slot + 4) ++j;
      run.assign((j - i) * 4, 0);
      for (size_t k = i; k < j; ++k) PutI32(run.data() + (k - i) * 4, (*out)[k].block);
      if (!WriteExact(s, f, (*out)[i].slot, run.data(), run.size())) return false;
      i = j;
    }
    return WriteHeader(s, f);
  }();
  if (!ok) out->clear();
  UnlockRegion(s, f, 0, kHeaderSize);
  return ok;
}

bool FreeBlock(DbState& s, int f, int32_t slot) {
  if (!LockRegion(s, f, 0, kHeaderSize)) return false;
  bool ok = [&] {
    if (!ReadHeader(s, f)) return false;
    int32_t block = 0;
    if (!ReadI32(s, f, slot, &block)) return false;
    if (!WriteBlockHead(s, f, block, {-slot, s.header.free_block_head})) return false;
    s.header.free_block_head = slot;
    ++s.header.free_block_count;
    --s.header.in_use_count;
    return WriteHeader(s, f);
  }();
  UnlockRegion(s, f, 0, kHeaderSize);
  return ok;
}

bool FreeChain(DbState& s, int f, int32_t slot, bool uncount) {
  if (slot < 0) return true;
  UnlockRegion(s, f, slot, 4);
  if (!LockRegion(s, f, 0, kHeaderSize)) return false;
  bool ok = [&] {
    if (!ReadHeader(s, f)) return false;
    const int32_t old_head = s.header.free_block_head;
    s.header.free_block_head = slot;
    // A damaged chain that loops would otherwise never end.
    int64_t budget = (int64_t{s.header.table_end} - kFirstSlot) / 4 + 1;
    for (int32_t cur = slot;;) {
      if (--budget < 0) return Fail(s, kDbDamaged);
      int32_t block = 0;
      if (!ReadI32(s, f, cur, &block)) return false;
      int32_t next = old_head;
      if (f == kRecordTable) {
        BlockHead head;
        if (!ReadBlockHead(s, f, block, &head)) return false;
        next = head.link < 0 ? old_head : head.link;  // the record's last block
      }
      if (!WriteBlockHead(s, f, block, {-cur, next})) return false;
      ++s.header.free_block_count;
      if (next == old_head) break;
      cur = next;
    }
    if (uncount) --s.header.in_use_count;
    return WriteHeader(s, f);
  }();
  UnlockRegion(s, f, 0, kHeaderSize);
  return ok;
}

// Hands `record` to the caller's read or write callback, with `in_callback`
// set so that DbReadBytes or DbWriteBytes work meanwhile, and gives the
// control block its own record back. True when the callback reported
// success.
bool RunRecordCallback(DbState& s, const DbCallback& callback, bool DbState::*in_callback,
                       uint8_t* record) {
  DbControl& ctl = *s.control;
  uint8_t* caller_record = ctl.record;
  ctl.record = record;
  // The callback has to set a nonzero result to report success; having no callback counts as
  // failure.
  ctl.result = 0;
  s.*in_callback = true;
  if (callback) callback(ctl);
  s.*in_callback = false;
  ctl.record = caller_record;
  return callback && ctl.result != 0;
}

bool BeginRecordRead(DbState& s, uint8_t* record) {
  if (!LockRegion(s, kRecordTable, s.record_address, 4)) return false;
  s.stream.position = 8;
  s.stream.block_slot = s.record_address;
  s.stream.block_offset = -1;
  s.stream.second_block_slot = -1;
  const bool reported =
      RunRecordCallback(s, s.control->read_record, &DbState::in_read_callback, record);
  if (!reported && s.error == 0) s.error = kDbReadCallback;
  return s.error == 0;
}

int32_t ReadRecordBytes(DbState& s, int32_t count, uint8_t* target) {
  if (s.error != 0) return -1;
  const int size = s.record_block_size;
  uint8_t* buf = s.record_block.data();
  int32_t delivered = 0;
  while (count >= 0 && s.stream.block_slot > 0) {
    if (s.stream.position == 8) {
      if (!ReadBlock(s, kRecordTable, s.stream.block_slot, buf, false)) return delivered;
      // Every block of a chain names its own slot; anything else is not
      // this record's (a damaged table or chain).
      if (BlockHead::Parse(buf).first != s.stream.block_slot) {
        Fail(s, kDbDamaged);
        return delivered;
      }
    }
    const int32_t n = std::min<int32_t>(count, size - s.stream.position);
    if (n > 0) std::memcpy(target + delivered, buf + s.stream.position, static_cast<size_t>(n));
    s.stream.position += n;
    delivered += n;
    count -= n;
    if (count == 0) return delivered;
    const int32_t next = BlockHead::Parse(buf).link;
    if (s.stream.block_slot == s.record_address) s.stream.second_block_slot = next;
    s.stream.block_slot = next;
    s.stream.position = 8;
  }
  return delivered;
}

bool WriteRecord(DbState& s, uint8_t* record) {
  s.stream.position = 8;
  s.stream.block_slot = s.record_address;
  const bool reported =
      RunRecordCallback(s, s.control->write_record, &DbState::in_write_callback, record);
  // The last block is written even after a failure part way, so that the
  // blocks written so far still end in a proper last block.
  const uint16_t pending = s.error;
  s.error = 0;
  uint8_t* buf = s.record_block.data();
  BlockHead{s.stream.block_slot, -s.record_address}.Store(buf);
  if (!WriteBlock(s, kRecordTable, s.stream.block_slot, buf, s.stream.block_offset)) return false;
  s.error = pending;
  if (!reported && s.error == 0) s.error = kDbWriteCallback;
  return s.error == 0;
}

bool FillRecordBlock(DbState& s, int32_t* count, const uint8_t* source, int32_t* taken) {
  const int32_t n = std::min<int32_t>(*count, s.record_block_size - s.stream.position);
  if (n > 0) {
    std::memcpy(s.record_block.data() + s.stream.position, source + *taken, static_cast<size_t>(n));
  }
  s.stream.position += n;
  *taken += n;
  *count -= n;
  return *count == 0;
}

int32_t WriteRecordBytes(DbState& s, int32_t count, const uint8_t* source) {
  if (s.error != 0) return -1;
  if (s.phase == DbPhase::kBulk) return BulkWriteBytes(s, count, source);
  const int size = s.record_block_size;
  uint8_t* buf = s.record_block.data();
  int32_t taken = 0;
  std::vector<SlotBlock> next_blocks;
  size_t used = 0;
  while (count >= 0) {
    if (FillRecordBlock(s, &count, source, &taken)) return taken;
    // The block is full: chain a new one behind it and write it out. The
    // blocks this call needs are allocated together, under one hold of the
    // header lock, as the same allocations one after the other would be.
    if (used == next_blocks.size()) {
      const int64_t blocks = (int64_t{count} + size - 9) / (size - 8);
      if (!AllocBlocks(s, kRecordTable, static_cast<int>(std::min<int64_t>(blocks, 1 << 20)),
                       &next_blocks)) {
        return taken;
      }
      used = 0;
    }
    const SlotBlock next = next_blocks[used++];
    BlockHead{s.stream.block_slot, next.slot}.Store(buf);
    if (!WriteBlock(s, kRecordTable, s.stream.block_slot, buf, s.stream.block_offset)) return taken;
    s.stream.block_slot = next.slot;
    s.stream.block_offset = next.block;
    s.stream.position = 8;
  }
  return taken;
}

bool CheckRecordAddress(DbState& s, int32_t address, int32_t* next) {
  if (next != nullptr) *next = -1;
  int64_t table = 0;
  int64_t data = 0;
  if (!FileLength(s, kRecordTable, &table) || !FileLength(s, kRecordData, &data)) return false;
  const int size = s.record_block_size;
  auto is_slot = [table](int64_t slot) {
    return slot >= kFirstSlot && slot % 4 == 0 && slot + 4 <= table;
  };
  if (!is_slot(address)) return Fail(s, kDbBadArgument);
  // Each block is visited once at most: a chain that runs longer loops.
  int64_t budget = data / size + 1;
  for (int32_t slot = address; budget-- > 0;) {
    int32_t block = 0;
    if (!ReadI32(s, kRecordTable, slot, &block)) return false;
    if (block < 0 || block % size != 0 || int64_t{block} + size > data) {
      return Fail(s, kDbBadArgument);
    }
    BlockHead head;
    if (!ReadBlockHead(s, kRecordTable, block, &head)) return false;
    if (head.first != slot) return Fail(s, kDbBadArgument);
    const int32_t link = head.link;
    if (link < 0) return link == -address ? true : Fail(s, kDbBadArgument);
    if (!is_slot(link)) return Fail(s, kDbBadArgument);
    if (slot == address && next != nullptr) *next = link;
    slot = link;
  }
  return Fail(s, kDbBadArgument);
}

// Needs the header lock only while reading, so the number can be out of date once another process
// inserts or deletes.
int32_t CountRecords(DbState& s) {
  if (!LockRegion(s, kRecordTable, 0, kHeaderSize)) return -1;
  const bool ok = ReadHeader(s, kRecordTable);
  UnlockRegion(s, kRecordTable, 0, kHeaderSize);
  if (!ok) return -1;
  // A count below zero is a damaged table, not a count: -1 and an error
  // code that says so (maintenance 2 counts the records again).
  if (s.header.in_use_count < 0) {
    Fail(s, kDbDamaged);
    return -1;
  }
  return s.header.in_use_count;
}

}  // namespace volken
