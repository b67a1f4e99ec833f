// A Platform that forwards to another and injects faults, for tests: count
// the calls of each operation, fail chosen calls with a chosen errno (a lock
// that lasts K attempts, a full disk, a failed rename), script key presses
// and an abort, and kill the process at a chosen mutating call to test what
// survives a crash.
//
// The same can be configured from a text (ConfigureFaults), so that a test
// binary can be steered by an environment variable. Grammar (rules separated
// by ';', blanks around a rule ignored):
//
//   OP[@NAME]:N:ERR[:K]  fail the Nth call of OP (1-based, counted from when
//                        the rule is added) and the K-1 calls after it (K defaults to 1; '*' fails
//                        every call from the Nth on) with ERR. With @NAME only calls on a file
//                        whose name contains NAME (ASCII case-blind) count:
//                        the name given to Open for calls on an open file,
//                        either name of a Rename. NAME holds no ':' or ';'.
//   kill:N               SIGKILL just before the Nth mutating call, which
//                        therefore never happens (see Mutating below).
//   keys:[@M:]TEXT       queue TEXT as key presses, delivered one per PollKey
//                        once M polls (default 0) have found nothing. TEXT runs
//                        to the end of the rule; escapes \xHH, \e (ESC), \r,
//                        \n, \t, \\ (write ';' as \x3b).
//   abort[:N]            AbortRequested is true from its Nth call on (1).
//   report:PATH          on destruction, write the call counters to PATH.
//
//   OP:  open close read write size setsize sync chown test lock unlock
//        unlink rename exists syncdir hostpath runlock
//   ERR: a name (EIO EACCES ENOSPC ENOENT EPERM EAGAIN EBADF EINVAL EEXIST
//        EROFS EDQUOT EFBIG EBUSY EMFILE ENOMEM EISDIR ENOTDIR EXDEV) or a
//        number.
//
// Example: "write@fdb1.idx:3:ENOSPC:*;test:1:EACCES:5;keys:@20:\e;kill:40".
//
// A failed call does nothing and returns the error (Exists returns false,
// ReadAt reads nothing), except Close, which closes all the same, as a close
// that reports a late write error does. Mutating calls: Open with any of write, create,
// truncate or append; WriteAt, SetSize, Sync, SyncDir, Unlink, Rename, and
// Close of a file opened for writing.
#ifndef VOLKEN_PLATFORM_FAULT_PLATFORM_H_
#define VOLKEN_PLATFORM_FAULT_PLATFORM_H_

#include <array>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace volken {

enum class FaultOp {
  kOpen,
  kClose,
  kReadAt,
  kWriteAt,
  kGetSize,
  kSetSize,
  kSync,
  kCopyOwnership,
  kTestRegion,
  kLockRegion,
  kUnlockRegion,
  kUnlink,
  kRename,
  kExists,
  kSyncDir,
  kHostPath,
  kTakeRunLock,
  kPollKey,
  kCount
};

// The operation's name in the grammar above ("open", "read", ...).
const char* FaultOpName(FaultOp op);
// false for a name that is none of them.
bool ParseFaultOp(std::string_view name, FaultOp* op);

class FaultPlatform : public Platform {
 public:
  explicit FaultPlatform(Platform& base);
  ~FaultPlatform() override;
  FaultPlatform(const FaultPlatform&) = delete;
  FaultPlatform& operator=(const FaultPlatform&) = delete;

  // --- counters (every call, failed or not) ---
  int calls(FaultOp op) const { return calls_[static_cast<size_t>(op)]; }
  int mutations() const { return mutations_; }
  void ResetCounters();
  // One "name count" line per operation, then "mutations count".
  std::string Report() const;
  void ReportTo(std::string path) { report_path_ = std::move(path); }

  // --- faults ---
  // Fails calls nth .. nth+times-1 of `op` from now on (1: the next call;
  // times < 0: all from nth on) with err; with a non-empty `name` only calls
  // on such files count (see above).
  void FailCall(FaultOp op, int nth, int err, int times = 1, std::string name = {});
  // Raises SIGKILL just before the nth mutating call; 0 never.
  void KillAtMutation(int nth) { kill_at_ = nth; }
  // Key presses for PollKey, available once `after_polls` polls found none.
  // While scripted keys wait, PollKey answers only from them; when none are
  // left it asks the wrapped platform.
  void QueueKeys(std::string_view keys, int after_polls = 0);
  // AbortRequested is true from its nth call on (1: at once; 0: off). The
  // wrapped platform's signals count as well.
  void AbortAfter(int nth) { abort_at_ = nth; }

  // --- Platform ---
  void SetDriveMap(const DriveMap& map) override;
  int HostPath(const std::string& name, std::string* host) override;
  int Open(const std::string& name, const OpenMode& mode, ShareMode share, FileId* out) override;
  int Close(FileId id) override;
  int ReadAt(FileId id, int64_t off, void* buf, size_t n, size_t* got) override;
  int WriteAt(FileId id, int64_t off, const void* buf, size_t n) override;
  int GetSize(FileId id, int64_t* size) override;
  int SetSize(FileId id, int64_t size) override;
  int Sync(FileId id) override;
  void StartWriteback(FileId id, int64_t off, int64_t len) override {
    base_.StartWriteback(id, off, len);
  }
  int CopyOwnership(FileId id, const std::string& like) override;
  int TestRegion(FileId id, int64_t off, int64_t len, bool for_write) override;
  int LockRegion(FileId id, int64_t off, int64_t len) override;
  int UnlockRegion(FileId id, int64_t off, int64_t len) override;
  int Unlink(const std::string& name) override;
  int Rename(const std::string& from, const std::string& to) override;
  bool Exists(const std::string& name) override;
  int SyncDir(const std::string& name) override;
  int PollKey() override;
  bool AbortRequested() override;
  void SleepMs(int ms) override;
  LocalTime Now() override;
  int TakeRunLock(const std::string& name) override;
  unsigned long MemoryAvailable() override;
  int StackAvailable() override;

 private:
  struct Rule {
    FaultOp op;
    std::string name;
    int nth;
    int times;
    int err;
    int seen = 0;
  };
  struct OpenInfo {
    std::string name;
    bool writing = false;
  };
  // Counts a call and returns the errno to fail it with, or 0.
  int Enter(FaultOp op, std::string_view name, std::string_view other = {});
  // Counts a mutating call; may not return.
  void Mutate();
  std::string NameOf(FileId id) const;

  Platform& base_;
  std::array<int, static_cast<size_t>(FaultOp::kCount)> calls_{};
  int mutations_ = 0;
  int kill_at_ = 0;
  int abort_at_ = 0;
  int abort_calls_ = 0;
  int polls_ = 0;
  std::vector<Rule> rules_;
  std::deque<std::pair<int, int>> keys_;  // (polls that must pass, byte)
  std::map<FileId, OpenInfo> open_;
  std::string report_path_;
};

// Adds the rules of `spec` (grammar above) to `fp`. False with *error set
// (naming the bad rule) for a spec that does not parse; rules before the bad
// one stay added.
bool ConfigureFaults(FaultPlatform& fp, std::string_view spec, std::string* error);

}  // namespace volken

#endif  // VOLKEN_PLATFORM_FAULT_PLATFORM_H_
