// What the fuzz targets share: the entry points every target defines, the
// bundle format that carries several files in one input, a scratch
// directory per input, and a platform that keeps a run inside it.
//
// Bundle: a sequence of files, each introduced by a line "=== NAME" and
// running up to the LF before the next such line (or to the end of the
// input, one LF at the very end dropped):
//
//   === volken.cfg
//   VOLKENCFGPATH FILES.RA
//   === fdb/hdr/fdb1.hdr
//   <194 bytes per record>
//
// Names are relative paths of letters, digits and ". _ -", at most three
// levels deep, never "..": anything else is skipped, so that no input
// writes outside its scratch directory. A later file of the same name
// replaces an earlier one.
#ifndef VOLKEN_FUZZ_FUZZ_SUPPORT_H_
#define VOLKEN_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace volken::fuzz {

using Bundle = std::map<std::string, std::string>;

// The files of a bundle, by name.
Bundle ParseBundle(std::string_view input);
// The same files as an input (for seeds and tests of the format).
std::string MakeBundle(const Bundle& files);
// A file of the bundle, or nullptr.
const std::string* Find(const Bundle& b, const std::string& name);

// Stops the process with a message on stderr: an input broke a property
// the target checks (the sanitizers catch the rest).
[[noreturn]] void Fail(const std::string& what);
#define FUZZ_CHECK(cond, what)                                             \
  do {                                                                     \
    if (!(cond)) ::volken::fuzz::Fail(std::string(what) + " (" #cond ")"); \
  } while (0)

// An empty scratch directory for one input, made below one directory of the
// process (on /dev/shm when there is one: the runs sync and rename a lot).
// The working directory is the scratch directory while the object lives;
// its files go with it.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  // Writes every file of the bundle below the directory (directories made
  // as needed).
  void Write(const Bundle& files) const;
  void Write(const std::string& name, std::string_view bytes) const;
  // The whole file, or nullptr when it does not exist.
  bool Read(const std::string& name, std::string* bytes) const;
  // Every regular file below the directory by its relative name.
  Bundle Snapshot(const std::string& sub = "") const;

 private:
  std::string path_;
  std::string old_cwd_;
};

// The real platform for a run on a scratch directory: a name that leads
// outside the directory is not there (ENOENT), a file cannot grow beyond
// 8 MiB (EFBIG, a full disk), the clock stands at a fixed time, syncs cost
// nothing, no key is ever pressed and no signal comes, and a retry loop that
// waits too long stops the process (an endless lock wait is a finding).
class SandboxPlatform : public Platform {
 public:
  explicit SandboxPlatform(std::string root);

  // The clock of every run: Friday 15 March 2024, 12:00:00.
  static LocalTime FixedTime();

  void SetDriveMap(const DriveMap& map) override;
  void SetCurrentDrive(char letter) override { base_.SetCurrentDrive(letter); }
  // The sandbox's inputs come one after another in one process: the cache
  // stays.
  void EndDirectoryCache() override {}
  int HostPath(const std::string& name, std::string* host) override;
  // ENOENT for a name that leads outside.
  int Identify(const std::string& name, FileIdentity* out) override;
  int Open(const std::string& name, const OpenMode& mode, ShareMode share, FileId* out) override;
  int Close(FileId id) override;
  int ReadAt(FileId id, int64_t off, void* buf, size_t n, size_t* got) override;
  int WriteAt(FileId id, int64_t off, const void* buf, size_t n) override;
  int GetSize(FileId id, int64_t* size) override;
  int SetSize(FileId id, int64_t size) override;
  int Sync(FileId) override { return 0; }
  int StartSync(std::vector<FileId>, std::vector<std::string>) override { return ++last_sync_; }
  int FinishSync(int, size_t*) override { return 0; }
  void StartWriteback(FileId, int64_t, int64_t) override {}
  int CopyOwnership(FileId id, const std::string& like) override;
  int TestRegion(FileId id, int64_t off, int64_t len, bool for_write) override;
  int LockRegion(FileId id, int64_t off, int64_t len) override;
  int UnlockRegion(FileId id, int64_t off, int64_t len) override;
  int Unlink(const std::string& name) override;
  int Rename(const std::string& from, const std::string& to) override;
  bool Exists(const std::string& name) override;
  int SyncDir(const std::string&) override { return 0; }
  // No other program is on the scratch directory.
  int HeldElsewhere(const std::string&) override { return 0; }
  int WatchWrites(const std::string&) override { return -1; }
  bool WrittenSince(int) override { return false; }
  int PollKey() override { return -1; }
  bool AbortRequested() override { return false; }
  void SleepMs(int ms) override;
  LocalTime Now() override { return FixedTime(); }
  int TakeRunLock(const std::string& name) override;
  unsigned long MemoryAvailable() override { return 1 << 20; }
  int StackAvailable() override { return 1 << 16; }

 private:
  // Whether `name` leads inside the root.
  bool Inside(const std::string& name);

  Platform& base_;
  std::string root_;
  int64_t slept_ms_ = 0;
  int last_sync_ = 0;
};

// Standard output goes nowhere from here on (the run's lines, volken-show's
// tables); the fuzzer's own report is on stderr.
void SilenceStdout();

// The number of open descriptors of the process.
int OpenDescriptors();
// Whether the input left no descriptor open: as many are open as after the
// first input of the process (which opens what the process keeps), once
// the ones being closed in the background are closed.
bool NoDescriptorLeft();

}  // namespace volken::fuzz

#endif  // VOLKEN_FUZZ_FUZZ_SUPPORT_H_
