// The installation as the site sees it: every read goes to the real
// platform, nothing is ever written there, and nothing waits on a node.
//
// Contract:
//   - Open of an existing file for reading (with or without write access in
//     its mode, as the readers' "rb+" opens have) opens it read only with
//     sharing deny-none, whatever share mode was asked. An open that meets a
//     node's deny mode fails with EBUSY instead of the lock signal EACCES,
//     so that no guarded open of a reader waits for it.
//   - Open with create, truncate or append access (an output of a reader:
//     the list files DecodeFileListCfg creates, the stamps of FROMLAST)
//     gives a sink: writes to it succeed and are dropped, its size is what
//     was written, reads give nothing. The name on disk is never touched.
//   - Unlink, Rename, SetSize, Sync, SyncDir and CopyOwnership change
//     nothing and succeed; region lock tests find every region free (a
//     record a node has locked is read as it stands); LockRegion succeeds
//     without a lock. TakeRunLock is refused (EPERM).
//   - A write to a file opened from disk fails with EBADF.
//   - The keyboard has no key; an abort is never requested.
#ifndef VOLKEN_TOOLS_SHOW_SITE_PLATFORM_H_
#define VOLKEN_TOOLS_SHOW_SITE_PLATFORM_H_

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace volken::show {

class ReadOnlyPlatform : public Platform {
 public:
  explicit ReadOnlyPlatform(Platform& real) : real_(real) {}

  void SetDriveMap(const DriveMap& map) override { real_.SetDriveMap(map); }
  void SetCurrentDrive(char letter) override { real_.SetCurrentDrive(letter); }
  void EndDirectoryCache() override { real_.EndDirectoryCache(); }
  int HostPath(const std::string& name, std::string* host) override {
    return real_.HostPath(name, host);
  }
  int Identify(const std::string& name, FileIdentity* out) override {
    return real_.Identify(name, out);
  }

  int Open(const std::string& name, const OpenMode& mode, ShareMode share, FileId* out) override;
  int Close(FileId id) override;
  int ReadAt(FileId id, int64_t off, void* buf, size_t n, size_t* got) override;
  int WriteAt(FileId id, int64_t off, const void* buf, size_t n) override;
  int GetSize(FileId id, int64_t* size) override;
  int SetSize(FileId id, int64_t size) override;
  int Sync(FileId) override { return 0; }
  void StartWriteback(FileId, int64_t, int64_t) override {}
  int StartSync(std::vector<FileId>, std::vector<std::string>) override { return 1; }
  int FinishSync(int, size_t*) override { return 0; }
  int CopyOwnership(FileId, const std::string&) override { return 0; }

  int TestRegion(FileId, int64_t, int64_t, bool) override { return 0; }
  int LockRegion(FileId, int64_t, int64_t) override { return 0; }
  int UnlockRegion(FileId, int64_t, int64_t) override { return 0; }

  int Unlink(const std::string&) override { return 0; }
  int Rename(const std::string&, const std::string&) override { return 0; }
  bool Exists(const std::string& name) override { return real_.Exists(name); }
  int SyncDir(const std::string&) override { return 0; }

  int HeldElsewhere(const std::string& name) override { return real_.HeldElsewhere(name); }
  int WatchWrites(const std::string&) override { return -1; }
  bool WrittenSince(int) override { return false; }

  int PollKey() override { return -1; }
  bool AbortRequested() override { return false; }
  void SleepMs(int ms) override { real_.SleepMs(ms); }
  LocalTime Now() override { return real_.Now(); }

  int TakeRunLock(const std::string&) override;
  unsigned long MemoryAvailable() override { return real_.MemoryAvailable(); }
  int StackAvailable() override { return real_.StackAvailable(); }

 private:
  // Sink ids lie above every id the real platform hands out.
  static constexpr FileId kFirstSink = 1 << 29;

  Platform& real_;
  std::map<FileId, int64_t> sinks_;  // sink id -> bytes written
  FileId next_sink_ = kFirstSink;
};

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_SITE_PLATFORM_H_
