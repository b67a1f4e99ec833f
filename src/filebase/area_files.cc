#include "filebase/area_files.h"

#include <cerrno>

#include "core/guarded.h"
#include "core/messages.h"
#include "filebase/ra_header.h"
#include "text/blank_trim.h"

namespace volken {

const char* const kUpdateErrorText[kBaseFiles] = {
    "Error in updating index file",
    "Error in updating header file",
    "Error in updating description file",
};

namespace {

// The streams of the file base read and write large files front to back;
// larger buffers mean fewer transfers (and lock tests) for the same bytes.
constexpr size_t kBaseBuffer = 256 * 1024;
// The lock a new file is built under: every byte a record can lie in.
constexpr int64_t kWholeFile = 0x7FFFFFFF;
// A new file of the base is synced in the background every so many bytes.
constexpr int64_t kBaseSyncEvery = 4 << 20;

// The orders the files are handled in: backups are made index first; they
// are put back description first; they are deleted header first.
constexpr BaseFile kBackupOrder[] = {kIndexFile, kHeaderFile, kTextFile};
constexpr BaseFile kRestoreOrder[] = {kTextFile, kHeaderFile, kIndexFile};
constexpr BaseFile kDeleteOrder[] = {kHeaderFile, kTextFile, kIndexFile};

[[noreturn]] void OpenFailed(RunContext& ctx, uint16_t n) {
  Fatal(ctx, "Error in opening RA area : %d", n);
}

// Unlink and rename for putting backups back. The run may be on its way out
// of an abort, which every guarded operation would repeat at once: so the
// first attempt is made directly, and only a lock falls back to the guarded
// wait (which an abort then ends).
int UndoUnlink(RunContext& ctx, const std::string& name) {
  int e = ctx.platform.Unlink(name);
  if (e == EACCES) return GuardedUnlink(ctx, name);
  return e == 0 ? 0 : -1;
}

int UndoRename(RunContext& ctx, const std::string& from, const std::string& to) {
  int e = ctx.platform.Rename(from, to);
  if (e == EACCES) return GuardedRename(ctx, from, to);
  return e == 0 ? 0 : -1;
}

// Flushes the directories of the three files; the first error, or 0.
int SyncDirs(RunContext& ctx, const AreaFileNames& names) {
  int first = 0;
  for (const std::string& f : names.file) {
    int e = ctx.platform.SyncDir(f);
    if (first == 0) first = e;
  }
  return first;
}

// The name under which the file `name` exists on disk: its directory as
// written, its last component as the disk spells it (a DOS name matches
// case-blind, and the new file should look like the one it replaces).
std::string OnDiskName(RunContext& ctx, const std::string& name) {
  std::string host;
  if (!ctx.platform.Exists(name) || ctx.platform.HostPath(name, &host) != 0) return name;
  size_t dos_slash = name.find_last_of('\\');
  size_t host_slash = host.find_last_of('/');
  if (dos_slash == std::string::npos) return name;
  std::string last = host_slash == std::string::npos ? host : host.substr(host_slash + 1);
  return name.substr(0, dos_slash + 1) + last;
}

// Without /U: the files themselves, for reading only unless the header
// text records are refreshed in place (a base on a read-only mount, or owned
// by the BBS user, can still be exported and listed).
void OpenForReading(RunContext& ctx, AreaFiles& f, bool write_header_text) {
  const AreaFileNames& nm = f.names;
  const char* mode = write_header_text ? "rb+" : "rb";
  f.old_idx = OpenOrExplain(ctx, nm.file[kIndexFile], mode, ShareMode::kDenyNone, kBaseBuffer);
  if (f.old_idx)
    f.old_txt = OpenOrExplain(ctx, nm.file[kTextFile], mode, ShareMode::kDenyNone, kBaseBuffer);
  if (f.old_txt)
    f.old_hdr = OpenOrExplain(ctx, nm.file[kHeaderFile], mode, ShareMode::kDenyNone, kBaseBuffer);
  if (!f.old_idx || !f.old_txt || !f.old_hdr) {
    f.CloseAll();
    OpenFailed(ctx, f.area);
  }
}

// The intent file, on disk before anything else of the update happens:
// created here unless it was made ahead, made lasting by the chain.
void CreateUpdatePending(RunContext& ctx, const AreaFileNames& nm, uint16_t n, UpdateChain& chain,
                         bool made_ahead) {
  if (!made_ahead) {
    std::unique_ptr<Stream> m = OpenOrExplain(ctx, nm.update_pending, "wb", ShareMode::kDenyNone);
    if (!m) OpenFailed(ctx, n);
    int e = m->Close();
    m.reset();
    if (e != 0) {
      ctx.platform.Unlink(nm.update_pending);
      OpenFailed(ctx, n);
    }
  }
  chain.Advance(nm, n, made_ahead);
}

// Under /U: the intent file, the backups, the new files. From the intent
// file on, the AreaUpdate puts everything back on the way out.
void OpenForUpdate(RunContext& ctx, AreaFiles& f, UpdateChain& chain, bool made_ahead) {
  Platform& p = ctx.platform;
  AreaFileNames& nm = f.names;
  CreateUpdatePending(ctx, nm, f.area, chain, made_ahead);
  f.update = std::make_unique<AreaUpdate>(ctx, f);
  AreaUpdate& u = *f.update;

  std::array<bool, kBaseFiles> stuck{};
  for (BaseFile k : kBackupOrder) {
    nm.file[k] = OnDiskName(ctx, nm.file[k]);
    GuardedUnlink(ctx, nm.backup[k]);
    if (GuardedRename(ctx, nm.file[k], nm.backup[k]) == 0) {
      u.moved[k] = true;
      // A node that opened the file by its name just before the rename
      // writes into the backup: that must not be lost (AreaUpdate::Complete).
      u.watches[k] = p.WatchWrites(nm.backup[k]);
    } else if (p.Exists(nm.file[k])) {
      // It could not be moved aside: creating the new file would empty it.
      stuck[k] = true;
    }
  }
  std::unique_ptr<Stream>* olds[kBaseFiles] = {&f.old_idx, &f.old_hdr, &f.old_txt};
  std::unique_ptr<Stream>* news[kBaseFiles] = {&f.new_idx, &f.new_hdr, &f.new_txt};
  bool failed = false;
  for (BaseFile k : kBackupOrder) {
    const bool text = k == kTextFile;
    *olds[k] =
        OpenOrExplain(ctx, nm.backup[k], text ? "rb" : "rb+", ShareMode::kDenyNone, kBaseBuffer);
    if (!stuck[k]) {
      // Exactly under the vacated name: a case-variant twin of the file
      // (FDB1.HDR beside fdb1.hdr) is another file and is left alone.
      *news[k] =
          OpenOrExplain(ctx, nm.file[k], text ? "wbx" : "wb+x", ShareMode::kDenyNone, kBaseBuffer);
      if (*news[k]) {
        u.created[k] = true;
        // A node that opens the file by its name while it is being built
        // finds every record locked and waits: a download it registers
        // lands in the finished file, never under the update's writes.
        GuardedLockRegion(ctx, **news[k], 0, kWholeFile);
        // The new file is synced after the area: let the disk work on it
        // while the pass goes on, and make a large one lasting piece by
        // piece.
        (*news[k])->set_eager_writeback(true);
        (*news[k])->set_background_sync(kBaseSyncEvery);
        // BBS nodes running as another user must still be able to use it.
        if (u.moved[k]) p.CopyOwnership((*news[k])->id(), nm.backup[k]);
      }
    }
    if (!*olds[k] || !*news[k]) failed = true;
  }
  if (failed) {
    u.RollBack();
    OpenFailed(ctx, f.area);
  }
}

// The header text placeholders at the start of the new header and index
// files, one per line of the RAHEADER file; the header update fills them in.
void WriteHeaderPlaceholders(RunContext& ctx, AreaFiles& f) {
  const std::string& name = ctx.settings.ra_header;
  std::unique_ptr<Stream> in = OpenOrExplain(ctx, name, "rb", ShareMode::kDenyNone);
  if (!in) {
    f.update->RollBack();
    Fatal(ctx, "Enable to read RA headerfile %s", name.c_str());
  }
  f.header_lines = 0;
  std::string line;
  while (in->GetLine(&line, 255)) {
    CheckLineEnds(ctx, name, line);
    CleanCfgLine(line);
    ++f.header_lines;
    FileHdrRecord h;
    h.b[71] = kHeaderTextAttr;
    PutPascal(&h.b[72], 16, Format("TIVEK%d", static_cast<int>(line.size())));
    h.set_desc_offset(0);
    FileIdxRecord x;
    x.set_desc_offset(0);
    if (GuardedWrite(ctx, h.b.data(), FileHdrRecord::kSize, 1, *f.new_hdr) != 1)
      f.FailUpdate(kUpdateErrorText[kHeaderFile]);
    if (GuardedWrite(ctx, x.b.data(), FileIdxRecord::kSize, 1, *f.new_idx) != 1)
      f.FailUpdate(kUpdateErrorText[kIndexFile]);
  }
}

}  // namespace

AreaFileNames AreaFileNamesFor(const std::string& base_path, uint16_t n) {
  const char* p = base_path.c_str();
  AreaFileNames nm;
  nm.file[kHeaderFile] = Format("%s\\hdr\\fdb%d.hdr", p, n);
  nm.backup[kHeaderFile] = Format("%s\\hdr\\fdb%d.bak", p, n);
  nm.file[kIndexFile] = Format("%s\\idx\\fdb%d.idx", p, n);
  nm.backup[kIndexFile] = Format("%s\\idx\\fdb%d.bak", p, n);
  nm.file[kTextFile] = Format("%s\\txt\\fdb%d.txt", p, n);
  nm.backup[kTextFile] = Format("%s\\txt\\fdb%d.bak", p, n);
  nm.update_pending = Format("%s\\hdr\\fdb%d.upd", p, n);
  return nm;
}

AreaFiles::AreaFiles() = default;

AreaFiles::~AreaFiles() {
  // The update goes first, while the streams it closes still exist.
  update.reset();
}

void AreaFiles::CloseAll() {
  old_hdr.reset();
  new_hdr.reset();
  old_idx.reset();
  new_idx.reset();
  old_txt.reset();
  new_txt.reset();
}

void AreaFiles::FailUpdate(const std::string& message) {
  if (update) update->RollBack();
  FatalText(message);
}

AreaUpdate::~AreaUpdate() {
  if (ended_) return;
  try {
    RollBack();
  } catch (...) {
    // An abort of a lock wait inside: the intent file stays for the next run.
  }
}

void AreaUpdate::CloseStreams() {
  if (files_ != nullptr) files_->CloseAll();
  if (sync_ != 0) {
    // The disk may still be working on the files: not closed before that.
    size_t failed = 0;
    ctx_.platform.FinishSync(sync_, &failed);
    sync_ = 0;
  }
  for (auto& f : new_files_) f.reset();
}

void AreaUpdate::RollBack(bool quiet) {
  CloseStreams();
  if (ended_) return;
  ended_ = true;
  const AreaFileNames& nm = names_;
  bool all_back = true;
  for (BaseFile k : kRestoreOrder) {
    ctx_.platform.WrittenSince(watches[k]);  // the watch ends
    watches[k] = -1;
    if (!quiet)
      ShowMessage(ctx_, "Error : Renaming %s in %s", nm.backup[k].c_str(), nm.file[k].c_str());
    if (moved[k]) {
      UndoUnlink(ctx_, nm.file[k]);
      if (UndoRename(ctx_, nm.backup[k], nm.file[k]) == 0) {
        moved[k] = false;
      } else {
        all_back = false;
      }
    } else if (created[k]) {
      UndoUnlink(ctx_, nm.file[k]);  // there was no file before
    }
    created[k] = false;
  }
  SyncDirs(ctx_, nm);
  if (all_back) {
    UndoUnlink(ctx_, nm.update_pending);
    ctx_.platform.SyncDir(nm.update_pending);
  }
}

void AreaUpdate::Fail(BaseFile k) {
  RollBack();
  FatalText(kUpdateErrorText[k]);
}

bool AreaUpdate::Complete() {
  AreaFiles& f = *files_;
  std::unique_ptr<Stream>* news[kBaseFiles] = {&f.new_idx, &f.new_hdr, &f.new_txt};
  for (BaseFile k : kRestoreOrder) {
    if (GuardedFlush(ctx_, **news[k]) != 0) Fail(k);
  }
  for (BaseFile k : kRestoreOrder) new_files_[k] = std::move(*news[k]);
  f.CloseAll();
  files_ = nullptr;
  // A program that holds a backup open may still write into it; once none
  // does, no one can (the backups are opened by no name a node uses).
  bool written = false;
  for (BaseFile k : kBackupOrder) {
    if (!moved[k]) continue;
    GuardedWaitUnheld(ctx_, names_.backup[k]);
    written = ctx_.platform.WrittenSince(watches[k]) || written;
    watches[k] = -1;
  }
  if (!written) return true;
  RollBack(/*quiet=*/true);
  return false;
}

void AreaUpdate::StartSync() {
  std::vector<FileId> ids;
  std::vector<std::string> dirs;
  for (BaseFile k : kRestoreOrder) {
    if (new_files_[k]->FinishBackgroundSync() != 0) Fail(k);
    ids.push_back(new_files_[k]->id());
    dirs.push_back(names_.file[k]);
  }
  sync_ = ctx_.platform.StartSync(std::move(ids), std::move(dirs));
}

void AreaUpdate::FinishSync() {
  size_t failed = 0;
  const int e = ctx_.platform.FinishSync(sync_, &failed);
  sync_ = 0;
  if (e != 0) Fail(kRestoreOrder[failed % kBaseFiles]);
  for (BaseFile k : kRestoreOrder) {
    if (new_files_[k]->Close() != 0) Fail(k);
    new_files_[k].reset();
  }
}

UpdateChain::~UpdateChain() {
  try {
    if (syncing_ || pending_ || !stale_.empty() || !stale_in_sync_.empty() || ahead_area_ != 0)
      Settle(/*guarded=*/false);
  } catch (...) {
    // A sync that failed put its update back; the rest is the next run's.
  }
}

void UpdateChain::DeleteBackups(const AreaFileNames& names, bool guarded) {
  for (BaseFile k : kDeleteOrder) {
    if (guarded) {
      GuardedUnlink(ctx_, names.backup[k]);
    } else {
      ctx_.platform.Unlink(names.backup[k]);
    }
  }
}

void UpdateChain::DeleteStale(std::vector<AreaFileNames>& stale, bool guarded) {
  for (const AreaFileNames& names : stale) DeleteBackups(names, guarded);
  stale.clear();
}

void UpdateChain::DropAhead() {
  if (ahead_area_ == 0) return;
  ctx_.platform.Unlink(ahead_.update_pending);
  ahead_area_ = 0;
  ahead_lasting_ = ahead_in_sync_ = false;
}

bool UpdateChain::TakeAhead(uint16_t n, bool update) {
  if (ahead_area_ != n || n == 0) return false;
  if (update) return true;
  DropAhead();
  return false;
}

void UpdateChain::CommitSyncing(bool guarded) {
  try {
    syncing_->FinishSync();
  } catch (...) {
    syncing_.reset();  // put back by the failure
    throw;
  }
  // What the sync's flushes made last.
  if (ahead_in_sync_) {
    ahead_in_sync_ = false;
    ahead_lasting_ = true;
  }
  DeleteStale(stale_in_sync_, guarded);
  const AreaFileNames& names = syncing_->names();
  if (guarded) {
    GuardedUnlink(ctx_, names.update_pending);
  } else {
    ctx_.platform.Unlink(names.update_pending);
  }
  syncing_->Release();
  stale_.push_back(names);
  syncing_.reset();
}

void UpdateChain::StartPending() {
  if (!pending_) return;
  stale_in_sync_.insert(stale_in_sync_.end(), stale_.begin(), stale_.end());
  stale_.clear();
  if (ahead_area_ != 0 && !ahead_lasting_) ahead_in_sync_ = true;
  try {
    pending_->StartSync();
  } catch (...) {
    pending_.reset();  // put back by the failure
    throw;
  }
  syncing_ = std::move(pending_);
}

void UpdateChain::Advance(const AreaFileNames& next, uint16_t n, bool made_ahead) {
  if (syncing_) {
    try {
      CommitSyncing(/*guarded=*/true);
    } catch (...) {
      ctx_.platform.Unlink(next.update_pending);
      throw;
    }
  }
  bool lasting = false;
  if (made_ahead && ahead_area_ == n) {
    lasting = ahead_lasting_;
    ahead_area_ = 0;  // the update's own now
    ahead_lasting_ = ahead_in_sync_ = false;
  }
  // The next area's intent file, before the flush or sync that makes it
  // last. Not where an interrupted run left something: that is settled
  // when its area opens.
  const uint16_t following = static_cast<uint16_t>(n + 1);
  if (ahead_area_ != following) {
    DropAhead();
    if (following != 0 && following <= last_area_) {
      const AreaFileNames names = AreaFileNamesFor(ctx_.settings.ra_base_path, following);
      Platform& p = ctx_.platform;
      bool clean = !p.Exists(names.update_pending);
      for (const std::string& b : names.backup) clean = clean && !p.Exists(b);
      int e = 0;
      std::unique_ptr<Stream> m =
          clean ? Stream::Open(p, names.update_pending, "wb", ShareMode::kDenyNone, &e) : nullptr;
      if (m && m->Close() == 0) {
        ahead_area_ = following;
        ahead_ = names;
      } else if (m) {
        p.Unlink(names.update_pending);
      }
    }
  }
  // Without the intent file on disk the update would not be safe to start.
  // The intent files deleted before this flush are gone for good with it.
  if (!lasting) {
    if (ctx_.platform.SyncDir(next.update_pending) != 0) {
      ctx_.platform.Unlink(next.update_pending);
      Fatal(ctx_, "Error in opening RA area : %d", n);
    }
    DeleteStale(stale_, /*guarded=*/true);
    if (ahead_area_ != 0) ahead_lasting_ = true;
  }
  StartPending();
}

void UpdateChain::Hold(std::unique_ptr<AreaUpdate> update) { pending_ = std::move(update); }

void UpdateChain::Settle(bool guarded) {
  // The last update's sync queued behind the one in the background.
  std::unique_ptr<AreaUpdate> last = std::move(pending_);
  if (last) last->StartSync();
  if (syncing_) CommitSyncing(guarded);
  if (last) {
    syncing_ = std::move(last);
    CommitSyncing(guarded);
  }
  const bool dropped = ahead_area_ != 0;
  const AreaFileNames any = dropped ? ahead_ : AreaFileNames{};
  DropAhead();
  stale_.insert(stale_.end(), stale_in_sync_.begin(), stale_in_sync_.end());
  stale_in_sync_.clear();
  if (stale_.empty() && !dropped) return;
  ctx_.platform.SyncDir(stale_.empty() ? any.update_pending : stale_.front().update_pending);
  DeleteStale(stale_, guarded);
}

void UpdateChain::Finish() { Settle(/*guarded=*/true); }

void SettleLeftovers(RunContext& ctx, const AreaFileNames& nm, uint16_t n, bool update) {
  Platform& p = ctx.platform;
  if (p.Exists(nm.update_pending)) {
    bool any_backup = false;
    for (const std::string& b : nm.backup) any_backup = any_backup || p.Exists(b);
    if (!any_backup) {
      // Nothing was moved aside yet (or the intent file was made ahead):
      // no update was interrupted.
      if (GuardedUnlink(ctx, nm.update_pending) != 0 && p.Exists(nm.update_pending))
        OpenFailed(ctx, n);
      p.SyncDir(nm.update_pending);
      return;
    }
    // The update never finished: whatever stands under the file names now
    // may be partial, the backups are whole.
    for (BaseFile k : kRestoreOrder) {
      if (p.Exists(nm.backup[k]) && GuardedRename(ctx, nm.backup[k], nm.file[k]) != 0)
        OpenFailed(ctx, n);
    }
    SyncDirs(ctx, nm);
    if (GuardedUnlink(ctx, nm.update_pending) != 0 && p.Exists(nm.update_pending))
      OpenFailed(ctx, n);
    p.SyncDir(nm.update_pending);
    ShowMessage(ctx, "Interrupted update of area %d : backups put back", n);
    return;
  }
  bool changed = false;
  for (BaseFile k : kRestoreOrder) {
    if (!p.Exists(nm.backup[k])) continue;
    if (!p.Exists(nm.file[k])) {
      if (GuardedRename(ctx, nm.backup[k], nm.file[k]) != 0) OpenFailed(ctx, n);
      ShowMessage(ctx, "Restoring %s from %s", nm.file[k].c_str(), nm.backup[k].c_str());
      changed = true;
    } else if (update) {
      // Its update finished; it must be gone before the intent file is
      // made, or an interruption would bring back this old copy.
      if (GuardedUnlink(ctx, nm.backup[k]) != 0 && p.Exists(nm.backup[k])) OpenFailed(ctx, n);
      changed = true;
    }
  }
  if (changed) SyncDirs(ctx, nm);
}

void OpenAreaFiles(RunContext& ctx, const Area& area, AreaFiles& f, UpdateChain& chain) {
  f.area = area.number;
  f.names = AreaFileNamesFor(ctx.settings.ra_base_path, area.number);
  f.header_lines = 0;
  const bool made_ahead = chain.TakeAhead(area.number, area.jobs.update);
  if (!made_ahead) SettleLeftovers(ctx, f.names, area.number, area.jobs.update);
  const bool header_text = !ctx.settings.ra_header.empty() && area.jobs.header_text;
  if (!area.jobs.update) {
    OpenForReading(ctx, f, header_text);
    return;
  }
  OpenForUpdate(ctx, f, chain, made_ahead);
  if (header_text) WriteHeaderPlaceholders(ctx, f);
}

bool FinishAreaFiles(RunContext& ctx, const Area& area, AreaFiles& f, const AreaStats& stats,
                     UpdateChain& chain) {
  UpdateRaHeader(ctx, area, f, stats);
  if (!f.update) {
    // Without /U the header update's in-place writes are not checked.
    f.CloseAll();
    return true;
  }
  if (!f.update->Complete()) {
    f.update.reset();
    return false;
  }
  chain.Hold(std::move(f.update));
  return true;
}

}  // namespace volken
