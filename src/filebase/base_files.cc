#include "filebase/base_files.h"

#include <climits>
#include <cstdio>

#include "core/guarded.h"
#include "core/messages.h"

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

// The order the new files are flushed, synced and closed in.
constexpr BaseFile kNewOrder[] = {kDescriptionFile, kHeaderFile, kIndexFile};

bool Put(RunContext& ctx, Stream& s, const void* bytes, size_t n) {
  return s.WriteBuffered(bytes, n) || GuardedWrite(ctx, bytes, n, 1, s) == 1;
}

}  // namespace

AreaFileNames AreaFileNamesFor(const std::string& base_path, uint16_t n) {
  const char* p = base_path.c_str();
  AreaFileNames nm;
  nm.file[kHeaderFile] = Format("%s\\hdr\\fdb%d.hdr", p, n);
  nm.backup[kHeaderFile] = Format("%s\\hdr\\fdb%d.bak", p, n);
  nm.file[kIndexFile] = Format("%s\\idx\\fdb%d.idx", p, n);
  nm.backup[kIndexFile] = Format("%s\\idx\\fdb%d.bak", p, n);
  nm.file[kDescriptionFile] = Format("%s\\txt\\fdb%d.txt", p, n);
  nm.backup[kDescriptionFile] = Format("%s\\txt\\fdb%d.bak", p, n);
  nm.intent = Format("%s\\hdr\\fdb%d.upd", p, n);
  return nm;
}

void SyncDirs(RunContext& ctx, const AreaFileNames& names) {
  for (const std::string& f : names.file) ctx.platform.SyncDir(f);
}

void OpenFailed(RunContext& ctx, uint16_t n) { Fatal(ctx, "Error in opening RA area : %d", n); }

bool OldBase::Open(RunContext& ctx, BaseFile k, const std::string& name, const char* mode) {
  files_[k] = OpenOrExplain(ctx, name, mode, ShareMode::kDenyNone, kBaseBuffer);
  return files_[k] != nullptr;
}

void OldBase::Close() {
  for (BaseFile k : {kHeaderFile, kIndexFile, kDescriptionFile}) files_[k].reset();
}

bool NewBase::Create(RunContext& ctx, BaseFile k, const std::string& name,
                     const std::string* like) {
  std::unique_ptr<Stream>& f = files_[k];
  f = OpenOrExplain(ctx, name, k == kDescriptionFile ? "wbx" : "wb+x", ShareMode::kDenyNone,
                    kBaseBuffer);
  if (!f) return false;
  // A node that opens the file by its name while it is being built finds
  // every record locked and waits: a download it registers lands in the
  // finished file, never under the update's writes.
  GuardedLockRegion(ctx, *f, 0, kWholeFile);
  // The new file is synced after the area: let the disk work on it while
  // the pass goes on, and make a large one lasting piece by piece.
  f->set_eager_writeback(true);
  f->set_background_sync(kBaseSyncEvery);
  if (like != nullptr) ctx.platform.CopyOwnership(f->id(), *like);
  return true;
}

BaseWrite NewBase::Reserve(RunContext& ctx, const FileHdrRecord& hdr, const FileIdxRecord& idx) {
  if (!Put(ctx, *files_[kHeaderFile], hdr.b.data(), FileHdrRecord::kSize)) return kHeaderFile;
  if (!Put(ctx, *files_[kIndexFile], idx.b.data(), FileIdxRecord::kSize)) return kIndexFile;
  ++room_;
  return std::nullopt;
}

BaseWrite NewBase::Rewind() {
  if (files_[kIndexFile]->Seek(0, SEEK_SET) != 0) return kIndexFile;
  if (files_[kHeaderFile]->Seek(0, SEEK_SET) != 0) return kHeaderFile;
  return std::nullopt;
}

BaseWrite NewBase::PutText(RunContext& ctx, std::string_view text, int32_t* offset) {
  Stream& txt = *files_[kDescriptionFile];
  const int64_t at = txt.Tell();
  // An offset is a signed 32-bit field; a file beyond it cannot be pointed into.
  if (at < 0 || at > INT32_MAX) return kDescriptionFile;
  *offset = static_cast<int32_t>(at);
  // With the zero byte behind it.
  if (!Put(ctx, txt, text.data(), text.size() + 1)) return kDescriptionFile;
  return std::nullopt;
}

BaseWrite NewBase::PutRecords(RunContext& ctx, FileHdrRecord& hdr, FileIdxRecord* idx,
                              int32_t offset) {
  hdr.set_desc_offset(offset);
  if (idx != nullptr) idx->set_desc_offset(offset);
  if (!Put(ctx, *files_[kHeaderFile], hdr.b.data(), FileHdrRecord::kSize)) return kHeaderFile;
  if (idx != nullptr && !Put(ctx, *files_[kIndexFile], idx->b.data(), FileIdxRecord::kSize))
    return kIndexFile;
  return std::nullopt;
}

BaseWrite NewBase::Fill(RunContext& ctx, FileHdrRecord& hdr, FileIdxRecord& idx,
                        const std::string& text) {
  int32_t offset = -1;
  if (BaseWrite failed = PutText(ctx, text, &offset)) return failed;
  return PutRecords(ctx, hdr, &idx, offset);
}

BaseWrite NewBase::Append(RunContext& ctx, FileHdrRecord& hdr, FileIdxRecord* idx,
                          std::string_view desc) {
  int32_t offset = -1;
  if (!desc.empty())
    if (BaseWrite failed = PutText(ctx, desc, &offset)) return failed;
  return PutRecords(ctx, hdr, idx, offset);
}

BaseWrite NewBase::Flush(RunContext& ctx) {
  for (BaseFile k : kNewOrder)
    if (GuardedFlush(ctx, *files_[k]) != 0) return k;
  return std::nullopt;
}

BaseWrite NewBase::FinishPieceSyncs() {
  for (BaseFile k : kNewOrder)
    if (files_[k]->FinishBackgroundSync() != 0) return k;
  return std::nullopt;
}

std::vector<FileId> NewBase::ids() const {
  std::vector<FileId> out;
  for (BaseFile k : kNewOrder) out.push_back(files_[k]->id());
  return out;
}

BaseWrite NewBase::Close() {
  BaseWrite failed;
  for (BaseFile k : kNewOrder) {
    if (files_[k] && files_[k]->Close() != 0 && !failed) failed = k;
    files_[k].reset();
  }
  return failed;
}

void NewBase::Abandon() {
  for (auto& f : files_) f.reset();
}

}  // namespace volken
