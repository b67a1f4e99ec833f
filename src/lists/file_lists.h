// The file lists of /N: the list blocks of the configuration file, the
// per-area entries, the area completion and the general lists.
//
// The run, as the driver calls it:
//   ReadFileListCfg             once, at the start (only with /N): the blocks
//   AddFiles                    the files the lists read and write, checked
//                               (core/run_files.h) before anything is made,
//                               after the database's (ListDatabase::AddFiles)
//   CreateOutputs               the list files begun, the last-run stamps
//                               read, the databases made
//   per area in use:
//     SelectListsForArea        which lists take the area (every area in use)
//     Take                      per record of the area pass, as its consumer
//     FinishAreaInLists         after the pass of every processed area
//   FinishGeneralLists          after the area loop
//   CommitLists                 at the end, before the final message
//   WriteLastRunStamps          after "Successful Terminated"
// (DecodeFileListCfg does the first three for a caller that has no other
// files to check.)
//
// A list file is written under a temporary name beside its final name
// (core/output_file.h) and put in place by CommitLists, with the old file's
// mode, owner and group; a list that took no file removes the old file of
// its name instead. A run that fails anywhere before leaves every old list
// file, path list and last-run stamp as it was, and no temporary file.
//
// A list whose last-run stamp (FROMLAST) cannot be trusted, because it is
// later than the run's start ("Filelist %03d : last run stamp %s is in the
// future") or because it was refused as an output, is held: it takes no
// area, its list file, reports and database stay as they were, and the run
// ends with exit code 2.
//
// Contract for the passes that come after the lists:
//   - the statistics reports read list(k) for k = 1..list_count(): the
//     stat configuration names (topdl_cfg, toparea_cfg, volume_cfg) and
//     NTOPAREA, and top_ten(k), final once FinishGeneralLists ran; AREATMP.STC
//     holds one AreaStatRecord per list with NTOPAREA and area it took, in
//     area then list order (written by FinishAreaInLists into the stream the
//     driver hands it).
//   - the database outputs implement ListDatabase and pass it to
//     ReadFileListCfg: SetupListDatabase at every DATABASE line with a
//     value (database_dir already stored), AddFiles before the lists' files,
//     OpenListDatabase from CreateOutputs, StoreFileRecord for every record
//     a list takes; the selection values (security, group, flags, area_list,
//     ...) are list(k)'s fields.
// Nothing else of the lists' state is meant to be read from outside.
#ifndef VOLKEN_LISTS_FILE_LISTS_H_
#define VOLKEN_LISTS_FILE_LISTS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/area.h"
#include "core/context.h"
#include "core/output_file.h"
#include "core/run_files.h"
#include "filebase/area_consumer.h"
#include "lists/file_list_def.h"
#include "lists/top_ten.h"
#include "platform/stream.h"
#include "stats/area_stats.h"
#include "template/template_expansion.h"

namespace volken {

// The database outputs of the lists (DATABASE lines).
class ListDatabase {
 public:
  // How a list's database takes the list's files.
  enum class Mode {
    kNone,        // no database was set up for the line
    kFull,        // built anew (the 1st of the month, or /D): every file of the list
    kDifference,  // records.dif, on the other days: the files of the month so far
  };
  // What a DATABASE line made of its list.
  struct Setup {
    Mode mode = Mode::kNone;
    bool enabled = false;  // the list feeds it (database_enabled)
  };

  virtual ~ListDatabase() = default;
  // A DATABASE line with a value in block `number` (0: the defaults block);
  // list.database_dir holds the directory (it may clear it again). Nothing
  // is made yet: `enabled` says that the list is to have the database.
  virtual Setup SetupListDatabase(RunContext& ctx, FileListDef& list, int number) = 0;
  // The files of the databases set up, for the check.
  virtual void AddFiles(RunFiles& files) = 0;
  // Makes the database of list `number` that SetupListDatabase set up,
  // unless `files` refused one of its files; whether the list feeds it. May
  // end the run like any pass.
  virtual bool OpenListDatabase(RunContext& ctx, int number, const RunFiles& files) = 0;
  // A record list `number` takes from `area` (database_enabled set): a file
  // record, or a text record of a list with INCLUDE. `layout` is the
  // record's description as the list writes it (IndentDesc for a file
  // record, the text and CR LF for a text record).
  virtual void StoreFileRecord(RunContext& ctx, int number, const Area& area,
                               const PassRecord& record, std::string_view layout) = 0;
};

class FileLists;

// Reads the list blocks of the configuration file `name` (the main
// configuration file): the settings, the entry templates (LSTFMT) and area
// lists (AREALST) loaded, the DATABASE lines handed to `database`; no file
// is written. A DATABASE line narrows its list to the files its database
// takes: NEWDAYS 0 when the database is built anew, otherwise the day of
// the month (the files of the last d days); a NEWDAYS line after it changes
// that filter alone, the database's mode stays.
// Fatal errors, each ending the run with exit code 1: "Enable to open
// configuration file", "Enable to open area list : %s ", "Enable to Open
// tmplt file : %s" (LSTFMT). Warnings, the run going on: "Not Enough memory
// to make TT stats %d Memory needed %ld" (NTOPDL 0 or less: the table is
// off), "Too many filelists : block %d ignored" (blocks beyond 100),
// "Unknown keyword in %s line %d : %s" (a block line that is neither a list
// nor a main keyword), "%s in %s line %d is not a number : %s" (a list
// number keyword), "Filelist %03d : its DATABASE line limits it to the files
// of the last %d days" (once, for a block that writes a list file too), and
// "%s has LF line ends; Remote Access expects CR LF" for a template.
std::unique_ptr<FileLists> ReadFileListCfg(RunContext& ctx, const std::string& name,
                                           ListDatabase* database = nullptr);

// ReadFileListCfg, the check of the lists' own files among themselves
// (another list's file: "Filelist %03d : %s is already written by filelist
// %03d", that list writes no file, exit code 2), then CreateOutputs.
std::unique_ptr<FileLists> DecodeFileListCfg(RunContext& ctx, const std::string& name,
                                             ListDatabase* database = nullptr);

class FileLists : public AreaConsumer {
 public:
  ~FileLists() override;  // unfinished lists and stamps: the old files stay
  FileLists(const FileLists&) = delete;
  FileLists& operator=(const FileLists&) = delete;

  // Blocks read, the defaults block included (0 for a file without one).
  int block_count() const { return static_cast<int>(defs_.size()); }
  // Lists: the blocks after the defaults block.
  int list_count() const { return block_count() > 0 ? block_count() - 1 : 0; }
  // Block `number` (0 the defaults block, 1..list_count() the lists).
  const FileListDef& list(int number) const { return defs_[static_cast<size_t>(number)]; }
  // The top-ten table of block `number` (NTOPDL entries, each block its
  // own), filled as the lists take files.
  const TopTenTable& top_ten(int number) const {
    return runs_[static_cast<size_t>(number)].top_ten;
  }
  // A TOPDL line was read; a TOPAREA or VOLUME line was read.
  bool top_ten_requested() const { return top_ten_requested_; }
  bool area_stats_requested() const { return area_stats_requested_; }
  // AREATMP.STC is needed: area statistics requested, or a list with
  // NTOPAREA (which writes its records).
  bool needs_area_stats_file() const;
  // A write of AREATMP.STC failed (and was said).
  bool area_stats_failed() const { return area_stats_failed_; }
  // List `number` is held (see above): it takes nothing this run.
  bool held(int number) const { return runs_[static_cast<size_t>(number)].held; }

  // The files the lists read (templates, area lists) and write (list files,
  // then last-run stamps), for the check; the database's are its own.
  void AddFiles(RunFiles& files);
  // Makes what the lists write, leaving out what `files` refused: the
  // last-run stamps read (a stamp file that can be neither opened nor
  // created: "Cannot open : %s", exit code 1), the lists whose stamp cannot
  // be trusted held, the databases made, and each list file created with
  // its raw top banner. Fatal: "DecodeFileListCfg : Enable to create file
  // listing : %s", "DecodeFileListCfg : Enable to read Top File : %s".
  void CreateOutputs(RunContext& ctx, const RunFiles& files);

  // SelectListsForArea: the number of lists that take `area` (in use),
  // whose records then come through Take until FinishAreaInLists. With
  // FILECLOSE it shows "Opening Filelist : %s" for each list file it takes.
  int SelectListsForArea(RunContext& ctx, const Area& area);
  // AddRecordToLists: the record's entry in every list that takes it, its
  // place in the list's statistics, top-ten table and database. The area
  // header goes before the area's first entry. A header file that cannot be
  // read ends the run with "Enable to create filelist top %03d %s %s".
  void Take(RunContext& ctx, const PassRecord& record) override;
  // Shows "Updating filelists AREA statistics"; for every list that wrote
  // the area's header: the footer appended and the header's area codes
  // filled in, in place; for every list that took the area: its AREATMP.STC
  // record (with NTOPAREA) into `area_stats_file` and its statistics added
  // to its totals. A footer that cannot be read ends the run with "Enable to
  // create filelist top %03d %s".
  void FinishAreaInLists(RunContext& ctx, const Area& area, Stream* area_stats_file);
  // Shows "Updating general filelists Statistics"; every list file (not a
  // path list) that took a file gets its banner's total codes filled in and
  // its bottom appended. A bottom that cannot be read ends the run with
  // "Enable to open filelist bottom %03d %s".
  void FinishGeneralLists(RunContext& ctx);
  // Puts every list file and path list in place, or for a list that took
  // no file removes the old file of its name. One that cannot be written
  // shows "Error in writing filelist %03d : %s" and keeps the old file; the
  // run then ends with exit code 2.
  void CommitLists(RunContext& ctx);
  // Renews every last-run stamp file (FROMLAST) with the run's start; only
  // for a run that succeeded, so that a failed run lists its window again.
  // A stamp that cannot be written shows "Error in writing last run stamp :
  // %s" (the old stamp stays; exit code 2).
  void WriteLastRunStamps(RunContext& ctx);

 private:
  friend std::unique_ptr<FileLists> ReadFileListCfg(RunContext&, const std::string&, ListDatabase*);
  friend class ListConfigReader;

  // What the run does with a list: its file while it is being written,
  // its figures, and its state in the current area.
  struct ListRun {
    std::unique_ptr<OutputFile> file;  // null: the list writes no file
    int64_t banner_length = 0;         // bytes of the raw banner at the start
    int64_t header_position = 0;       // where the current area's header starts
    std::string header;                // the current area's raw header
    std::string separator_line;        // SEPARATOR over 79 columns, CR LF
    AreaStats area_stats;              // the list's statistics of the current area
    AreaStats totals;                  // the list's statistics over all areas finished
    TopTenTable top_ten;               // NTOPDL entries
    // The LSTFMT template, parsed when the list file is created.
    std::optional<EntryTemplate> entry;
    RunFiles::Id output = -1;  // the list file, as the check knows it
    int stamp = -1;            // FROMLAST: its entry of stamps_
    bool database = false;     // its DATABASE line set a database up
    bool held = false;         // its window is unknown: it takes nothing
    // Takes the current area and writes a list file; takes it for NTOPDL,
    // NTOPAREA or a database; its header is in the list file.
    bool active = false;
    bool collecting = false;
    bool header_written = false;
  };
  // A last-run stamp file (one per file, however many blocks name it).
  struct Stamp {
    std::string name;
    FileIdentity identity;
    bool identified = false;
    int block = 0;  // the first block that names it
    RunFiles::Id output = -1;
    bool bad = false;                  // refused, or in the future
    LocalTime previous;                // what it holds
    std::unique_ptr<OutputFile> file;  // renewed at the end
  };

  explicit FileLists(ListDatabase* database);

  void ReadLastRun(RunContext& ctx, Stamp& stamp);
  void CreateListFile(RunContext& ctx, int k);
  void Put(int k, std::string_view bytes);
  void WriteAreaHeader(RunContext& ctx, int k);
  void AddRecord(RunContext& ctx, int k, const PassRecord& r);
  void WriteAreaFooter(RunContext& ctx, int k, const Area& area);
  void FinishList(RunContext& ctx, int k);
  TemplateContext GeneralContext(const RunContext& ctx) const;

  ListDatabase* database_;
  std::vector<FileListDef> defs_;  // block 0 the defaults block
  std::vector<ListRun> runs_;      // parallel to defs_
  std::vector<Stamp> stamps_;
  std::vector<int> stamp_lines_;  // the stamp of every FROMLAST line, in line order
  LocalTime last_run_;            // the previous-run stamp (the one read last)
  bool top_ten_requested_ = false;
  bool area_stats_requested_ = false;
  bool area_stats_failed_ = false;  // an AREATMP.STC write failed (said once)
  const Area* area_ = nullptr;      // the area between Select and Finish
  GroupRecord last_group_;          // the group record of the last area in use
  std::string line_;                // a path list line
  std::string path_start_;          // the area's path and '\\', as a path list has it
  std::string entry_;               // a record's entry as it goes out
  std::string text_layout_;         // a text record's layout
  // The write buffers of the list files: kListBuffers shared, each between
  // the stream's usual size and kListBufferMax.
  static constexpr size_t kListBuffers = 4 << 20;
  static constexpr size_t kListBufferMax = 1 << 20;
  size_t list_buffer_ = Stream::kDefaultBuffer;
};

}  // namespace volken

#endif  // VOLKEN_LISTS_FILE_LISTS_H_
