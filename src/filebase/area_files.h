// The life of an area's three file base files during a run: settling what
// an interrupted run left behind, opening them (under /U through the
// area's update: area_update.h), writing the header text placeholders, and
// finishing the area.
#ifndef VOLKEN_FILEBASE_AREA_FILES_H_
#define VOLKEN_FILEBASE_AREA_FILES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/area.h"
#include "core/context.h"
#include "filebase/area_update.h"
#include "filebase/base_files.h"
#include "stats/area_stats.h"

namespace volken {

// Settles the leftovers of an interrupted run for area n:
//   - the intent file exists: every backup that exists is renamed over its
//     file, then the intent file goes ("Interrupted update of area %d :
//     backups put back"); without any backup it only goes;
//   - none: a backup whose file is missing is renamed back ("Restoring %s
//     from %s"); any other backup is stale (its update had finished) and is
//     deleted.
// A leftover that cannot be settled ends the run with "Error in opening RA
// area : %d", nothing else touched.
void SettleLeftovers(RunContext& ctx, const AreaFileNames& names, uint16_t n);
// SettleLeftovers for areas 1 to `areas` (every record of the area
// configuration, in use or not), at the start of a run whatever its
// switches and range: no leftover outlives the run after the one that left
// it, and no area is updated over what an interrupted run left.
void SettleAllLeftovers(RunContext& ctx, uint16_t areas);

// The open file base of the area (AreaFiles): the old base the pass reads
// and, under /U, the update that writes the new one. Without /U the old
// base is the files themselves (read only, or "rb+" when the header text
// records are refreshed in place); under /U it is the update's, opened on
// the backups.
class AreaFiles {
 public:
  AreaFiles() = default;
  // Area n's files as a caller opened them for reading (OldBase::Adopt):
  // for a pass without /U.
  AreaFiles(uint16_t area, OldBase old) : area_(area), old_(std::move(old)) {}
  AreaFiles(const AreaFiles&) = delete;
  AreaFiles& operator=(const AreaFiles&) = delete;

  uint16_t area() const { return area_; }
  OldBase& old() { return update_ ? update_->old_base() : old_; }
  // Under /U until FinishAreaFiles hands it on; else nullptr.
  AreaUpdate* update() { return update_.get(); }
  // A failure of the area: under /U the backups go back first; then the run
  // ends with `message` as its fatal error.
  [[noreturn]] void Fail(const std::string& message);

 private:
  friend void OpenAreaFiles(RunContext& ctx, const Area& area, AreaFiles& files,
                            UpdateChain& chain);
  friend bool FinishAreaFiles(RunContext& ctx, const Area& area, AreaFiles& files,
                              const AreaStats& stats, UpdateChain& chain);

  uint16_t area_ = 0;
  OldBase old_;                         // without /U
  std::unique_ptr<AreaUpdate> update_;  // under /U
};

// OpenAreaFiles: opens area n's files into `files`; its leftovers are
// settled already (SettleAllLeftovers). Under area.jobs.update the update
// begins (UpdateChain::Begin) and moves the files aside; with header text
// too (RAHEADER set) the placeholders are written. A file that cannot be
// opened ends the run with "Error in opening RA area : %d" (under /U after
// the backups are back).
void OpenAreaFiles(RunContext& ctx, const Area& area, AreaFiles& files, UpdateChain& chain);

// The last step of an area (FinishAreaFiles): the header text records
// (UpdateRaHeader, with the area's statistics), then under /U the update's
// new base is written and checked and goes to the chain, which commits it;
// the old base is closed.
// False when the update had to be put back because another program wrote
// into a backup meanwhile (AreaUpdate::CheckBackups): the area must be
// updated again.
bool FinishAreaFiles(RunContext& ctx, const Area& area, AreaFiles& files, const AreaStats& stats,
                     UpdateChain& chain);

}  // namespace volken

#endif  // VOLKEN_FILEBASE_AREA_FILES_H_
