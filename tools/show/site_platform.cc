/*
 * Splits file calls by id: one found in sinks_ is answered from its byte count alone, any other is
 * read through the real platform. Open makes the choice and Close ends it, forgetting the count.
 */
#include "site_platform.h"

#include <cerrno>

namespace volken::show {

int ReadOnlyPlatform::Open(const std::string& name, const OpenMode& mode, ShareMode, FileId* out) {
  if (mode.create || mode.truncate || mode.append || mode.exclusive) {
    const FileId id = next_sink_++;
    sinks_[id] = 0;
    *out = id;
    return 0;
  }
  OpenMode read_only;
  read_only.read = true;
  const int err = real_.Open(name, read_only, ShareMode::kDenyNone, out);
  return err == EACCES ? EBUSY : err;
}

int ReadOnlyPlatform::Close(FileId id) {
  // The erase count tells the kinds apart, so a sink's id never reaches real_.
  if (sinks_.erase(id) != 0) return 0;
  return real_.Close(id);
}

int ReadOnlyPlatform::ReadAt(FileId id, int64_t off, void* buf, size_t n, size_t* got) {
  if (sinks_.count(id) != 0) {
    *got = 0;
    return 0;
  }
  return real_.ReadAt(id, off, buf, n, got);
}

int ReadOnlyPlatform::WriteAt(FileId id, int64_t off, const void*, size_t n) {
  auto it = sinks_.find(id);
  if (it == sinks_.end()) return EBADF;
  // A negative offset appends: at size 10, 5 bytes at -1 end at 15; at offset 2 they end at 7 and
  // the size stays 10.
  const int64_t end = (off < 0 ? it->second : off) + static_cast<int64_t>(n);
  if (end > it->second) it->second = end;
  return 0;
}

int ReadOnlyPlatform::GetSize(FileId id, int64_t* size) {
  auto it = sinks_.find(id);
  if (it == sinks_.end()) return real_.GetSize(id, size);
  *size = it->second;
  return 0;
}

int ReadOnlyPlatform::SetSize(FileId id, int64_t size) {
  auto it = sinks_.find(id);
  // Unlike WriteAt, this can lower a sink's size.
  if (it != sinks_.end()) it->second = size;
  return 0;
}

int ReadOnlyPlatform::TakeRunLock(const std::string&) { return EPERM; }

}  // namespace volken::show
