// The life of an area's three file base files during a run: opening them
// (under /U moving them aside as backups and creating new ones, with the
// header text placeholders), settling what an interrupted run left behind,
// putting the backups back when an update fails, and finishing the area.
//
// Safety of an update (/U), in the order things happen on disk:
//   1. leftovers of an interrupted run are settled (SettleLeftovers);
//   2. the intent file fdbN.upd is created and its directory flushed (made
//      ahead, while the area before is updated: UpdateChain);
//   3. each file is renamed to its backup and a new file is created with the
//      old file's mode, owner and group;
//   4. the file pass writes the new files;
//   5. the new files are synced, their directories flushed (in the
//      background, while the next area is updated: UpdateChain), and closed;
//      only then the intent file is deleted;
//   6. the backups are deleted once that deletion is on the disk too.
// From 2 to 5 an AreaUpdate stands for the update: a failure or an abort
// puts the backups back (its destructor, when nothing else did), and a kill
// leaves the intent file, so the next run puts them back. After 5 the new
// files are complete and a leftover backup is merely stale.
#ifndef VOLKEN_FILEBASE_AREA_FILES_H_
#define VOLKEN_FILEBASE_AREA_FILES_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/area.h"
#include "core/context.h"
#include "platform/stream.h"
#include "stats/area_stats.h"

namespace volken {

// The three files of an area, in the order the index is handled first when
// the backups are made.
enum BaseFile { kIndexFile = 0, kHeaderFile = 1, kTextFile = 2, kBaseFiles = 3 };

// The write error message of each new file.
extern const char* const kUpdateErrorText[kBaseFiles];

// Names of area n's files below the VOLKENPATH directory P (DOS names, used
// as they are; the platform translates them):
//   P\hdr\fdbN.hdr  P\idx\fdbN.idx  P\txt\fdbN.txt, each with its backup
//   fdbN.bak beside it, and the intent file P\hdr\fdbN.upd.
struct AreaFileNames {
  std::array<std::string, kBaseFiles> file;
  std::array<std::string, kBaseFiles> backup;
  std::string update_pending;
};
AreaFileNames AreaFileNamesFor(const std::string& base_path, uint16_t n);

// Settles the leftovers of an interrupted run for area n before its files
// are opened:
//   - the intent file exists: every backup that exists is renamed over its
//     file, then the intent file goes ("Interrupted update of area %d :
//     backups put back");
//   - none: a backup whose file is missing is renamed back ("Restoring %s
//     from %s"); with `update` any other backup is stale and is deleted.
// A leftover that cannot be settled ends the run with "Error in opening RA
// area : %d", nothing else touched.
void SettleLeftovers(RunContext& ctx, const AreaFileNames& names, uint16_t n, bool update);

class AreaUpdate;

// The open streams of the area (AreaFiles). Without /U the old streams are
// the files themselves ("rb+") and the new ones are null; under /U the old
// streams are the backups (header and index "rb+", text "rb") and the new
// ones the re-created files (header and index "wb+", text "wb").
class AreaFiles {
 public:
  AreaFiles();
  ~AreaFiles();  // an update still under way is rolled back (never throws)
  AreaFiles(const AreaFiles&) = delete;
  AreaFiles& operator=(const AreaFiles&) = delete;

  std::unique_ptr<Stream> old_hdr, new_hdr;
  std::unique_ptr<Stream> old_idx, new_idx;
  std::unique_ptr<Stream> old_txt, new_txt;
  AreaFileNames names;
  uint16_t area = 0;
  // Header text placeholders OpenAreaFiles wrote at the start of the new
  // header and index files (under /U with header text).
  int header_lines = 0;
  // Under /U, from the intent file until the update is committed.
  std::unique_ptr<AreaUpdate> update;

  // Closes every stream, errors ignored (a failed update is being undone).
  void CloseAll();
  // Under /U a write error: the backups go back, then the run ends with
  // `message` as its fatal error. Without an update only the latter.
  [[noreturn]] void FailUpdate(const std::string& message);
};

// The update of one area under /U, from its intent file to its commit.
// Made when the intent file stands, before the first backup is taken; its
// destructor puts the backups back unless the update was committed or
// rolled back already.
class AreaUpdate {
 public:
  AreaUpdate(RunContext& ctx, AreaFiles& files)
      : ctx_(ctx), files_(&files), names_(files.names) {}
  ~AreaUpdate();
  AreaUpdate(const AreaUpdate&) = delete;
  AreaUpdate& operator=(const AreaUpdate&) = delete;

  // Per BaseFile: the file was renamed to its backup by this run; a new
  // file was created in its place.
  std::array<bool, kBaseFiles> moved{};
  std::array<bool, kBaseFiles> created{};
  // Per BaseFile: the watch on writes to the backup (Platform::WatchWrites).
  std::array<int, kBaseFiles> watches{-1, -1, -1};

  const AreaFileNames& names() const { return names_; }

  // RestoreAreaFiles: closes the area's streams and, for the description,
  // header and index files, shows "Error : Renaming %s in %s" (backup,
  // file), deletes the new file and renames the backup to the file's name;
  // then the intent file goes. Files this run did not move aside are left
  // alone (a new file it created where none was is deleted). Runs once; it
  // runs even when an abort is pending, only a lock wait inside it can be
  // aborted, and the intent file then stays for the next run.
  // `quiet` leaves out the messages (an update made again, not a failure).
  void RollBack(bool quiet = false);
  // The end of the area: its new files flushed, not yet synced. The update
  // takes them over; the area's other files close.
  // A failure is the update's write error (FailUpdate). False when another
  // program wrote into a backup while the pass read it (it opened the file
  // by its name just as it was moved aside): the update is put back then,
  // quietly, and must be made again so that the write is not lost; before
  // it answers it waits until no other program has a backup open.
  bool Complete();
  // The new files to the disk for good: synced, their directories flushed,
  // closed. A failure puts the backups back and ends the run with the
  // update's write error. Afterwards only the intent file and the backups
  // are left to go (UpdateChain). StartSync hands the work to the disk and
  // returns; FinishSync waits for it and closes the files. Sync is both.
  void StartSync();
  void FinishSync();
  void Sync() {
    StartSync();
    FinishSync();
  }
  // The intent file and the backups are the chain's now: nothing to put
  // back any more.
  void Release() { ended_ = true; }

 private:
  void CloseStreams();
  [[noreturn]] void Fail(BaseFile k);

  RunContext& ctx_;
  AreaFiles* files_;                                           // the area's files, until Complete
  std::array<std::unique_ptr<Stream>, kBaseFiles> new_files_;  // from Complete on
  AreaFileNames names_;
  int sync_ = 0;        // the ticket of StartSync, until FinishSync
  bool ended_ = false;  // committed, or rolled back (or rolling back)
};

// The updates of a run, one area after another, each committed in the
// background while the pass goes on:
//   - when area n's update begins, the update of the area before it goes to
//     the disk on the platform's helper (its files synced, their directories
//     flushed: StartSync) while area n is updated;
//   - the update before that one, synced by then, is committed: its intent
//     file goes, and once that deletion is on the disk (with the next
//     background flush), its backups go;
//   - the intent file of area n+1 is made ahead, before that flush, so that
//     it is on the disk when area n+1 begins: the flush of an intent file
//     then costs the run no wait for the data of the updates before it.
// An intent file made ahead for an area that is not updated after all is
// deleted (one without backups is no interrupted update: the next run
// deletes it quietly). The last updates are committed at the end of the
// area loop (Finish). Leaving the area loop any other way, the destructor
// commits what it holds as far as it can without waiting (an update whose
// sync fails is put back instead).
class UpdateChain {
 public:
  // Areas up to `last_area` may be updated (the last area in range that the
  // area configuration holds); 0 makes no intent file ahead.
  explicit UpdateChain(RunContext& ctx, uint16_t last_area = 0)
      : ctx_(ctx), last_area_(last_area) {}
  ~UpdateChain();
  UpdateChain(const UpdateChain&) = delete;
  UpdateChain& operator=(const UpdateChain&) = delete;

  // Before area n's leftovers are settled: whether its intent file is the
  // one made ahead by this run (then nothing is left over). Without
  // `update` an intent file made ahead is deleted.
  bool TakeAhead(uint16_t n, bool update);
  // Once the intent file of `next` stands (created, or made ahead): commits
  // the update before the one in the background, makes sure the intent
  // file is on the disk, makes the next one ahead and sends the last
  // complete update to the disk.
  void Advance(const AreaFileNames& next, uint16_t n, bool made_ahead);
  // Takes the update of an area whose new files are complete.
  void Hold(std::unique_ptr<AreaUpdate> update);
  // Everything committed, every backup of the run's updates deleted.
  void Finish();

 private:
  void Settle(bool guarded);
  // Waits for the update in the background; one whose sync failed is put
  // back and dropped. Then the backups whose intent files' deletion that
  // sync made last go, and its own intent file goes (not yet flushed).
  void CommitSyncing(bool guarded);
  // Sends the complete update to the disk; what the flush of its sync
  // makes last is noted.
  void StartPending();
  void DropAhead();
  void DeleteBackups(const AreaFileNames& names, bool guarded);
  void DeleteStale(std::vector<AreaFileNames>& stale, bool guarded);

  RunContext& ctx_;
  uint16_t last_area_;
  std::unique_ptr<AreaUpdate> syncing_;  // its sync started, not finished
  std::unique_ptr<AreaUpdate> pending_;  // complete, not yet synced
  // The backups of committed updates whose intent files were deleted: not
  // yet flushed away, and flushed away by the sync in the background.
  std::vector<AreaFileNames> stale_, stale_in_sync_;
  // The intent file made ahead (area 0: none), and whether it is on the
  // disk (a flush since its creation, or the sync started after it done).
  uint16_t ahead_area_ = 0;
  AreaFileNames ahead_;
  bool ahead_lasting_ = false;
  bool ahead_in_sync_ = false;
};

// OpenAreaFiles: opens area n's files into `files` (see AreaFiles), after
// settling leftovers. Under area.jobs.update the intent file, the backups
// and the new files; with header text too (RAHEADER set) the placeholders.
// A file that cannot be opened ends the run with "Error in opening RA area
// : %d" (under /U after the backups are back).
void OpenAreaFiles(RunContext& ctx, const Area& area, AreaFiles& files, UpdateChain& chain);

// The last step of an area (FinishAreaFiles): the header text records
// (UpdateRaHeader, with the area's statistics), then under /U the update's
// new files are complete and go to the chain, which commits them; the
// streams are closed.
// False when the update had to be put back because another program wrote
// into a backup meanwhile (AreaUpdate::Complete): the area must be updated
// again.
bool FinishAreaFiles(RunContext& ctx, const Area& area, AreaFiles& files, const AreaStats& stats,
                     UpdateChain& chain);

}  // namespace volken

#endif  // VOLKEN_FILEBASE_AREA_FILES_H_
