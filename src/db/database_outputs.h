// The database outputs of the file lists: for every list with a DATABASE
// line, a file database of the files it receives (or, on most days, the
// difference list records.dif), and the area and group files records.are
// and records.grp. Layouts: db/file_record.h, db/area_group_files.h.
//
// The run, as the driver calls it:
//   SetupListDatabase     at every DATABASE line (from ReadFileListCfg)
//   AddFiles              the databases' files, for the check of every file
//   OpenListDatabase      for every list set up (from FileLists::CreateOutputs)
//   StoreFileRecord       for every record a list takes (from the lists)
//   WriteAreaGroupFiles   after the lists and reports are done
//   FinishFileDatabases   last, before the final message
//
// Modes. On the first day of the month, or with /D, the run builds the
// file database anew (full mode): once the check has passed its files, the
// old database files are deleted (a file another program holds open is
// emptied in place instead, so that the program meets the new database),
// the database is opened, and every file the list takes is inserted,
// numbered 1, 2, ... per area. On other days (difference mode) the database is left as it is and
// the files go to records.dif, which holds each run's files alone. The list
// reader narrows the list to what the mode takes (ReadFileListCfg,
// lists/file_lists.h); a NEWDAYS line after the DATABASE line changes that
// filter only: the mode stays the one the DATABASE line chose.
//
// Inserts go in batches (DbBeginBatch .. DbEndBatch): the records a list
// takes are queued (up to kQueueBytes) and inserted together, each batch
// ending within about 50 ms, so that other programs using the database
// wait at most about one batch, and never while the run does other work.
// A failed insert does not stop the run: it is logged as "Database insert
// error %04X : filelist %03d area %d %s" (code, list, area, file name);
// after a lock failure (0x700 + file) the list's database takes nothing more
// this run ("Database of filelist %03d disabled for the rest of the run").
// FinishFileDatabases shows "Database of filelist %03d is missing %ld files"
// for each list whose database lacks files it received.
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
// list gets no database); "Unable to open database %s : error %04X" (the
// list then feeds no database). A database one of whose files the check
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
  // The last inserts, records.dif put in place, and the lines of the
  // databases that miss files.
  void FinishFileDatabases(RunContext& ctx);

  // The records a list queues before they are inserted (bytes): about one
  // batch's worth, since every batch begins with a pause for the programs
  // that wait (with 1 MiB the database of 100,000 files took 0.35 s longer).
  static constexpr size_t kQueueBytes = 4 << 20;

 private:
  struct ListDb;

  ListDb* Find(int number);
  void Flush(RunContext& ctx, ListDb& d);
  void InsertFailed(RunContext& ctx, ListDb& d, size_t i, uint16_t code);

  std::vector<std::unique_ptr<ListDb>> dbs_;  // in list order
};

}  // namespace volken

#endif  // VOLKEN_DB_DATABASE_OUTPUTS_H_
