#include "filebase/area_files.h"

#include "core/guarded.h"
#include "core/messages.h"
#include "filebase/ra_header.h"
#include "text/blank_trim.h"

namespace volken {

namespace {

// The order the files are opened in without /U: index first.
constexpr BaseFile kOpenOrder[] = {kIndexFile, kDescriptionFile, kHeaderFile};

// Without /U: the files themselves, for reading only unless the header
// text records are refreshed in place (a base on a read-only mount, or owned
// by the BBS user, can still be exported and listed).
void OpenForReading(RunContext& ctx, OldBase& old, const AreaFileNames& nm, uint16_t n,
                    bool write_header_text) {
  const char* mode = write_header_text ? "rb+" : "rb";
  for (BaseFile k : kOpenOrder) {
    if (!old.Open(ctx, k, nm.file[k], mode)) {
      old.Close();
      OpenFailed(ctx, n);
    }
  }
}

// The header text placeholders at the start of the new header and index
// files, one per line of the RAHEADER file; the header update fills them in.
void WriteHeaderPlaceholders(RunContext& ctx, AreaUpdate& update) {
  const std::string& name = ctx.settings.ra_header;
  std::unique_ptr<Stream> in = OpenOrExplain(ctx, name, "rb", ShareMode::kDenyNone);
  if (!in) update.Fail(Format("Enable to read RA headerfile %s", name.c_str()));
  std::string line;
  while (in->GetLine(&line, 255)) {
    CheckLineEnds(ctx, name, line);
    CleanCfgLine(line);
    FileHdrRecord h;
    MarkHeaderText(h, line.size());
    h.set_desc_offset(0);
    FileIdxRecord x;
    x.set_desc_offset(0);
    update.EnsureWritten(update.new_base().Reserve(ctx, h, x));
  }
}

}  // namespace

void AreaFiles::Fail(const std::string& message) {
  if (update_) update_->Fail(message);
  FatalText(message);
}

void SettleLeftovers(RunContext& ctx, const AreaFileNames& nm, uint16_t n) {
  Platform& p = ctx.platform;
  if (p.Exists(nm.intent)) {
    bool any_backup = false;
    for (const std::string& b : nm.backup) any_backup = any_backup || p.Exists(b);
    if (!any_backup) {
      // Nothing was moved aside yet (or the intent file was made ahead):
      // no update was interrupted.
      if (GuardedUnlink(ctx, nm.intent) != 0 && p.Exists(nm.intent)) OpenFailed(ctx, n);
      p.SyncDir(nm.intent);
      return;
    }
    // The update never finished: whatever stands under the file names now
    // may be partial, the backups are whole.
    for (BaseFile k : kRestoreOrder) {
      if (p.Exists(nm.backup[k]) && GuardedRename(ctx, nm.backup[k], nm.file[k]) != 0)
        OpenFailed(ctx, n);
    }
    SyncDirs(ctx, nm);
    if (GuardedUnlink(ctx, nm.intent) != 0 && p.Exists(nm.intent)) OpenFailed(ctx, n);
    p.SyncDir(nm.intent);
    ShowMessage(ctx, "Interrupted update of area %d : backups put back", n);
    return;
  }
  bool changed = false;
  for (BaseFile k : kRestoreOrder) {
    if (!p.Exists(nm.backup[k])) continue;
    if (!p.Exists(nm.file[k])) {
      if (GuardedRename(ctx, nm.backup[k], nm.file[k]) != 0) OpenFailed(ctx, n);
      ShowMessage(ctx, "Restoring %s from %s", nm.file[k].c_str(), nm.backup[k].c_str());
    } else {
      // Its update finished; it must be gone before an intent file is made,
      // or an interruption would bring back this old copy. Nothing else
      // needs it: it goes whatever the run does.
      if (GuardedUnlink(ctx, nm.backup[k]) != 0 && p.Exists(nm.backup[k])) OpenFailed(ctx, n);
    }
    changed = true;
  }
  if (changed) SyncDirs(ctx, nm);
}

void SettleAllLeftovers(RunContext& ctx, uint16_t areas) {
  for (uint32_t n = 1; n <= areas; ++n) {
    const auto area = static_cast<uint16_t>(n);
    SettleLeftovers(ctx, AreaFileNamesFor(ctx.settings.ra_base_path, area), area);
  }
}

void OpenAreaFiles(RunContext& ctx, const Area& area, AreaFiles& f, UpdateChain& chain) {
  f.area_ = area.number;
  const bool header_text = !ctx.settings.ra_header.empty() && area.jobs.header_text;
  if (!area.jobs.update) {
    const AreaFileNames names = AreaFileNamesFor(ctx.settings.ra_base_path, area.number);
    OpenForReading(ctx, f.old_, names, area.number, header_text);
    return;
  }
  f.update_ = chain.Begin(area.number);
  f.update_->MoveAside();
  if (header_text) WriteHeaderPlaceholders(ctx, *f.update_);
}

bool FinishAreaFiles(RunContext& ctx, const Area& area, AreaFiles& f, const AreaStats& stats,
                     UpdateChain& chain) {
  UpdateRaHeader(ctx, area, f, stats);
  if (!f.update_) {
    // Without /U the header update's in-place writes are not checked.
    f.old_.Close();
    return true;
  }
  f.update_->FinishWriting();
  if (!f.update_->CheckBackups()) {
    f.update_.reset();
    return false;
  }
  chain.Hold(std::move(f.update_));
  return true;
}

}  // namespace volken
