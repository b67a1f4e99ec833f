// A Platform that forwards to another and injects faults, for tests: count
// the calls of each operation, fail chosen calls with a chosen errno (a lock
// that lasts K attempts, a full disk, a failed rename), script key presses
// and an abort, kill the process (or cut its power) at a chosen mutating
// call to test what survives a crash, and step the steady clock, so that a
// wait of minutes passes at once.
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
//   powerloss[@NAME]:N   a power loss just before the Nth mutating call (only
//                        calls on a file whose name contains NAME counted,
//                        as for OP@NAME): what was not synced is dropped (see
//                        Power loss below), then SIGKILL. The call never happens.
//   report:PATH          write the call counters to PATH on destruction, and
//                        just before a kill or a power loss kills the process
//                        (the mutations then count the call that never happens).
//                        Besides the operations below it counts "poll" and
//                        "abortcheck" (AbortRequested), which never fail.
//
//   OP:  open close read write size setsize sync chown test lock unlock
//        unlink rename exists syncdir hostpath identify runlock written
//        ("written" fails a WrittenSince of a watch on NAME: it reports
//        that another program wrote the file, whatever ERR)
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
//
// Power loss. A killed process leaves the page cache to the kernel, so a kill
// never shows a missing fsync; a power loss does. Once the mode is armed
// (PowerLossAtMutation, or a powerloss rule), the platform keeps what the disk
// would hold if the power went now:
//   - per directory, its listing (name -> inode, regular files) as of its
//     last SyncDir, or as it stood when a mutating call first touched it
//     (an Open for writing of a file in it, an Unlink, either side of a
//     Rename, a SyncDir);
//   - per inode, its bytes as of its last Sync, or as they were when first
//     seen (in a listing above or at an Open for writing); empty for a file
//     this run created.
// At the power loss every tracked directory is rebuilt from the two: its
// entries are deleted and its synced listing written anew with each inode's
// synced bytes (and mode). So unsynced writes, truncations, creations,
// renames and deletions are undone, the file data and the directory entry
// each as far as their own sync went: a file created and listed by a SyncDir
// but never synced comes back empty. The disk is the harshest one allowed:
// nothing unsynced survives, in part or whole.
// To keep an inode number from being reused by a new file while the model
// still speaks of it, a file that Unlink deletes or a Rename replaces is
// first hard-linked into ".powerloss-trash" in its directory; the trash goes
// at the power loss and when the platform is destroyed.
// Limits: regular files only (no directories are created or removed by the
// run); each directory is on its own, so a rename between two directories
// comes back in each as far as that one was synced (under both names or
// neither); changes made by other processes count as synced; a file that
// cannot be read when first seen or synced keeps, at the power loss, only the
// entry it still has under its synced name (else it is lost); what is already
// on disk when the mode is armed counts as synced; the bytes of every file
// of a tracked directory are held in memory (test-sized directories); the
// trash needs hard links. Open files are not closed by PowerLoss: their
// descriptors keep the inodes that were deleted.
#ifndef VOLKEN_PLATFORM_FAULT_PLATFORM_H_
#define VOLKEN_PLATFORM_FAULT_PLATFORM_H_

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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
  kIdentify,
  kTakeRunLock,
  kWritten,  // WrittenSince: a failed call reports a write
  kPollKey,
  kAbortCheck,  // AbortRequested: counted only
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
  // Writes the report to the path given, if any.
  void WriteReport() const;
  // Appends every mutating call from now on to `trace` as "OP NAME" (a
  // rename "rename FROM TO"), OP as in the grammar above; nullptr stops.
  // For tests of the order of a protocol's steps.
  void TraceMutations(std::vector<std::string>* trace) { trace_ = trace; }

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

  // --- the steady clock ---
  // SteadyMs moves `ms` ahead at once (a test that pauses no real time).
  void AdvanceClock(int64_t ms) { clock_ahead_ += ms; }
  // SteadyMs runs `times` as fast as the wrapped platform's clock from now
  // on; 0: it stands still (AdvanceClock alone moves it).
  void SetClockSpeed(int times);

  // --- power loss (see above) ---
  // Arms the model from now on; just before the nth mutating call (counted
  // from now, on files whose name contains `name` when it is not empty) the
  // power goes: PowerLoss, then SIGKILL. nth 0: only keep the model.
  void PowerLossAtMutation(int nth, std::string name = {});
  // Drops whatever was not synced, now, and goes on (the model starts again
  // from what is left, as after a reboot). Does nothing unless armed.
  void PowerLoss();

  // --- Platform ---
  void SetDriveMap(const DriveMap& map) override;
  void SetCurrentDrive(char letter) override { base_.SetCurrentDrive(letter); }
  void EndDirectoryCache() override { base_.EndDirectoryCache(); }
  int HostPath(const std::string& name, std::string* host) override;
  int Identify(const std::string& name, FileIdentity* out) override;
  int QuickIdentify(const std::string& name, FileIdentity* out) override;  // counts as identify
  int Open(const std::string& name, const OpenMode& mode, ShareMode share, FileId* out) override;
  int Close(FileId id) override;
  int ReadAt(FileId id, int64_t off, void* buf, size_t n, size_t* got) override;
  int WriteAt(FileId id, int64_t off, const void* buf, size_t n) override;
  int GetSize(FileId id, int64_t* size) override;
  int SetSize(FileId id, int64_t size) override;
  int Sync(FileId id) override;
  // The syncs of StartSync are all made at FinishSync, the latest the work
  // may end (what the power-loss model cuts), in their order, each through
  // Sync and SyncDir above.
  int StartSync(std::vector<FileId> files, std::vector<std::string> dirs) override;
  int FinishSync(int ticket, size_t* failed) override;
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
  int HeldElsewhere(const std::string& name) override { return base_.HeldElsewhere(name); }
  int WatchWrites(const std::string& name) override;
  bool WrittenSince(int token) override;
  int PollKey() override;
  bool AbortRequested() override;
  void SleepMs(int ms) override;
  LocalTime Now() override;
  int64_t SteadyMs() override;
  bool FindHolder(const std::string& name, FileHolder* out) override {
    return base_.FindHolder(name, out);
  }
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
  // An inode: device and inode number.
  using InodeKey = std::pair<uint64_t, uint64_t>;
  struct OpenInfo {
    std::string name;
    bool writing = false;
    // Power loss: the inode, and a descriptor of our own to read it back at
    // a Sync (the product's may be write-only); -1 when none.
    InodeKey inode{};
    int reader = -1;
  };
  // The bytes of an inode the disk holds for good.
  struct Synced {
    bool known = false;  // false: could not be read
    std::string bytes;
    unsigned mode = 0;
  };
  using Listing = std::map<std::string, InodeKey>;
  // Counts a call and returns the errno to fail it with, or 0.
  int Enter(FaultOp op, std::string_view name, std::string_view other = {});
  // Counts a mutating call on `name` (and `other`); may not return.
  void Mutate(FaultOp op, std::string_view name, std::string_view other = {});
  std::string NameOf(FileId id) const;

  // --- the power-loss model (only when armed) ---
  // The host path of `name` with its directory tracked; empty when the name
  // does not translate or its directory does not exist.
  std::string Touch(const std::string& name);
  void TouchDir(const std::string& dir);
  // The regular files of `dir`, the trash left out; each inode first seen
  // here has its bytes kept.
  Listing ListDir(const std::string& dir);
  void KeepBytesIfNew(const InodeKey& key, const std::string& path);
  // Hard-links the file at `host` (if it is a regular file) into its
  // directory's trash; the link's path, or empty.
  std::string Park(const std::string& host);
  void DropTrash();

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
  std::map<int, std::string> watched_;  // WatchWrites tokens and their names
  struct SyncJob {
    std::vector<FileId> files;
    std::vector<std::string> dirs;
  };
  std::map<int, SyncJob> pending_syncs_;  // StartSync tickets not yet finished
  int last_sync_ = 0;
  std::string report_path_;
  std::vector<std::string>* trace_ = nullptr;
  // SteadyMs: the wrapped clock from clock_start_ on, times clock_speed_,
  // plus clock_ahead_.
  int64_t clock_start_ = -1;
  int64_t clock_ahead_ = 0;
  int clock_speed_ = 1;

  bool power_model_ = false;
  int power_loss_at_ = 0;
  int power_loss_seen_ = 0;
  std::string power_loss_name_;
  std::map<std::string, Listing> synced_dirs_;  // by the directory's real path
  std::map<InodeKey, Synced> synced_bytes_;
  std::vector<std::string> trash_dirs_;
  int parked_ = 0;
};

// Adds the rules of `spec` (grammar above) to `fp`. False with *error set
// (naming the bad rule) for a spec that does not parse; rules before the bad
// one stay added.
bool ConfigureFaults(FaultPlatform& fp, std::string_view spec, std::string* error);

}  // namespace volken

#endif  // VOLKEN_PLATFORM_FAULT_PLATFORM_H_
