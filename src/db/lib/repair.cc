// Maintenance and compaction (DbMaintain, DbPack) as repairs that never make
// a database worse: the work runs on a copy of the files, the copy is
// checked whole, and only a result that passes and keeps every record that
// read whole before is put in place, file by file beside the old ones and
// then renamed under a note that makes the swap finish or undo after a
// crash.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "db/lib/batch_cache.h"
#include "db/lib/bulk_build.h"
#include "db/lib/database.h"
#include "db/lib/db_entry.h"
#include "db/lib/db_state.h"
#include "db/lib/index_store.h"
#include "db/lib/record_store.h"
#include "db/lib/store_maintenance.h"
#include "db/lib/verify.h"
#include "ra/le_bytes.h"

namespace volken {

namespace {

// The note of a swap under way (swap_note.h): written whole beside under
// kNoteDraft, synced, then renamed to its name, so that it is complete
// whenever it exists.
constexpr char kNoteDraft[] = "DBREPAIR.TMP";
// How long a rename of the swap and the note's removal wait for readers
// (about a second).
constexpr int kNoteTries = 200;
constexpr int kNotePauseMs = 5;
constexpr size_t kPiece = size_t{1} << 20;

bool Fail(DbState& s, int code) {
  s.error = static_cast<uint16_t>(code);
  return false;
}

void Note(DbState& s, const std::string& why) {
  if (s.repair != nullptr) s.repair->problems.push_back(why);
}

std::string NewName(const DbState& s, int file) { return SwapSource(s.path, SwapNote{}, file); }

// --- readable records ---

// The records that read whole from the files as they are: every slot of
// RECORDS.FAT whose block names it and that no other used block links to (a
// record's first block), read through the read-record callback into
// `buffer`. Their addresses, ascending.
bool ReadableRecords(DbState& s, uint8_t* buffer, std::vector<int32_t>* out) {
  std::vector<uint8_t> table;
  std::vector<uint8_t> data;
  if (!s.cache->ReadAll(kRecordTable, &table) || !s.cache->ReadAll(kRecordData, &data)) {
    return Fail(s, kDbNoMemory);
  }
  const int64_t size = s.record_block_size;
  std::vector<int32_t> used;
  std::set<int32_t> linked;
  for (size_t slot = kFirstSlot; slot + 4 <= table.size(); slot += 4) {
    const int32_t block = GetI32(table.data() + slot);
    if (block < 0 || block % size != 0 || block + size > static_cast<int64_t>(data.size())) {
      continue;
    }
    const BlockHead head = BlockHead::Parse(data.data() + block);
    if (head.first != static_cast<int32_t>(slot)) continue;
    used.push_back(static_cast<int32_t>(slot));
    if (head.link > 0) linked.insert(head.link);
  }
  for (int32_t slot : used) {
    if (linked.count(slot) != 0) continue;
    s.record_address = slot;
    if (BeginRecordRead(s, buffer)) out->push_back(slot);
    s.error = 0;
  }
  return true;
}

// --- the work ---

// Index rebuild: empty indexes, then the keys of every record in the order
// of their last blocks in RECORDS.DAT. A record that does not read whole, or
// whose key a unique index already holds, is stepped over and noted.
bool RebuildIndexes(DbState& s, uint8_t* buffer) {
  ResetProgress(s);
  s.modified = true;
  if (!StoreInit(s, InitScope::kIndexesOnly)) return false;
  if (!ReadHeader(s, kRecordTable)) return false;
  const int32_t total = s.header.in_use_count;
  int64_t data = 0;
  if (!FileLength(s, kRecordData, &data)) return false;
  const int size = s.record_block_size;
  int32_t done = 0;
  for (int64_t at = 0; at + size <= data; at += size) {
    BlockHead head;
    if (!ReadBlockHead(s, kRecordTable, at, &head)) return false;
    if (!head.last_of_record() || head.link == INT32_MIN) continue;
    s.record_address = -head.link;
    if (!BeginRecordRead(s, buffer) || !InsertRecord(s, buffer, InsertScope::kKeysOnly)) {
      const uint16_t code = s.error;
      if (code != kDbDuplicate && code != kDbDamaged && code != kDbReadCallback &&
          (code & 0xFF00) != kDbReadError) {
        return false;
      }
      s.error = 0;
      if (s.repair != nullptr) s.repair->skipped.push_back(-head.link);
      Note(s, "record " + std::to_string(-head.link) +
                  (code == kDbDuplicate ? " holds a key a unique index already has"
                                        : " does not read whole"));
      continue;
    }
    ++done;
    ReportProgress(s, done, total);
  }
  ReportProgress(s, total, total);
  return true;
}

// --- putting the result in place ---

bool WriteWholeFile(DbState& s, const std::string& name, const std::vector<uint8_t>& bytes,
                    const std::string& like, int file) {
  OpenMode mode;
  mode.write = true;
  mode.create = true;
  mode.truncate = true;
  FileId id = -1;
  if (s.platform->Open(name, mode, ShareMode::kDenyNone, &id) != 0) {
    return Fail(s, kDbOpenError + file);
  }
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    ok = s.platform->WriteAt(id, static_cast<int64_t>(at), bytes.data() + at, n) == 0;
  }
  if (!like.empty()) s.platform->CopyOwnership(id, like);
  ok = ok && s.platform->Sync(id) == 0;
  ok = s.platform->Close(id) == 0 && ok;
  return ok ? true : Fail(s, kDbWriteError + file);
}

// The files of the copy that changed, written beside the old ones, synced,
// then the note, then the renames.
bool PutCopyInPlace(DbState& s) {
  Platform& p = *s.platform;
  std::vector<int> changed;
  for (int file = 0; file < 4; ++file) {
    if (s.cache->Changed(file)) changed.push_back(file);
  }
  if (changed.empty()) return true;
  // A file another program holds open cannot be renamed over (and that
  // program would go on with the old one): nothing is begun then.
  for (int file : changed) {
    if (p.HeldElsewhere(s.path + StoreFileName(file)) != 0) {
      Note(s, std::string(StoreFileName(file)) +
                  " is held open by another program: close it there first");
      return Fail(s, kDbLocked + file);
    }
  }
  for (int file : changed) {
    std::vector<uint8_t> bytes;
    if (!s.cache->ReadAll(file, &bytes)) return Fail(s, kDbNoMemory);
    const std::string old_name = s.path + StoreFileName(file);
    if (!WriteWholeFile(s, NewName(s, file), bytes, old_name, file)) return false;
  }
  SwapNote note;
  note.files = changed;
  if (!WriteSwapNote(p, s.path, note, &s.error)) return false;
  s.modified = true;
  if (!FinishSwap(p, s.path, note, &s.error)) {
    Note(s, std::string(StoreFileName(s.error & 0xFF)) +
                " could not be replaced (another program holds it)");
    return false;
  }
  return true;
}

// Runs `work` on a copy of the files and puts the result in place when it
// passes the check and keeps every record that read whole before.
// `indexes_after` rebuilds the indexes on the copy when the first result
// does not pass (mode 2).
bool RunRepair(DbState& s, bool (*work)(DbState&, uint8_t*), bool indexes_after) {
  DbControl& db = *s.control;
  DbRepairReport& report = *s.repair;
  std::unique_ptr<BatchCache> cache;
  try {
    cache = std::make_unique<BatchCache>(*s.platform, s.files);
  } catch (const std::bad_alloc&) {
    return Fail(s, kDbNoMemory);
  }
  int file = 0;
  if (!cache->Start(&file)) return Fail(s, kDbReadError + file);
  uint8_t* buffer = AllocateRecord(db);
  if (buffer == nullptr) return Fail(s, kDbNoRecordBuffer);
  s.cache = std::move(cache);
  const bool ok = [&] {
    std::vector<int32_t> before;
    if (!ReadableRecords(s, buffer, &before)) return false;
    report.readable_before = static_cast<int32_t>(before.size());
    if (!work(s, buffer)) return false;
    VerifyReport check;
    bool passed = CheckFileCopy(s, buffer, &check);
    if (!passed && indexes_after && s.error == 0) {
      report.indexes_rebuilt = true;
      if (!RebuildIndexes(s, buffer)) return false;
      passed = CheckFileCopy(s, buffer, &check);
    }
    if (s.error != 0) return false;
    report.records_after = check.records;
    for (const std::string& p : check.problems) report.problems.push_back(p);
    if (!passed) return Fail(s, kDbDamaged);
    std::vector<int32_t> lost;
    std::set_difference(before.begin(), before.end(), check.addresses.begin(),
                        check.addresses.end(), std::back_inserter(lost));
    if (!lost.empty()) {
      Note(s, "record " + std::to_string(lost.front()) + " read whole before and is not kept (" +
                  std::to_string(lost.size()) + " such records)");
      return Fail(s, kDbDamaged);
    }
    return PutCopyInPlace(s);
  }();
  s.cache.reset();
  FreeRecord(db, buffer);
  return ok;
}

bool IndexWork(DbState& s, uint8_t* buffer) { return RebuildIndexes(s, buffer); }
bool RecordTableWork(DbState& s, uint8_t*) { return RebuildRecordTable(s); }
bool PackIndexesWork(DbState& s, uint8_t*) { return PackDataFile(s, kIndexTable); }
bool PackRecordsWork(DbState& s, uint8_t*) { return PackDataFile(s, kRecordTable); }

// The frame of both entry points: the state for a call that writes, outside
// a batch, both tables held whole while `work` runs, and the report.
int Repair(DbControl& db, DbRepairReport* report, bool (*work)(DbState&, uint8_t*),
           bool indexes_after) {
  DbState* sp = ForWriting(db);
  if (sp == nullptr) return 0;
  DbState& s = *sp;
  if (InBatch(s)) {
    db.error = kDbNotOpen;
    return 0;
  }
  DropKeptCopy(s);  // the files are replaced
  DbRepairReport local;
  if (report == nullptr) report = &local;
  *report = DbRepairReport{};
  s.error = 0;
  s.modified = false;
  if (work == nullptr) return Finish(db, s);
  if (!AllocateOpBuffers(s)) return Finish(db, s);
  if (!LockTables(s)) {
    FreeOpBuffers(s);
    return Finish(db, s);
  }
  s.phase = DbPhase::kMaintenance;
  s.repair = report;
  const bool put = RunRepair(s, work, indexes_after);
  s.repair = nullptr;
  s.phase = DbPhase::kIdle;
  if (put && s.modified) {
    // The files were replaced: this state opens the new ones (which also
    // lets go of the old ones' locks).
    StoreClose(s);
    StoreOpen(s);
  } else {
    UnlockTables(s);
  }
  if (!put && s.error == 0) s.error = kDbDamaged;
  FreeOpBuffers(s);
  return Finish(db, s);
}

}  // namespace

// --- the note ---

bool WriteSwapNote(Platform& p, const std::string& path, const SwapNote& note, uint16_t* error) {
  std::string text;
  if (!note.prefix.empty()) text += "from " + note.prefix + "\n";
  for (int file : note.files) text += std::string(StoreFileName(file)) + "\n";
  text += std::string(kNoteEnd) + "\n";
  const std::string draft = path + kNoteDraft;
  OpenMode mode;
  mode.write = mode.create = mode.truncate = true;
  FileId id = -1;
  bool ok = p.Open(draft, mode, ShareMode::kDenyNone, &id) == 0;
  if (ok) {
    ok = p.WriteAt(id, 0, text.data(), text.size()) == 0;
    ok = ok && p.Sync(id) == 0;
    ok = p.Close(id) == 0 && ok;
  }
  ok = ok && p.Rename(draft, path + kRepairNote) == 0 && p.SyncDir(draft) == 0;
  if (!ok) {
    p.Unlink(draft);
    *error = static_cast<uint16_t>(kDbWriteError + kRecordTable);
  }
  return ok;
}

bool ReadSwapNote(Platform& p, const std::string& path, SwapNote* note) {
  *note = SwapNote{};
  const std::string name = path + kRepairNote;
  if (!p.Exists(name)) return false;
  std::string text;
  OpenMode mode;
  mode.read = true;
  FileId id = -1;
  if (p.Open(name, mode, ShareMode::kDenyNone, &id) == 0) {
    char buf[256];
    size_t got = 0;
    for (int64_t at = 0; p.ReadAt(id, at, buf, sizeof buf, &got) == 0 && got > 0; at += got) {
      text.append(buf, got);
    }
    p.Close(id);
  } else if (!p.Exists(name)) {
    return false;  // removed meanwhile: the swap is over
  }
  note->present = true;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == kNoteEnd) {
      note->complete = true;
      break;
    }
    if (line.rfind("from ", 0) == 0) {
      note->prefix = line.substr(5);
      continue;
    }
    for (int file = 0; file < 4; ++file) {
      if (line == StoreFileName(file)) note->files.push_back(file);
    }
  }
  return true;
}

std::string SwapSource(const std::string& path, const SwapNote& note, int file) {
  return note.prefix.empty() ? path + StoreFileName(file) + ".NEW"
                             : path + note.prefix + StoreFileName(file);
}

bool FinishSwap(Platform& p, const std::string& path, const SwapNote& note, uint16_t* error) {
  for (int file : note.files) {
    const std::string from = SwapSource(path, note, file);
    if (!p.Exists(from)) continue;  // renamed before a crash
    // A reader holds a file for a moment.
    int rc = p.Rename(from, path + StoreFileName(file));
    for (int attempt = 1; rc == EACCES && attempt < kNoteTries; ++attempt) {
      p.SleepMs(kNotePauseMs);
      rc = p.Rename(from, path + StoreFileName(file));
    }
    if (rc != 0 && p.Exists(from)) {
      *error = static_cast<uint16_t>(kDbOpenError + file);
      return false;
    }
  }
  return EndSwap(p, path, error);
}

bool EndSwap(Platform& p, const std::string& path, uint16_t* error) {
  const std::string note = path + kRepairNote;
  // The renames reach the disk before the note goes.
  if (p.SyncDir(note) != 0) {
    *error = static_cast<uint16_t>(kDbWriteError + kRecordTable);
    return false;
  }
  // A reader may be reading the note for a moment.
  for (int attempt = 1; p.Unlink(note) == EACCES && attempt < kNoteTries; ++attempt) {
    p.SleepMs(kNotePauseMs);
  }
  p.SyncDir(note);
  return true;
}

bool RecoverSwap(DbState& s, SwapNote* found) {
  Platform& p = *s.platform;
  SwapNote local;
  SwapNote& note = found != nullptr ? *found : local;
  if (!ReadSwapNote(p, s.path, &note)) {
    if (s.read_only) return true;
    // A swap that never got its note: its new files are not complete.
    for (int file = 0; file < 4; ++file) {
      if (p.Exists(NewName(s, file))) p.Unlink(NewName(s, file));
    }
    if (p.Exists(s.path + kNoteDraft)) p.Unlink(s.path + kNoteDraft);
    return true;
  }
  if (!note.complete) {
    // A note from before drafts were renamed into place, cut off while it
    // was written: its files are not known to be complete, the old ones
    // are the database.
    if (s.read_only) return true;
    for (int file = 0; file < 4; ++file) {
      if (p.Exists(NewName(s, file))) p.Unlink(NewName(s, file));
    }
    p.Unlink(s.path + kRepairNote);
    p.SyncDir(s.path + kRepairNote);
    note = SwapNote{};
    return true;
  }
  // A read-only open reads the new files where they lie.
  if (s.read_only) return true;
  if (!FinishSwap(p, s.path, note, &s.error)) return false;
  note = SwapNote{};
  return true;
}

int DbMaintain(DbControl& db, DbRepairReport* report) {
  const int mode = db.mode;
  if (ForWriting(db) == nullptr) return 0;
  if (mode < 0 || mode > 3) {
    db.error = kDbBadArgument;
    return 0;
  }
  if (mode == 3) return Repair(db, report, nullptr, false);
  return mode == 2 ? Repair(db, report, RecordTableWork, true)
                   : Repair(db, report, IndexWork, false);
}

int DbPack(DbControl& db, DbRepairReport* report) {
  if (ForWriting(db) == nullptr) return 0;
  if (db.mode != kIndexTable && db.mode != kRecordTable) {
    db.error = kDbBadArgument;
    return 0;
  }
  return Repair(db, report, db.mode == kIndexTable ? PackIndexesWork : PackRecordsWork, false);
}

int DbMaintain(DbControl& db) { return DbMaintain(db, nullptr); }

int DbPack(DbControl& db) { return DbPack(db, nullptr); }

int DbBeginReplace(Platform& platform, const std::string& path, const std::string& prefix,
                   uint16_t* error) {
  SwapNote note;
  note.prefix = prefix;
  note.files = {kIndexTable, kIndexData, kRecordTable, kRecordData};
  return WriteSwapNote(platform, path, note, error) ? 1 : 0;
}

int DbEndReplace(Platform& platform, const std::string& path, uint16_t* error) {
  return EndSwap(platform, path, error) ? 1 : 0;
}

bool DbSwapNoted(Platform& platform, const std::string& path) {
  return platform.Exists(path + kRepairNote);
}

int DbSettleSwap(Platform& platform, const std::string& path, bool* finished, uint16_t* error) {
  DbState s;
  s.platform = &platform;
  s.path = path;
  SwapNote note;
  const bool noted = ReadSwapNote(platform, path, &note);
  if (finished != nullptr) *finished = noted;
  const bool ok = RecoverSwap(s);
  *error = s.error;
  return ok ? 1 : 0;
}

}  // namespace volken
