#include "filebase/area_update.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/guarded.h"
#include "core/messages.h"

namespace volken {

namespace {

// The orders the files are handled in: backups are made index first (they
// are put back in kRestoreOrder); they are deleted header first.
constexpr BaseFile kBackupOrder[] = {kIndexFile, kHeaderFile, kDescriptionFile};
constexpr BaseFile kDeleteOrder[] = {kHeaderFile, kDescriptionFile, kIndexFile};

constexpr const char* kStageNames[] = {"intent made", "moved aside", "written",
                                       "checked",     "syncing",     "on the disk",
                                       "committed",   "released",    "rolled back"};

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

}  // namespace

const char* UpdateStageName(UpdateStage stage) { return kStageNames[static_cast<int>(stage)]; }

int RemoveNow(RunContext& ctx, const std::string& name) {
  return ctx.platform.Unlink(name) == 0 ? 0 : -1;
}

AreaUpdate::AreaUpdate(RunContext& ctx, uint16_t area, AreaFileNames names, FlushMark mark)
    : ctx_(ctx), area_(area), names_(std::move(names)), intent_mark_(mark) {}

AreaUpdate::~AreaUpdate() {
  switch (stage_) {
    case UpdateStage::kIntentMade:
      // An intent file without backups is no interrupted update.
      ctx_.platform.Unlink(names_.intent);
      break;
    case UpdateStage::kMovedAside:
    case UpdateStage::kWritten:
    case UpdateStage::kChecked:
    case UpdateStage::kSyncing:
      try {
        RollBack();
      } catch (...) {
        // An abort of a lock wait inside: the intent file stays for the next run.
      }
      break;
    default:
      CloseFiles();
      break;
  }
}

void AreaUpdate::MoveAside() {
  Platform& p = ctx_.platform;
  // Each file as the disk spells it: the new file should look like the one
  // it replaces.
  std::array<std::string, kBaseFiles> on_disk;
  std::array<bool, kBaseFiles> missing{};
  for (BaseFile k : kBackupOrder) {
    on_disk[k] = OnDiskName(ctx_, names_.file[k]);
    GuardedUnlink(ctx_, names_.backup[k]);
    if (GuardedRename(ctx_, on_disk[k], names_.backup[k]) == 0) {
      moved_[k] = true;
      // From the first backup on, an abort (of the next file's wait) puts
      // back what was moved.
      stage_ = UpdateStage::kMovedAside;
      // A node that opened the file by its name just before the rename
      // writes into the backup: that must not be lost (CheckBackups).
      watches_[k] = p.WatchWrites(names_.backup[k]);
    } else {
      // Missing, or it could not be moved aside (then creating the new file
      // would empty it).
      missing[k] = !p.Exists(on_disk[k]);
    }
  }
  stage_ = UpdateStage::kMovedAside;
  bool failed = false;
  for (BaseFile k : kBackupOrder) {
    bool old_open = false;
    if (missing[k]) {
      // Its backup was never made: the file itself is what is missing.
      ExplainOpenFailure(ctx_, names_.file[k], ENOENT);
    } else {
      old_open = old_.Open(ctx_, k, names_.backup[k], k == kDescriptionFile ? "rb" : "rb+");
    }
    if (moved_[k] || missing[k])
      created_[k] = new_.Create(ctx_, k, on_disk[k], moved_[k] ? &names_.backup[k] : nullptr);
    if (!old_open || !created_[k]) failed = true;
  }
  if (failed) {
    RollBack();
    OpenFailed(ctx_, area_);
  }
}

void AreaUpdate::Fail(BaseFile k) { Fail(std::string(kUpdateErrorText[k])); }

void AreaUpdate::Fail(const std::string& message) {
  RollBack();
  FatalText(message);
}

void AreaUpdate::FinishWriting() {
  EnsureWritten(new_.Flush(ctx_));
  old_.Close();
  stage_ = UpdateStage::kWritten;
}

bool AreaUpdate::CheckBackups() {
  // A program that holds a backup open may still write into it; once none
  // does, no one can (the backups are opened by no name a node uses).
  bool written = false;
  for (BaseFile k : kBackupOrder) {
    if (!moved_[k]) continue;
    GuardedWaitUnheld(ctx_, names_.backup[k]);
    written = ctx_.platform.WrittenSince(watches_[k]) || written;
    watches_[k] = -1;
  }
  if (written) {
    RollBack(/*quiet=*/true);
    return false;
  }
  stage_ = UpdateStage::kChecked;
  return true;
}

void AreaUpdate::StartSync(FlushMark round) {
  EnsureWritten(new_.FinishPieceSyncs());
  std::vector<std::string> dirs;
  for (BaseFile k : kRestoreOrder) dirs.push_back(names_.file[k]);
  sync_ = ctx_.platform.StartSync(new_.ids(), std::move(dirs));
  round_mark_ = round;
  stage_ = UpdateStage::kSyncing;
}

void AreaUpdate::FinishSync() {
  size_t failed = 0;
  const int e = ctx_.platform.FinishSync(sync_, &failed);
  sync_ = 0;
  if (e != 0) Fail(kRestoreOrder[failed % kBaseFiles]);
  EnsureWritten(new_.Close());
  stage_ = UpdateStage::kOnDisk;
}

void AreaUpdate::Commit(Remover remove, FlushMark mark) {
  remove(ctx_, names_.intent);
  intent_mark_ = mark;
  stage_ = UpdateStage::kCommitted;
}

void AreaUpdate::Release(Remover remove) {
  for (BaseFile k : kDeleteOrder) remove(ctx_, names_.backup[k]);
  stage_ = UpdateStage::kReleased;
}

void AreaUpdate::CloseFiles() {
  old_.Close();
  if (sync_ != 0) {
    // The disk may still be working on the files: not closed before that.
    size_t failed = 0;
    ctx_.platform.FinishSync(sync_, &failed);
    sync_ = 0;
  }
  new_.Abandon();
}

void AreaUpdate::RollBack(bool quiet) {
  CloseFiles();
  if (stage_ == UpdateStage::kRolledBack) return;
  stage_ = UpdateStage::kRolledBack;
  bool all_back = true;
  for (BaseFile k : kRestoreOrder) {
    ctx_.platform.WrittenSince(watches_[k]);  // the watch ends
    watches_[k] = -1;
    if (!quiet)
      ShowMessage(ctx_, "Error : Renaming %s in %s", names_.backup[k].c_str(),
                  names_.file[k].c_str());
    if (moved_[k]) {
      UndoUnlink(ctx_, names_.file[k]);
      if (UndoRename(ctx_, names_.backup[k], names_.file[k]) == 0) {
        moved_[k] = false;
      } else {
        all_back = false;
      }
    } else if (created_[k]) {
      UndoUnlink(ctx_, names_.file[k]);  // there was no file before
    }
    created_[k] = false;
  }
  SyncDirs(ctx_, names_);
  if (!all_back) return;
  UndoUnlink(ctx_, names_.intent);
  ctx_.platform.SyncDir(names_.intent);
  // The restore lines above read like failures; the base is sound.
  if (!quiet) ShowMessage(ctx_, "Area %d : its file base is back as it was before the run", area_);
}

UpdateChain::UpdateChain(RunContext& ctx, std::vector<uint16_t> areas)
    : ctx_(ctx), areas_(std::move(areas)), remove_(&GuardedUnlink) {}

UpdateChain::~UpdateChain() {
  // On the way out of a failure nothing may wait any more.
  remove_ = &RemoveNow;
  try {
    Drain();
  } catch (...) {
    // A sync that failed put its update back; the rest is the next run's.
  }
}

AreaUpdate* UpdateChain::Find(UpdateStage stage) const {
  for (const auto& u : queue_)
    if (u->stage() == stage) return u.get();
  return nullptr;
}

std::unique_ptr<AreaUpdate> UpdateChain::MakeIntent(uint16_t n, bool must) {
  AreaFileNames names = AreaFileNamesFor(ctx_.settings.ra_base_path, n);
  Platform& p = ctx_.platform;
  int err = 0;
  std::unique_ptr<Stream> m;
  if (must) {
    m = OpenOrExplain(ctx_, names.intent, "wb", ShareMode::kDenyNone);
    if (!m) OpenFailed(ctx_, n);
  } else {
    // Made ahead only where nothing is left over (the run's start settled
    // every area; what stands now is not this run's to touch), and given up
    // without a word.
    bool clean = !p.Exists(names.intent);
    for (const std::string& b : names.backup) clean = clean && !p.Exists(b);
    if (clean) m = Stream::Open(p, names.intent, "wb", ShareMode::kDenyNone, &err);
    if (!m) return nullptr;
  }
  const int e = m->Close();
  m.reset();
  if (e != 0) {
    p.Unlink(names.intent);
    if (must) OpenFailed(ctx_, n);
    return nullptr;
  }
  return std::make_unique<AreaUpdate>(ctx_, n, std::move(names), flushes_begun_);
}

AreaUpdate* UpdateChain::Ahead() const {
  return !queue_.empty() && queue_.back()->stage() == UpdateStage::kIntentMade ? queue_.back().get()
                                                                               : nullptr;
}

void UpdateChain::DropAhead() {
  // Its destructor deletes the intent file.
  if (Ahead() != nullptr) queue_.pop_back();
}

void UpdateChain::MakeAhead(uint16_t after) {
  const auto next = std::upper_bound(areas_.begin(), areas_.end(), after);
  const uint16_t n = next == areas_.end() ? 0 : *next;
  if (MadeAhead(n)) return;
  DropAhead();
  if (n == 0) return;
  if (std::unique_ptr<AreaUpdate> u = MakeIntent(n, /*must=*/false)) queue_.push_back(std::move(u));
}

int UpdateChain::FlushIntents(const std::string& name) {
  const FlushMark mark = ++flushes_begun_;
  const int e = ctx_.platform.SyncDir(name);
  if (e == 0) flushed_ = std::max(flushed_, mark);
  return e;
}

void UpdateChain::ReleaseLasting() {
  for (const auto& u : queue_)
    if (u->stage() == UpdateStage::kCommitted && flushed_ > u->intent_mark()) u->Release(remove_);
}

void UpdateChain::Forget() {
  std::erase_if(queue_, [](const std::unique_ptr<AreaUpdate>& u) {
    return u->stage() == UpdateStage::kReleased || u->stage() == UpdateStage::kRolledBack;
  });
}

void UpdateChain::FinishRound(AreaUpdate& u) {
  u.FinishSync();
  // The round flushed the intent files' directory as well.
  flushed_ = std::max(flushed_, u.round_mark());
  ReleaseLasting();
  u.Commit(remove_, flushes_begun_);
}

std::unique_ptr<AreaUpdate> UpdateChain::Begin(uint16_t n) {
  std::unique_ptr<AreaUpdate> update;
  if (MadeAhead(n)) {
    update = std::move(queue_.back());
    queue_.pop_back();
  } else {
    update = MakeIntent(n, /*must=*/true);
  }
  // A failure from here on deletes the intent file with `update`.
  if (AreaUpdate* syncing = Find(UpdateStage::kSyncing)) FinishRound(*syncing);
  const bool lasting = flushed_ > update->intent_mark();
  // The next intent file, before the flush or round that makes it last.
  MakeAhead(n);
  // Without the intent file on disk the update would not be safe to start.
  if (!lasting) {
    if (FlushIntents(update->names().intent) != 0) OpenFailed(ctx_, n);
    ReleaseLasting();
  }
  if (AreaUpdate* checked = Find(UpdateStage::kChecked)) checked->StartSync(++flushes_begun_);
  Forget();
  return update;
}

bool UpdateChain::MadeAhead(uint16_t n) const {
  const AreaUpdate* ahead = Ahead();
  return ahead != nullptr && ahead->area() == n;
}

void UpdateChain::Hold(std::unique_ptr<AreaUpdate> update) {
  // In area order: before the intent file made ahead.
  queue_.insert(Ahead() != nullptr ? queue_.end() - 1 : queue_.end(), std::move(update));
}

void UpdateChain::Drain() {
  // The last update's round queued behind the one in the background.
  if (AreaUpdate* checked = Find(UpdateStage::kChecked)) checked->StartSync(++flushes_begun_);
  for (const auto& u : queue_)
    if (u->stage() == UpdateStage::kSyncing) FinishRound(*u);
  for (const auto& u : queue_)
    if (u->stage() == UpdateStage::kOnDisk) u->Commit(remove_, flushes_begun_);
  const AreaUpdate* ahead = Ahead();
  const std::string any = ahead != nullptr ? ahead->names().intent : std::string();
  DropAhead();
  // A flush that fails releases nothing: the backups stay, stale, for the
  // next run to delete.
  const AreaUpdate* committed = Find(UpdateStage::kCommitted);
  if (committed != nullptr || !any.empty()) {
    FlushIntents(committed != nullptr ? committed->names().intent : any);
    ReleaseLasting();
  }
  Forget();
}

void UpdateChain::Finish() { Drain(); }

}  // namespace volken
