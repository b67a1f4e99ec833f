#include "db/database_outputs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "core/guarded.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "db/area_group_files.h"
#include "db/file_record.h"
#include "db/lib/database.h"
#include "lists/list_filters.h"

namespace volken {

namespace {

// The library's whole-table range and its patience with a held lock.
constexpr int64_t kWholeTable = 0x7FFFFFFF;
constexpr int kLockTries = 200;
constexpr int kLockPauseMs = 5;
constexpr int kMaxArea = 65535;

// A file of the database directory: the directory, one backslash, the name.
std::string InDir(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  return path;
}

// The tables of an old database held whole while its RECORDS.DAT is cut to
// nothing, until DbOpen has started the files afresh under the same locks
// (one process holds them, whichever handle took them).
class OldFilesHold {
 public:
  explicit OldFilesHold(Platform& p) : p_(p) {}
  ~OldFilesHold() {
    for (int f = 0; f < 2; ++f) {
      if (tables_[f] < 0) continue;
      if (locked_[f]) p_.UnlockRegion(tables_[f], 0, kWholeTable);
      p_.Close(tables_[f]);
    }
  }
  OldFilesHold(const OldFilesHold&) = delete;
  OldFilesHold& operator=(const OldFilesHold&) = delete;

  // 0, or the library's code of what failed: 0x700 + file (a table stayed
  // locked), 0x303 (RECORDS.DAT could not be cut).
  uint16_t Empty(const std::string& dir) {
    OpenMode rw;
    OpenMode::Parse("rb+", &rw);
    const char* const kTables[2] = {"INDEXES.FAT", "RECORDS.FAT"};
    for (int f = 0; f < 2; ++f) {
      if (p_.Open(InDir(dir, kTables[f]), rw, ShareMode::kDenyNone, &tables_[f]) != 0) {
        tables_[f] = -1;
        continue;
      }
      if (!Lock(f)) return static_cast<uint16_t>(kDbLocked + 2 * f);
    }
    FileId data = -1;
    if (p_.Open(InDir(dir, "RECORDS.DAT"), rw, ShareMode::kDenyNone, &data) != 0) return 0;
    const int rc = p_.SetSize(data, 0);
    p_.Close(data);
    return rc == 0 ? 0 : static_cast<uint16_t>(kDbOpenError + 3);
  }

 private:
  bool Lock(int f) {
    for (int attempt = 1; attempt <= kLockTries; ++attempt) {
      const int rc = p_.LockRegion(tables_[f], 0, kWholeTable);
      if (rc == 0) return locked_[f] = true;
      if (rc != EACCES && rc != EAGAIN) return false;
      p_.SleepMs(kLockPauseMs);
    }
    return false;
  }

  Platform& p_;
  FileId tables_[2] = {-1, -1};
  bool locked_[2] = {false, false};
};

}  // namespace

// The database of one list.
struct DatabaseOutputs::ListDb {
  ~ListDb() {
    if (db) DbClose(*db);
  }

  int list = 0;
  std::string dir;        // as the DATABASE line has it
  FileIdentity identity;  // of the directory
  bool identified = false;
  bool full = false;
  std::vector<RunFiles::Id> outputs;  // its files as the check knows them
  // Set up: the file database opened (full mode) or records.dif created.
  bool opened = false;
  // Takes records: opened, and no lock failure yet.
  bool enabled = false;
  std::unique_ptr<OutputFile> areas;  // records.are, from the DATABASE line on
  std::unique_ptr<OutputFile> diff;   // records.dif (difference mode)
  long missing = 0;                   // files received that the database lacks
  // The number of the last file of area sequence_area (full mode).
  int32_t sequence = 0;
  int sequence_area = -1;

  // Full mode.
  std::unique_ptr<DbControl> db;
  // Queued records: each the 211 record bytes and its description, at
  // starts[i] in bytes.
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;
  std::vector<uint8_t> inserted;         // per queued record, during a flush
  const uint8_t* description = nullptr;  // of the record being written
  std::vector<uint8_t> read_description;
  std::vector<std::unique_ptr<std::array<uint8_t, kFileRecordSize>>> buffers;
};

namespace {

// The control block of a list's file database, with the four callbacks of
// the file record: the 211 bytes, then the description.
void SetUpControl(DbControl& db, const std::string& dir, const uint8_t* const* description,
                  std::vector<uint8_t>* read_description,
                  std::vector<std::unique_ptr<std::array<uint8_t, kFileRecordSize>>>* buffers) {
  db.path = dir.empty() || dir.back() == '\\' || dir.back() == '/' ? dir : dir + '\\';
  SetFileRecordLayout(db);
  db.write_record = WriteFileRecord(description);
  db.read_record = ReadFileRecord(read_description);
  db.allocate_record = [buffers](DbControl& c) {
    buffers->push_back(std::make_unique<std::array<uint8_t, kFileRecordSize>>());
    c.record = buffers->back()->data();
  };
  db.free_record = [buffers](DbControl& c) {
    for (auto it = buffers->begin(); it != buffers->end(); ++it) {
      if ((*it)->data() == c.record) {
        buffers->erase(it);
        break;
      }
    }
    c.record = nullptr;
  };
}

// A new file database in the list's directory: the old files deleted, or
// emptied in place when one of them stays; 0 or the library's error code.
uint16_t OpenNewDatabase(RunContext& ctx, const std::string& dir, DbControl& db) {
  Platform& p = ctx.platform;
  // Plain deletes, found case-blind; a failure shows up below.
  for (const char* name : {"records.dat", "records.fat", "indexes.dat", "indexes.fat"})
    p.Unlink(InDir(dir, name));
  OldFilesHold hold(p);
  if (p.Exists(InDir(dir, "records.dat"))) {
    if (const uint16_t code = hold.Empty(dir)) return code;
  }
  if (DbOpen(db, p) != 1) return db.error != 0 ? db.error : uint16_t{kDbNotOpen};
  return 0;
}

// Puts a finished area, group or difference file in place.
void Finish(std::unique_ptr<OutputFile>& file) {
  if (!file) return;
  file->Finish("Error in writing database file : ");
  file.reset();
}

}  // namespace

DatabaseOutputs::DatabaseOutputs() = default;
DatabaseOutputs::~DatabaseOutputs() = default;

DatabaseOutputs::ListDb* DatabaseOutputs::Find(int number) {
  for (auto& d : dbs_)
    if (d->list == number) return d.get();
  return nullptr;
}

ListDatabase::Setup DatabaseOutputs::SetupListDatabase(RunContext& ctx, FileListDef& list,
                                                       int number) {
  if (number == 0) {
    // Every list would copy it, and a database belongs to one list.
    ShowMessage(ctx, "Database line of the default block ignored");
    list.database_dir.clear();
    return {};
  }
  // A second DATABASE line of a block takes the place of the first.
  for (auto it = dbs_.begin(); it != dbs_.end(); ++it) {
    if ((*it)->list == number) {
      dbs_.erase(it);
      break;
    }
  }
  auto d = std::make_unique<ListDb>();
  d->list = number;
  d->dir = list.database_dir;
  d->identified = ctx.platform.Identify(d->dir.empty() ? "." : d->dir, &d->identity) == 0;
  for (const auto& other : dbs_) {
    if (d->identified && other->identified && SameFile(d->identity, other->identity)) {
      ShowText(ctx, Format("Filelist %03d : database ", number) + list.database_dir +
                        Format(" already used by filelist %03d", other->list));
      return {};
    }
  }
  d->full = ctx.stamp.day == 1 || ctx.settings.force_db != 0;
  const Setup setup{d->full ? Mode::kFull : Mode::kDifference, true};
  dbs_.push_back(std::move(d));
  return setup;
}

void DatabaseOutputs::AddFiles(RunFiles& files) {
  for (auto& d : dbs_) {
    const std::string prefix = Format("Filelist %03d : database ", d->list);
    const std::string writer = Format("filelist %03d as its database", d->list);
    const std::string what = Format("a database file of filelist %03d", d->list);
    std::vector<const char*> sides = {"records.are", "records.grp"};
    if (!d->full) sides.push_back("records.dif");
    for (const char* name : sides)
      d->outputs.push_back(files.Output(InDir(d->dir, name), prefix, writer));
    // The database itself is the library's (built anew in full mode): no
    // other output may take its place.
    for (const char* name : {"RECORDS.DAT", "RECORDS.FAT", "INDEXES.DAT", "INDEXES.FAT"})
      files.Input(InDir(d->dir, name), what);
  }
}

bool DatabaseOutputs::OpenListDatabase(RunContext& ctx, int number, const RunFiles& files) {
  ListDb* d = Find(number);
  if (d == nullptr) return false;
  // A database one of whose files was refused is left as it is, whole.
  for (RunFiles::Id id : d->outputs)
    if (files.Refused(id)) return false;
  const std::string areas = InDir(d->dir, "records.are");
  d->areas = OutputFile::CreateOrExplain(ctx, areas);
  if (!d->areas) {
    Fatal(ctx, "Enable to create Database area file");
  }
  if (d->full) {
    d->db = std::make_unique<DbControl>();
    SetUpControl(*d->db, d->dir, &d->description, &d->read_description, &d->buffers);
    if (const uint16_t code = OpenNewDatabase(ctx, d->dir, *d->db)) {
      ShowText(ctx, "Unable to open database " + d->dir + Format(" : error %04X", code));
    } else {
      d->opened = true;
    }
  } else {
    const std::string diff = InDir(d->dir, "records.dif");
    d->diff = OutputFile::CreateOrExplain(ctx, diff);
    if (!d->diff) FatalText("Enable to open diff list : " + diff + " ");
    d->opened = true;
  }
  d->enabled = d->opened;
  return d->opened;
}

void DatabaseOutputs::StoreFileRecord(RunContext& ctx, int number, const Area& area,
                                      const PassRecord& record, std::string_view layout) {
  ListDb* d = Find(number);
  if (d == nullptr || !d->opened) return;
  FileRecord r = MakeFileRecord(record.hdr(), area.number, layout.size());
  const size_t n = r.desc_length();
  if (!d->full) {
    const std::array<uint8_t, kDiffEntrySize> entry = MakeDiffEntry(r);
    d->diff->Put(entry.data(), entry.size());
    d->diff->Put(layout.data(), n);
    return;
  }
  // The files of an area are numbered from 1 in the order the list takes
  // them.
  if (area.number != d->sequence_area) {
    d->sequence_area = area.number;
    d->sequence = 0;
  }
  r.set_sequence(++d->sequence);
  if (!d->enabled) {
    ++d->missing;
    return;
  }
  if (d->bytes.capacity() == 0)
    d->bytes.reserve(kQueueBytes + kFileRecordSize + kFileRecordMaxDesc);
  d->starts.push_back(d->bytes.size());
  d->bytes.insert(d->bytes.end(), r.b.begin(), r.b.end());
  d->bytes.insert(d->bytes.end(), layout.begin(), layout.begin() + static_cast<ptrdiff_t>(n));
  if (d->bytes.size() >= kQueueBytes) Flush(ctx, *d);
}

void DatabaseOutputs::InsertFailed(RunContext& ctx, ListDb& d, size_t i, uint16_t code) {
  FileRecord r;
  std::copy_n(d.bytes.begin() + static_cast<ptrdiff_t>(d.starts[i]), kFileRecordSize, r.b.begin());
  LogLine(ctx, Format("Database insert error %04X : filelist %03d area %d ", code, d.list,
                      static_cast<int>(r.area())) +
                   std::string(r.name()));
  ++d.missing;
}

// Inserts the queued records in batches of at most about kDbBatchMs.
void DatabaseOutputs::Flush(RunContext& ctx, ListDb& d) {
  DbControl& db = *d.db;
  const size_t count = d.starts.size();
  d.inserted.assign(count, 0);
  bool in_batch = false;
  size_t first = 0;  // the first record of the batch under way
  // A batch whose changes did not reach the disk loses its records.
  auto end_batch = [&](size_t end) {
    in_batch = false;
    if (DbEndBatch(db) == 1) return;
    const uint16_t code = db.error;
    for (size_t j = first; j < end; ++j)
      if (d.inserted[j]) InsertFailed(ctx, d, j, code);
  };
  for (size_t i = 0; i < count; ++i) {
    if (in_batch && DbBatchDue(db) == 1) end_batch(i);
    if (!in_batch) {
      if (DbBeginBatch(db) != 1) {
        const uint16_t code = db.error;
        InsertFailed(ctx, d, i, code);
        if ((code & 0xFF00) == kDbLocked) {
          // Waiting a second for every further file would stall the run.
          d.enabled = false;
          d.missing += static_cast<long>(count - i - 1);
          LogText(ctx, "Database of filelist %03d disabled for the rest of the run", d.list);
          break;
        }
        continue;
      }
      in_batch = true;
      first = i;
    }
    uint8_t* rec = d.bytes.data() + d.starts[i];
    d.description = rec + kFileRecordSize;
    db.record = rec;
    if (DbInsert(db) == 1) {
      d.inserted[i] = 1;
    } else {
      InsertFailed(ctx, d, i, db.error);
    }
  }
  if (in_batch) end_batch(count);
  d.description = nullptr;
  d.bytes.clear();
  d.starts.clear();
  d.inserted.clear();
}

void DatabaseOutputs::WriteAreaGroupFiles(RunContext& ctx, const FileLists& lists, Stream& area_cfg,
                                          Stream& group_cfg) {
  std::vector<ListDb*> shown;  // the lists whose databases were set up
  for (auto& d : dbs_)
    if (d->opened) shown.push_back(d.get());

  if (!shown.empty() && area_cfg.Seek(0, SEEK_SET) == 0) {
    AreaRecord a;
    int number = 0;
    while (number < kMaxArea && GuardedRead(ctx, a.b.data(), AreaRecord::kSize, 1, area_cfg) == 1) {
      ++number;
      if (!a.in_use()) continue;
      const auto rec = MakeDbAreaRecord(static_cast<uint16_t>(number), a);
      for (ListDb* d : shown) {
        if (ListMayShowArea(lists.list(d->list), a, static_cast<uint16_t>(number)))
          d->areas->Put(rec.data(), rec.size());
      }
    }
  }

  std::vector<std::unique_ptr<OutputFile>> groups(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    groups[i] = OutputFile::CreateOrExplain(ctx, InDir(shown[i]->dir, "records.grp"));
    if (!groups[i]) Fatal(ctx, "Enable to open Database area file");
  }
  if (!shown.empty() && group_cfg.Seek(0, SEEK_SET) == 0) {
    GroupRecord g;
    while (GuardedRead(ctx, g.b.data(), GroupRecord::kSize, 1, group_cfg) == 1) {
      if (g.name_length() == 0) continue;
      const GroupRecord rec = MakeDbGroupRecord(g);
      for (size_t i = 0; i < shown.size(); ++i) {
        if (DbListShowsGroup(lists.list(shown[i]->list), g))
          groups[i]->Put(rec.b.data(), rec.b.size());
      }
    }
  }

  for (auto& d : dbs_) Finish(d->areas);
  for (std::unique_ptr<OutputFile>& g : groups) Finish(g);
}

void DatabaseOutputs::FinishFileDatabases(RunContext& ctx) {
  for (auto& d : dbs_) {
    if (d->full && d->enabled && !d->starts.empty()) Flush(ctx, *d);
    Finish(d->diff);
  }
  for (auto& d : dbs_)
    if (d->missing > 0)
      ShowMessage(ctx, "Database of filelist %03d is missing %ld files", d->list, d->missing);
}

}  // namespace volken
