#include "filebase/area_files.h"

#include <cerrno>

#include "run/guarded.h"
#include "run/messages.h"
#include "run/passes.h"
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

void OpenForReading(RunContext& ctx, FileBaseState& st, uint16_t n) {
  AreaFiles& f = st.files;
  const AreaFileNames& nm = st.names;
  f.old_idx = GuardedOpen(ctx, nm.file[kIndexFile], "rb+", ShareMode::kDenyNone, kBaseBuffer);
  f.old_txt = GuardedOpen(ctx, nm.file[kTextFile], "rb+", ShareMode::kDenyNone, kBaseBuffer);
  f.old_hdr = GuardedOpen(ctx, nm.file[kHeaderFile], "rb+", ShareMode::kDenyNone, kBaseBuffer);
  if (!f.old_idx || !f.old_txt || !f.old_hdr) {
    f.CloseAll();
    OpenFailed(ctx, n);
  }
}

// Under /U: the marker, the backups, the new files.
void OpenForUpdate(RunContext& ctx, FileBaseState& st, uint16_t n) {
  Platform& p = ctx.platform;
  AreaFileNames& nm = st.names;
  {
    std::unique_ptr<Stream> m = GuardedOpen(ctx, nm.marker, "wb", ShareMode::kDenyNone);
    if (!m) OpenFailed(ctx, n);
    int e = m->Close();
    m.reset();
    if (e != 0 || p.SyncDir(nm.marker) != 0) {
      // Without a marker on disk the update would not be safe to start.
      p.Unlink(nm.marker);
      OpenFailed(ctx, n);
    }
  }
  st.marker = true;
  WithBackupsGuarded(ctx, [&] {
    std::array<bool, kBaseFiles> stuck{};
    for (BaseFile k : kBackupOrder) {
      nm.file[k] = OnDiskName(ctx, nm.file[k]);
      GuardedUnlink(ctx, nm.backup[k]);
      if (GuardedRename(ctx, nm.file[k], nm.backup[k]) == 0) {
        st.moved[k] = true;
      } else if (p.Exists(nm.file[k])) {
        // It could not be moved aside: creating the new file would empty it.
        stuck[k] = true;
      }
    }
    AreaFiles& f = st.files;
    std::unique_ptr<Stream>* olds[kBaseFiles] = {&f.old_idx, &f.old_hdr, &f.old_txt};
    std::unique_ptr<Stream>* news[kBaseFiles] = {&f.new_idx, &f.new_hdr, &f.new_txt};
    bool failed = false;
    for (BaseFile k : kBackupOrder) {
      const bool text = k == kTextFile;
      *olds[k] =
          GuardedOpen(ctx, nm.backup[k], text ? "rb" : "rb+", ShareMode::kDenyNone, kBaseBuffer);
      if (!stuck[k]) {
        *news[k] =
            GuardedOpen(ctx, nm.file[k], text ? "wb" : "wb+", ShareMode::kDenyNone, kBaseBuffer);
        if (*news[k]) {
          st.created[k] = true;
          // The new file is synced at the end of the area: let the disk
          // work on it while the pass goes on.
          (*news[k])->set_eager_writeback(true);
          // BBS nodes running as another user must still be able to use it.
          if (st.moved[k]) p.CopyOwnership((*news[k])->id(), nm.backup[k]);
        }
      }
      if (!*olds[k] || !*news[k]) failed = true;
    }
    if (failed) {
      f.CloseAll();
      RestoreAreaFiles(ctx, n);
      OpenFailed(ctx, n);
    }
  });
}

// The header text placeholders at the start of the new header and index
// files, one per line of the RAHEADER file; the header update fills them in.
void WriteHeaderPlaceholders(RunContext& ctx, FileBaseState& st, uint16_t n) {
  const std::string& name = ctx.settings.ra_header;
  std::unique_ptr<Stream> in = GuardedOpen(ctx, name, "rb", ShareMode::kDenyNone);
  if (!in) {
    ShowMessage(ctx, "Enable to read RA headerfile %s", name.c_str());
    RestoreAreaFiles(ctx, n);
    throw RunExit{1};
  }
  st.header_lines = 0;
  std::string line;
  while (in->GetLine(&line, 255)) {
    CleanCfgLine(line);
    ++st.header_lines;
    FileHdrRecord h;
    h.b[71] = kHeaderTextAttr;
    PutPascal(&h.b[72], 16, Format("TIVEK%d", static_cast<int>(line.size())));
    h.set_desc_offset(0);
    FileIdxRecord x;
    x.set_desc_offset(0);
    if (GuardedWrite(ctx, h.b.data(), FileHdrRecord::kSize, 1, *st.files.new_hdr) != 1)
      FailUpdate(ctx, n, kUpdateErrorText[kHeaderFile]);
    if (GuardedWrite(ctx, x.b.data(), FileIdxRecord::kSize, 1, *st.files.new_idx) != 1)
      FailUpdate(ctx, n, kUpdateErrorText[kIndexFile]);
  }
}

// The end of an update: the new files on the disk for good, then the marker
// goes. From then on the area is complete.
void CompleteUpdate(RunContext& ctx, FileBaseState& st, uint16_t n) {
  AreaFiles& f = st.files;
  Stream* news[kBaseFiles] = {f.new_idx.get(), f.new_hdr.get(), f.new_txt.get()};
  // All three files go to the disk together: their transfers overlap and
  // the first fsync commits what the others need too.
  for (BaseFile k : kRestoreOrder) {
    if (GuardedFlush(ctx, *news[k]) != 0 || news[k]->StartWriteback() != 0)
      FailUpdate(ctx, n, kUpdateErrorText[k]);
  }
  for (BaseFile k : kRestoreOrder) {
    if (news[k]->Sync() != 0) FailUpdate(ctx, n, kUpdateErrorText[k]);
  }
  f.old_idx.reset();
  f.old_hdr.reset();
  f.old_txt.reset();
  for (BaseFile k : kRestoreOrder) {
    if (news[k]->Close() != 0) FailUpdate(ctx, n, kUpdateErrorText[k]);
  }
  f.new_idx.reset();
  f.new_hdr.reset();
  f.new_txt.reset();
  for (BaseFile k : kRestoreOrder) {
    if (ctx.platform.SyncDir(st.names.file[k]) != 0) FailUpdate(ctx, n, kUpdateErrorText[k]);
  }
  // The marker's deletion needs no flush of its own: should it be lost, the
  // next run finds the marker beside the backups (put back: the old area,
  // nothing lost) or without them (the new files stay).
  GuardedUnlink(ctx, st.names.marker);
  st.marker = false;
}

}  // namespace

void AreaFiles::CloseAll() {
  old_hdr.reset();
  new_hdr.reset();
  old_idx.reset();
  new_idx.reset();
  old_txt.reset();
  new_txt.reset();
}

AreaFileNames AreaFileNamesFor(const std::string& base_path, uint16_t n) {
  const char* p = base_path.c_str();
  AreaFileNames nm;
  nm.file[kHeaderFile] = Format("%s\\hdr\\fdb%d.hdr", p, n);
  nm.backup[kHeaderFile] = Format("%s\\hdr\\fdb%d.bak", p, n);
  nm.file[kIndexFile] = Format("%s\\idx\\fdb%d.idx", p, n);
  nm.backup[kIndexFile] = Format("%s\\idx\\fdb%d.bak", p, n);
  nm.file[kTextFile] = Format("%s\\txt\\fdb%d.txt", p, n);
  nm.backup[kTextFile] = Format("%s\\txt\\fdb%d.bak", p, n);
  nm.marker = Format("%s\\hdr\\fdb%d.upd", p, n);
  return nm;
}

FileBaseState& FileBase(RunContext& ctx) {
  if (!ctx.filebase) ctx.filebase = std::make_shared<FileBaseState>();
  return *ctx.filebase;
}

void SettleLeftovers(RunContext& ctx, uint16_t n) {
  Platform& p = ctx.platform;
  const AreaFileNames& nm = FileBase(ctx).names;
  if (p.Exists(nm.marker)) {
    // The update never finished: whatever stands under the file names now
    // may be partial, the backups are whole.
    for (BaseFile k : kRestoreOrder) {
      if (p.Exists(nm.backup[k]) && GuardedRename(ctx, nm.backup[k], nm.file[k]) != 0)
        OpenFailed(ctx, n);
    }
    SyncDirs(ctx, nm);
    if (GuardedUnlink(ctx, nm.marker) != 0 && p.Exists(nm.marker)) OpenFailed(ctx, n);
    p.SyncDir(nm.marker);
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
    } else if (ctx.settings.update) {
      // Its update finished; it must be gone before the marker is made, or
      // an interruption would bring back this old copy.
      if (GuardedUnlink(ctx, nm.backup[k]) != 0 && p.Exists(nm.backup[k])) OpenFailed(ctx, n);
      changed = true;
    }
  }
  if (changed) SyncDirs(ctx, nm);
}

void OpenAreaFiles(RunContext& ctx, uint16_t n) {
  FileBaseState& st = FileBase(ctx);
  st.files.CloseAll();
  st.area = n;
  st.names = AreaFileNamesFor(ctx.settings.ra_base_path, n);
  st.marker = false;
  st.moved = {};
  st.created = {};
  st.restore_started = false;
  st.header_lines = 0;
  SettleLeftovers(ctx, n);
  const RunSettings& s = ctx.settings;
  if (!s.update) {
    OpenForReading(ctx, st, n);
    return;
  }
  OpenForUpdate(ctx, st, n);
  if (!s.ra_header.empty() && s.add_header_ra)
    WithBackupsGuarded(ctx, [&] { WriteHeaderPlaceholders(ctx, st, n); });
}

void RestoreAreaFiles(RunContext& ctx, uint16_t n) {
  FileBaseState& st = FileBase(ctx);
  st.files.CloseAll();
  if (!st.marker || st.restore_started || st.area != n) return;
  st.restore_started = true;
  const AreaFileNames& nm = st.names;
  bool all_back = true;
  for (BaseFile k : kRestoreOrder) {
    ShowMessage(ctx, "Error : Renaming %s in %s", nm.backup[k].c_str(), nm.file[k].c_str());
    if (st.moved[k]) {
      UndoUnlink(ctx, nm.file[k]);
      if (UndoRename(ctx, nm.backup[k], nm.file[k]) == 0) {
        st.moved[k] = false;
      } else {
        all_back = false;
      }
    } else if (st.created[k]) {
      UndoUnlink(ctx, nm.file[k]);  // there was no file before
    }
    st.created[k] = false;
  }
  SyncDirs(ctx, nm);
  if (all_back) {
    UndoUnlink(ctx, nm.marker);
    ctx.platform.SyncDir(nm.marker);
    st.marker = false;
  }
}

void AbandonAreaFiles(RunContext& ctx) noexcept {
  if (!ctx.filebase) return;
  FileBaseState& st = *ctx.filebase;
  if (!st.marker || st.restore_started) return;
  try {
    RestoreAreaFiles(ctx, st.area);
  } catch (...) {
    // An abort of a wait inside: the marker stays for the next run.
  }
}

void FailUpdate(RunContext& ctx, uint16_t n, const std::string& message) {
  ShowText(ctx, message);
  RestoreAreaFiles(ctx, n);
  throw RunExit{1};
}

void FinishAreaFiles(RunContext& ctx, uint16_t n) {
  FileBaseState& st = FileBase(ctx);
  bool completed = false;
  WithBackupsGuarded(ctx, [&] {
    UpdateRaHeader(ctx, n);
    if (st.marker) {
      CompleteUpdate(ctx, st, n);
      completed = true;
    }
  });
  // Without /U the header update's in-place writes are not checked.
  st.files.CloseAll();
  if (!completed) return;
  for (BaseFile k : kDeleteOrder) GuardedUnlink(ctx, st.names.backup[k]);
}

}  // namespace volken
