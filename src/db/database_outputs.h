// The database outputs of the file lists: for every list with a DATABASE
// line, a file database of the files it receives (or, on most days, the
// difference list records.dif), and the area and group files records.are
// and records.grp. Layouts: db/file_record.h, db/area_group_files.h.
//
// The run, as the driver calls it:
//   SetupListDatabase     at every DATABASE line (from ReadFileListCfg)
//   SettleLeftovers       with the file base's leftovers, before the check
//   AddFiles              the databases' files, for the check of every file
//   OpenListDatabase      for every list set up (from FileLists::CreateOutputs)
//   StoreFileRecord       for every record a list takes (from the lists)
//   WriteAreaGroupFiles   after the lists and reports are done
//   FinishFileDatabases   last, before the final message
//
// The database other programs read is never worse than the run found it.
// At the DATABASE line it is checked cheaply (DbQuickCheck: headers, tables
// and index roots): a database that cannot be trusted, or one whose
// regeneration was cut off, is reported ("Database of filelist %03d is
// damaged : %s") and, on a day of difference mode, built anew in full, as
// /D would ("Database of filelist %03d is regenerated in full").
//
// Modes. On the first day of the month, or with /D, the run builds the
// file database anew (full mode): beside the old one, in the same directory
// under the names "~RECORDS.DAT" and so on, in one pass (DbBulkBegin ..
// DbBulkEnd: records appended, keys sorted, pages written bottom-up), every
// file the list takes numbered 1, 2, ... per area. The old database stays as
// it is meanwhile: other programs go on reading it, and the names they open
// are never touched. At the end of a run in which every output went
// through, the new files are on the disk, and the four are renamed over the
// old ones under the library's swap note (DbBeginReplace, database.h): a
// reader finds the old database or the new one, whole, at every moment, and
// a kill or a power loss at any point leaves one of them (the next run, or
// any read-write open, finishes a swap the note names; the next run removes
// a build the note does not name). Before the swap the run waits, as every
// rename waits, while another program has the old files open; a program
// that denies writing them or holds the database's lock longer than the
// library waits (about a second) keeps the old database. A generation that
// cannot finish (those, a full disk, a failed write, an output of the run
// that failed) leaves the old database and says why: "Database of filelist
// %03d not replaced : %s", exit code 2. On other days (difference mode) the
// database is left as it is and the files go to records.dif, which holds
// each run's files alone. The list reader narrows the list to what the mode
// takes (ReadFileListCfg, lists/file_lists.h); a NEWDAYS line after the
// DATABASE line changes that filter only: the mode stays the one the
// DATABASE line chose.
//
// A record the build refuses (a key the unique index holds already) is
// logged as "Database insert error %04X : filelist %03d area %d %s" (code,
// list, area, file name), and FinishFileDatabases shows "Database of
// filelist %03d is missing %ld files" for each list whose database lacks
// files it received.
//
// records.are, records.grp and records.dif are written under temporary
// names and put in place at the end (core/output_file.h): a run that fails
// leaves the old ones. records.are is there after every run that went
// through, empty for a list whose database could not be opened; its
// records.grp then stays as it was.
//
// Messages: "Database line of the default block ignored" (a DATABASE line in
// the defaults block, which the lists would otherwise copy); "Filelist %03d
// : database %s already used by filelist %03d" (a directory an earlier list
// has, compared as the directories they stand for, links followed: that
// list gets no database). A database one of whose files the check
// refused is not made: its old files stay, and the list feeds none. Fatal, exit code 1: "Enable to
// create Database area file", "Enable to open diff list : %s ", "Enable to open Database area
// file". An area, group or difference file that cannot be written shows "Error in writing database
// file : %s", keeps the old file, and the run ends with exit code 2.
#ifndef VOLKEN_DB_DATABASE_OUTPUTS_H_
#define VOLKEN_DB_DATABASE_OUTPUTS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/area.h"
#include "core/context.h"
#include "core/run_files.h"
#include "db/lib/database.h"
#include "filebase/area_consumer.h"
#include "lists/file_list_def.h"
#include "lists/file_lists.h"
#include "platform/stream.h"

namespace volken {

class DatabaseOutputs : public ListDatabase {
 public:
  DatabaseOutputs();
  ~DatabaseOutputs() override;  // databases closed; unfinished files: the old ones stay
  DatabaseOutputs(const DatabaseOutputs&) = delete;
  DatabaseOutputs& operator=(const DatabaseOutputs&) = delete;

  Setup SetupListDatabase(RunContext& ctx, FileListDef& list, int number) override;
  // records.are, records.grp and (difference mode) records.dif as outputs;
  // the four files of the database as inputs, which no output may replace.
  void AddFiles(RunFiles& files) override;
  bool OpenListDatabase(RunContext& ctx, int number, const RunFiles& files) override;
  void StoreFileRecord(RunContext& ctx, int number, const Area& area, const PassRecord& record,
                       std::string_view layout) override;

  // records.are and records.grp of every list with a database, from the
  // Remote Access area and group configuration files (read from their
  // start). `lists` gives the lists' selection settings.
  void WriteAreaGroupFiles(RunContext& ctx, const FileLists& lists, Stream& area_cfg,
                           Stream& group_cfg);
  // The leftovers of runs cut off: a swap the note names finished, the
  // files of a build removed.
  void SettleLeftovers(RunContext& ctx);
  // records.dif put in place, the new databases put in place of the old
  // ones, and the lines of the databases that miss files.
  void FinishFileDatabases(RunContext& ctx);

  // Bytes of keys the bulk build sorts in memory before it writes a run
  // beside: with 1 MiB the whole run's peak memory stays flat (16.0 MB at
  // 20,000 files, 18.4 MB at 200,000, 18.6 MB at 1,000,000), at the speed
  // of the library's 4 MiB.
  static constexpr size_t kBulkRunBytes = size_t{1} << 20;

 private:
  struct ListDb;

  ListDb* Find(int number);
  void BeginBuild(RunContext& ctx, ListDb& d);
  void Replace(RunContext& ctx, ListDb& d);

  std::vector<std::unique_ptr<ListDb>> dbs_;  // in list order
};

}  // namespace volken

#endif  // VOLKEN_DB_DATABASE_OUTPUTS_H_
