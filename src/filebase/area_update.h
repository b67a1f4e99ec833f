// The update of an area under /U as a transaction that moves through named
// stages, and the chain that commits one area's update behind the pass over
// the next ones.
//
// The stages, in the order things happen on disk:
//   intent made  the intent file fdbN.upd stands (the chain makes it, and
//                makes sure it is on the disk before anything is moved);
//   moved aside  each file renamed to its backup, a new file created in its
//                place with the old one's mode, owner and group; the old
//                base is read from the backups, the new one written;
//   written      the new base complete, every write handed to the files;
//                the old base closed;
//   checked      no other program wrote into a backup meanwhile (a node
//                that opened a file by its name just as it was moved aside);
//   syncing      the new files' syncs and their directories' flushes issued
//                to the disk, all at once, while the pass goes on;
//   on the disk  they are done and the files closed: the new base is whole
//                for good;
//   committed    the intent file deleted;
//   released     that deletion is on the disk too, and the backups are
//                deleted: nothing of the update is left.
// From "intent made" to "syncing" a failure, an abort or a kill leaves the
// backups to be put back (RollBack, or the next run: the intent file says
// so); from "on the disk" on the new files are complete and a leftover
// backup is merely stale.
#ifndef VOLKEN_FILEBASE_AREA_UPDATE_H_
#define VOLKEN_FILEBASE_AREA_UPDATE_H_

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "filebase/base_files.h"

namespace volken {

enum class UpdateStage {
  kIntentMade,
  kMovedAside,
  kWritten,
  kChecked,
  kSyncing,
  kOnDisk,
  kCommitted,
  kReleased,
  kRolledBack,  // the backups put back (or the attempt made)
};
// "intent made", "moved aside", ...
const char* UpdateStageName(UpdateStage stage);

// How a name is deleted: guarded while the run goes on (it waits for a
// lock, and an abort ends the run there); directly on the way out of a
// failure, where a wait or a second abort would leave the rest undone.
using Remover = int (*)(RunContext& ctx, const std::string& name);
int RemoveNow(RunContext& ctx, const std::string& name);  // 0 or -1, never waits

// Moments of the intent files' directory: every flush of it (one of its
// own, or a round's, which flushes the header directory too) has a number,
// and a change made before a flush numbered above it is on the disk once
// that flush is done.
using FlushMark = uint64_t;

class AreaUpdate {
 public:
  // Intent made: area n's intent file stands; `mark` is the last flush
  // begun before it was made.
  AreaUpdate(RunContext& ctx, uint16_t area, AreaFileNames names, FlushMark mark);
  // Undoes what the stage leaves behind: the intent file alone goes (intent
  // made); the backups go back (moved aside to syncing); nothing else. It
  // never throws.
  ~AreaUpdate();
  AreaUpdate(const AreaUpdate&) = delete;
  AreaUpdate& operator=(const AreaUpdate&) = delete;

  UpdateStage stage() const { return stage_; }
  uint16_t area() const { return area_; }
  const AreaFileNames& names() const { return names_; }
  // The last flush begun before the intent file was made (intent made) or
  // deleted (committed).
  FlushMark intent_mark() const { return intent_mark_; }
  // Syncing: the flush its round counts as.
  FlushMark round_mark() const { return round_mark_; }

  // Intent made -> moved aside: for the index, header and description files,
  // the old backup name deleted, the file renamed to it (and watched for
  // writes by other programs), the new file created; the old base opened on
  // the backups. A file missing (or that cannot be opened or created) puts
  // back what was moved and ends the run with "Error in opening RA area :
  // %d"; a missing file is named as such ("Cannot open"), not its backup.
  void MoveAside();

  // Moved aside: what the pass reads and writes.
  OldBase& old_base() { return old_; }
  NewBase& new_base() { return new_; }
  // A write of the new base that failed ends the update: the backups go
  // back, then the run ends with that file's write error.
  void EnsureWritten(BaseWrite write) {
    if (write) Fail(*write);
  }
  [[noreturn]] void Fail(BaseFile k);
  // The same with another message (a read error of the old base).
  [[noreturn]] void Fail(const std::string& message);

  // Moved aside -> written: the new files flushed (a failure is the write
  // error), the old base closed.
  void FinishWriting();
  // Written -> checked. False when another program wrote into a backup
  // while the pass read it: the update is put back then, quietly (rolled
  // back), and must be made again so that the write is not lost. Before it
  // answers it waits until no other program has a backup open.
  bool CheckBackups();
  // Checked -> syncing; the round counts as the flush `round`.
  void StartSync(FlushMark round);
  // Syncing -> on the disk: waits for the syncs and closes the new files. A
  // failure puts the backups back and ends the run with the failed file's
  // write error.
  void FinishSync();
  // On the disk -> committed: the intent file deleted with `remove`; `mark`
  // is the last flush begun before.
  void Commit(Remover remove, FlushMark mark);
  // Committed -> released: the backups deleted with `remove`, the header
  // backup first.
  void Release(Remover remove);

  // Any stage from moved aside to syncing -> rolled back:
  // the streams closed; for the description, header and index files "Error :
  // Renaming %s in %s" (backup, file), the new file deleted and the backup
  // renamed to the file's name; then the intent file goes and "Area %d : its
  // file base is back as it was before the run" is shown. Files this run did
  // not move aside are left alone (a new file it created where none was is
  // deleted). It runs even when an abort is pending; only a lock wait inside
  // it can be aborted, and the intent file then stays for the next run.
  // `quiet` leaves out the messages (an update made again, not a failure).
  void RollBack(bool quiet = false);

 private:
  void CloseFiles();

  RunContext& ctx_;
  uint16_t area_;
  AreaFileNames names_;
  UpdateStage stage_ = UpdateStage::kIntentMade;
  FlushMark intent_mark_;
  FlushMark round_mark_ = 0;
  OldBase old_;
  NewBase new_;
  // Per BaseFile: renamed to its backup by this run; a new file created in
  // its place; the watch on writes to the backup (Platform::WatchWrites).
  std::array<bool, kBaseFiles> moved_{};
  std::array<bool, kBaseFiles> created_{};
  std::array<int, kBaseFiles> watches_{-1, -1, -1};
  int sync_ = 0;  // the ticket of StartSync, until FinishSync
};

// The updates of a run, one area after another, as a queue of transactions
// in area order, each committed in the background while the pass goes on.
// When area n's update begins (Begin):
//   - the update in the background (syncing) ends: on the disk;
//   - updates on the disk whose intent file's deletion is on the disk too
//     are released;
//   - the intent file of the next area the run updates is made ahead, so
//     that the flush or round that comes next makes it last and that area's
//     update waits for no flush of its own;
//   - area n's intent file goes to the disk unless a flush did that already;
//   - the complete update before area n (checked) starts syncing.
// The last updates are committed at the end of the area loop (Finish).
// Leaving the area loop any other way, the destructor commits what it holds
// as far as it can without waiting (an update whose sync fails is put back
// instead).
class UpdateChain {
 public:
  // `areas`: the areas the run will update, in order (the intent file is
  // made ahead only for the next of them).
  explicit UpdateChain(RunContext& ctx, std::vector<uint16_t> areas = {});
  ~UpdateChain();
  UpdateChain(const UpdateChain&) = delete;
  UpdateChain& operator=(const UpdateChain&) = delete;

  // Area n's update, its intent file on the disk (made ahead, or made now:
  // one that cannot be made ends the run with "Error in opening RA area :
  // %d"), in the stage "intent made"; the chain moved along as above.
  std::unique_ptr<AreaUpdate> Begin(uint16_t n);
  // Takes a checked update: it starts syncing when the next area begins.
  void Hold(std::unique_ptr<AreaUpdate> update);
  // Everything committed, every backup of the run's updates deleted, the
  // intent file made ahead (if any) deleted.
  void Finish();

  // The transactions held, in area order (the one made ahead last).
  const std::deque<std::unique_ptr<AreaUpdate>>& queue() const { return queue_; }

 private:
  // The first transaction in `stage`, or nullptr.
  AreaUpdate* Find(UpdateStage stage) const;
  // The transaction whose intent file was made ahead (last in the queue),
  // or nullptr; whether it is area n's.
  AreaUpdate* Ahead() const;
  bool MadeAhead(uint16_t n) const;
  // Intent made for area n, or nullptr when it cannot be (`must`: the run
  // ends then).
  std::unique_ptr<AreaUpdate> MakeIntent(uint16_t n, bool must);
  void MakeAhead(uint16_t after);
  void DropAhead();
  // Flushes the intent files' directory (the one of `name`): 0 or the error.
  int FlushIntents(const std::string& name);
  // The syncing update ends (on the disk), the updates its round made last
  // are released, and it is committed.
  void FinishRound(AreaUpdate& u);
  // Releases every committed update whose intent file's deletion is on the
  // disk.
  void ReleaseLasting();
  // Drops the updates that are done (released or rolled back).
  void Forget();
  // Lets every queued update go through to released (or rolled back).
  void Drain();

  RunContext& ctx_;
  std::vector<uint16_t> areas_;
  std::deque<std::unique_ptr<AreaUpdate>> queue_;
  // The last flush of the intent files' directory begun, and the last one
  // done (a round counts when it ends).
  FlushMark flushes_begun_ = 0;
  FlushMark flushed_ = 0;
  Remover remove_;
};

}  // namespace volken

#endif  // VOLKEN_FILEBASE_AREA_UPDATE_H_
