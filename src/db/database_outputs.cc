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
#include "db/lib/verify.h"
#include "lists/list_filters.h"

namespace volken {

namespace {

// The library's whole-table range and its patience with a held lock.
constexpr int64_t kWholeTable = 0x7FFFFFFF;
constexpr int kLockTries = 200;
constexpr int kLockPauseMs = 5;
constexpr int kMaxArea = 65535;

// A new database is built beside the old one under these prefixed names
// ("~RECORDS.DAT"), still names DOS programs can list; the bulk build's
// sort files are "~SORT0.TMP" .. "~SORT3.TMP".
constexpr char kBuildPrefix[] = "~";
constexpr int kSortFiles = kFileRecordIndexes;

// A file of the database directory: the directory, one backslash, the name.
std::string InDir(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  return path;
}

// The directory as the library takes it: with its separator at the end.
std::string DbPathOf(const std::string& dir) { return InDir(dir, ""); }

std::string BuildName(const std::string& dir, std::string_view name) {
  return InDir(dir, std::string(kBuildPrefix) + std::string(name));
}

// What a build leaves when it cannot finish: its files, if any remain.
void RemoveBuildFiles(Platform& p, const std::string& dir) {
  for (const char* name : kDbFileNames)
    if (p.Exists(BuildName(dir, name))) p.Unlink(BuildName(dir, name));
  for (int i = 0; i < kSortFiles; ++i) {
    const std::string sort = BuildName(dir, DbSortFileName(i));
    if (p.Exists(sort)) p.Unlink(sort);
  }
}

bool BuildFilesLeft(Platform& p, const std::string& dir) {
  for (const char* name : kDbFileNames)
    if (p.Exists(BuildName(dir, name))) return true;
  return false;
}

// Why the new database could not be made, from the library's code.
std::string BuildFailure(uint16_t code) {
  const int file = code & 0xFF;
  const char* name = file < 4 ? kDbFileNames[file] : "?";
  std::string what;
  switch (code & 0xFF00) {
    case kDbReadError:
      what = std::string("reading the new ") + name + " failed";
      break;
    case kDbWriteError:
      what = std::string("writing the new ") + name + " failed";
      break;
    case kDbOpenError:
      what = std::string("the new ") + name + " could not be made";
      break;
    case kDbNoMemory:
      what = "not enough memory";
      break;
    case kDbLocked:
      what = std::string(name) + " stayed locked";
      break;
    default:
      what = "the build failed";
      break;
  }
  return what + Format(" (error %04X)", code);
}

}  // namespace

// The database of one list.
struct DatabaseOutputs::ListDb {
  explicit ListDb(Platform& p) : platform(p) {}
  ~ListDb() {
    // A build that did not finish removes its files; one that finished but
    // was not put in place leaves them too.
    if (db) DbClose(*db);
    if (full && !swapping) RemoveBuildFiles(platform, dir);
  }

  Platform& platform;
  int list = 0;
  std::string dir;        // as the DATABASE line has it
  FileIdentity identity;  // of the directory
  bool identified = false;
  bool full = false;
  std::vector<RunFiles::Id> outputs;  // its files as the check knows them
  // Set up: the file database built (full mode) or records.dif created.
  bool opened = false;
  // Takes records.
  bool enabled = false;
  std::unique_ptr<OutputFile> areas;  // records.are, from the DATABASE line on
  std::unique_ptr<OutputFile> diff;   // records.dif (difference mode)
  long missing = 0;                   // files received that the database lacks
  // The number of the last file of area sequence_area (full mode).
  int32_t sequence = 0;
  int sequence_area = -1;

  // Full mode: the new database, built beside the old one under prefixed
  // names, put in place at the end (Replace).
  std::unique_ptr<DbControl> db;
  std::string failure;                   // why it will not be put in place; empty: it will
  bool swapping = false;                 // the swap note is written: the new files are the database
  FileRecord record;                     // the record being added
  const uint8_t* description = nullptr;  // its description
  std::vector<uint8_t> read_description;
  std::vector<std::unique_ptr<std::array<uint8_t, kFileRecordSize>>> buffers;
};

namespace {

// The control block of a list's file database in `path`, with the four
// callbacks of the file record: the 211 bytes, then the description.
void SetUpControl(DbControl& db, const std::string& path, const uint8_t* const* description,
                  std::vector<uint8_t>* read_description,
                  std::vector<std::unique_ptr<std::array<uint8_t, kFileRecordSize>>>* buffers) {
  db.path = path;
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

// The cheap check of the database a list already has: empty when it can be
// trusted (or there is none yet), else what is wrong with it: a broken
// database, or the build of a killed run left beside it (the database is
// then the one before, though the month's regeneration began).
std::string Inspect(Platform& p, const std::string& dir) {
  const std::string path = DbPathOf(dir);
  const bool cut_off = !DbSwapNoted(p, path) && BuildFilesLeft(p, dir);
  int present = 0;
  const char* missing = nullptr;
  for (const char* name : kDbFileNames) {
    FileIdentity id;
    if (p.Identify(InDir(dir, name), &id) == 0 && id.exists && id.regular) {
      ++present;
    } else if (missing == nullptr) {
      missing = name;
    }
  }
  const char* const kCutOff = "its regeneration was cut off";
  DbControl db;
  std::vector<uint8_t> description;
  std::vector<std::unique_ptr<std::array<uint8_t, kFileRecordSize>>> buffers;
  SetUpControl(db, path, nullptr, &description, &buffers);
  if (DbOpenReadOnly(db, p) != 1) {
    if (present == 0) return cut_off ? kCutOff : "";  // none yet
    if (missing != nullptr) return std::string(missing) + " is missing";
    return Format("it cannot be opened (error %04X)", db.error);
  }
  std::string problem;
  const int sound = DbQuickCheck(db, &problem);
  const uint16_t code = db.error;
  DbClose(db);
  // A lock or read that failed tells nothing.
  if (sound != 1 && code == kDbDamaged) return problem;
  return cut_off ? kCutOff : "";
}

// Puts a finished area, group or difference file in place.
void Finish(std::unique_ptr<OutputFile>& file) {
  if (!file) return;
  file->Finish("Error in writing database file : ");
  file.reset();
}

// Tries `attempt` with the library's patience while it gives EACCES; its
// last result.
template <typename F>
int Patiently(Platform& p, F attempt) {
  int rc = 0;
  for (int i = 1; i <= kLockTries; ++i) {
    rc = attempt();
    if (rc != EACCES) return rc;
    p.SleepMs(kLockPauseMs);
  }
  return rc;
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
  auto d = std::make_unique<ListDb>(ctx.platform);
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
  // A database other programs could not trust is made anew, as /D would.
  const std::string damage = Inspect(ctx.platform, d->dir);
  if (!damage.empty()) {
    ShowText(ctx, Format("Database of filelist %03d is damaged : ", number) + damage);
    if (!d->full) {
      d->full = true;
      ShowMessage(ctx, "Database of filelist %03d is regenerated in full", number);
    }
  }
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
    if (d->full) {
      for (const char* name : kDbFileNames)
        d->outputs.push_back(files.Output(BuildName(d->dir, name), prefix, writer));
    }
    // The database itself (replaced as a whole in full mode): no other
    // output may take its place.
    for (const char* name : kDbFileNames) files.Input(InDir(d->dir, name), what);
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
    d->opened = true;
    if (d->failure.empty()) BeginBuild(ctx, *d);
  } else {
    const std::string diff = InDir(d->dir, "records.dif");
    d->diff = OutputFile::CreateOrExplain(ctx, diff);
    if (!d->diff) FatalText("Enable to open diff list : " + diff + " ");
    d->opened = d->enabled = true;
  }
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
  if (!d->enabled) return;
  d->record = r;
  d->description = reinterpret_cast<const uint8_t*>(layout.data());
  DbControl& db = *d->db;
  db.record = d->record.b.data();
  // A record the build refuses is told at its end; any other failure ends
  // the build.
  if (DbBulkAdd(db) != 1 && db.error != kDbWriteCallback) {
    d->failure = BuildFailure(db.error);
    d->enabled = false;
  }
  d->description = nullptr;
}

// The new database's build, beside the old one: refused records are logged
// as "Database insert error %04X : filelist %03d area %d %s" and counted.
void DatabaseOutputs::BeginBuild(RunContext& ctx, ListDb& d) {
  Platform& p = ctx.platform;
  // What stands under a database's name and is no file cannot be replaced.
  for (const char* name : kDbFileNames) {
    FileIdentity id;
    if (p.Identify(InDir(d.dir, name), &id) == 0 && id.exists && !id.regular) {
      d.failure = std::string(name) + " is not a file";
      return;
    }
  }
  RemoveBuildFiles(p, d.dir);
  d.db = std::make_unique<DbControl>();
  SetUpControl(*d.db, DbPathOf(d.dir) + kBuildPrefix, &d.description, &d.read_description,
               &d.buffers);
  DbBulkOptions options;
  options.run_bytes = kBulkRunBytes;
  ListDb* list = &d;
  options.refused = [&ctx, list](DbControl& c) {
    FileRecord r;
    if (c.record != nullptr) std::copy_n(c.record, kFileRecordSize, r.b.begin());
    LogLine(ctx, Format("Database insert error %04X : filelist %03d area %d ",
                        static_cast<unsigned>(c.result), list->list, static_cast<int>(r.area())) +
                     std::string(r.name()));
    ++list->missing;
  };
  if (DbBulkBegin(*d.db, p, options) != 1) {
    d.failure = BuildFailure(d.db->error);
    d.db.reset();
    return;
  }
  d.enabled = true;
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

void DatabaseOutputs::SettleLeftovers(RunContext& ctx) {
  Platform& p = ctx.platform;
  for (auto& d : dbs_) {
    bool finished = false;
    uint16_t code = 0;
    if (DbSettleSwap(p, DbPathOf(d->dir), &finished, &code) != 1) {
      // Its files stay as the cut-off swap left them (every open finds
      // the new database through the note); no new one goes over them.
      d->failure = Format("the replacement cut off before cannot be finished (error %04X)", code);
      continue;
    }
    if (finished)
      LogText(ctx, "Database of filelist %03d : the replacement cut off before is finished",
              d->list);
    if (BuildFilesLeft(p, d->dir))
      LogText(ctx, "Database of filelist %03d : the files of a cut-off build removed", d->list);
    RemoveBuildFiles(p, d->dir);
  }
}

void DatabaseOutputs::FinishFileDatabases(RunContext& ctx) {
  // The new databases go in place only after a run whose outputs all went
  // through.
  const bool run_failed = ctx.output_failed;
  for (auto& d : dbs_) {
    Finish(d->diff);
    if (!d->full || !d->opened) continue;
    if (d->failure.empty() && run_failed) d->failure = "an output of the run failed";
    if (d->failure.empty()) {
      DbBulkReport report;
      if (DbBulkEnd(*d->db, &report) != 1) d->failure = BuildFailure(d->db->error);
    }
    if (d->db) DbClose(*d->db);
    d->db.reset();
    if (d->failure.empty()) Replace(ctx, *d);
    if (!d->failure.empty()) {
      if (!d->swapping) RemoveBuildFiles(ctx.platform, d->dir);
      ShowText(ctx, Format("Database of filelist %03d not replaced : ", d->list) + d->failure);
      ctx.output_failed = true;
    }
  }
  for (auto& d : dbs_)
    if (d->missing > 0)
      ShowMessage(ctx, "Database of filelist %03d is missing %ld files", d->list, d->missing);
}

// The four new files renamed over the old ones under the swap note: other
// programs that hold the old database find it as it was until they open
// it again, and every open from the note on finds the new one.
void DatabaseOutputs::Replace(RunContext& ctx, ListDb& d) {
  Platform& p = ctx.platform;
  OpenMode rw;
  OpenMode::Parse("rb+", &rw);
  bool old[4];
  for (int f = 0; f < 4; ++f) {
    const std::string name = InDir(d.dir, kDbFileNames[f]);
    old[f] = p.Exists(name);
    if (!old[f]) continue;
    // The new files as the old ones are kept for the BBS nodes.
    FileId id = -1;
    if (p.Open(BuildName(d.dir, kDbFileNames[f]), rw, ShareMode::kDenyNone, &id) == 0) {
      p.CopyOwnership(id, name);
      p.Close(id);
    }
    // A program that keeps others from writing the old database, or holds
    // its lock longer than the library waits for it, keeps it.
    id = -1;
    int rc = Patiently(p, [&] { return p.Open(name, rw, ShareMode::kDenyNone, &id); });
    if (rc == EACCES) {
      d.failure = std::string(kDbFileNames[f]) + " is held by a program that denies writing";
      return;
    }
    if (rc != 0) continue;  // a file that cannot be opened is replaced all the same
    if (f == 0 || f == 2) {
      rc = Patiently(p, [&] { return p.LockRegion(id, 0, kWholeTable); });
      if (rc == 0) p.UnlockRegion(id, 0, kWholeTable);
    }
    p.Close(id);
    if (rc == EACCES) {
      d.failure = Format("the database stayed locked by another program (error %04X)",
                         static_cast<unsigned>(kDbLocked + f));
      return;
    }
  }
  // A program that has the old files open would go on with files that are
  // gone: the swap waits for it, as every rename does.
  for (int f = 0; f < 4; ++f)
    if (old[f]) GuardedWaitUnheld(ctx, InDir(d.dir, kDbFileNames[f]));

  const std::string path = DbPathOf(d.dir);
  uint16_t code = 0;
  if (DbBeginReplace(p, path, kBuildPrefix, &code) != 1) {
    d.failure = Format("its swap note cannot be written (error %04X)", code);
    return;
  }
  d.swapping = true;
  for (int f = 0; f < 4; ++f) {
    const std::string from = BuildName(d.dir, kDbFileNames[f]);
    const std::string to = InDir(d.dir, kDbFileNames[f]);
    // Gone from its new name: an open that met the note renamed it.
    if (GuardedRename(ctx, from, to, to) != 0 && p.Exists(from)) {
      d.failure =
          std::string(kDbFileNames[f]) + " cannot be renamed : the next run puts it in place";
      return;
    }
  }
  // The note stays when the flush fails: the next open removes it.
  DbEndReplace(p, path, &code);
}

}  // namespace volken
