// The life of an area's three file base files during a run: opening them
// (under /U moving them aside as backups and creating new ones, with the
// header text placeholders), settling what an interrupted run left behind,
// putting the backups back when an update fails, and finishing the area.
//
// Safety of an update (/U), in the order things happen on disk:
//   1. leftovers of an interrupted run are settled (SettleLeftovers);
//   2. the intent marker fdbN.upd is created and its directory flushed;
//   3. each file is renamed to its backup and a new file is created with the
//      old file's mode, owner and group;
//   4. the file pass writes the new files;
//   5. the new files are flushed and synced, closed, their directories
//      flushed; only then the marker is deleted (and its directory flushed);
//   6. the backups are deleted.
// A failure, an abort or a kill between 2 and 5 leaves the marker, so the
// backups go back (now, or when the next run settles the area); after 5 the
// new files are complete and a leftover backup is merely stale.
#ifndef VOLKEN_FILEBASE_AREA_FILES_H_
#define VOLKEN_FILEBASE_AREA_FILES_H_

#include <cstdint>
#include <string>

#include "filebase/filebase_state.h"
#include "run/context.h"
#include "run/guarded.h"

namespace volken {

// OpenAreaFiles, FinishAreaFiles: see run/passes.h.

// Settles the leftovers of an interrupted run for area n before its files
// are opened:
//   - the marker exists: every backup that exists is renamed over its file,
//     then the marker goes ("Interrupted update of area %d : backups put
//     back");
//   - no marker: a backup whose file is missing is renamed back ("Restoring
//     %s from %s"); under /U any other backup is stale and is deleted.
// A leftover that cannot be settled ends the run with "Error in opening RA
// area : %d", nothing else touched.
void SettleLeftovers(RunContext& ctx, uint16_t n);

// Closes the area's streams and puts the backups back: for the description,
// header and index files, "Error : Renaming %s in %s" (backup, file), the new
// file deleted, the backup renamed to the file's name; then the marker is
// deleted. Files this run did not move aside are left alone (a new file it
// created where none was is deleted). Does nothing when no update of area n
// is under way. Runs even when an abort is pending; only a lock wait inside it
// can be aborted, and the marker then stays for the next run.
void RestoreAreaFiles(RunContext& ctx, uint16_t n);

// For the way out of a run that ends while an area's update is under way
// (the marker stands): puts the backups back. Never throws; an abort during
// it leaves the marker for the next run. Call it from every place that sees
// a RunExit (or another exception) leave the area's passes.
void AbandonAreaFiles(RunContext& ctx) noexcept;

// Runs `body`; if a RunExit leaves it while an update is under way, the
// backups go back before the exit goes on.
template <class Body>
void WithBackupsGuarded(RunContext& ctx, Body&& body) {
  try {
    body();
  } catch (const RunExit&) {
    AbandonAreaFiles(ctx);
    throw;
  }
}

// Shows `message` (a write failure of the update), puts the backups back and
// ends the run with exit code 1.
[[noreturn]] void FailUpdate(RunContext& ctx, uint16_t n, const std::string& message);

// The write error message of each new stream.
extern const char* const kUpdateErrorText[kBaseFiles];

}  // namespace volken

#endif  // VOLKEN_FILEBASE_AREA_FILES_H_
