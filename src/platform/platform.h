// The operating system as the rest of volken sees it.
//
// Everything volken does to files, the keyboard and the clock goes through a
// Platform, so that tests can swap in FaultPlatform (fault_platform.h) to make
// an open meet a lock, a key arrive or a write fail at a chosen call.
//
// Names: every `name` argument is a file name as it stands in a configuration
// file or a Remote Access record (a DOS path like "C:\RA\FDB\hdr\fdb1.hdr", or
// a host path). The platform translates it with the DRIVE map and looks each
// component up case-blind (dos_path.h) before it touches the disk.
//
// Errors: calls return 0 or an errno value. EACCES is the lock signal of the
// guarded operations: a sharing conflict, a conflicting region lock, or (for
// Unlink and Rename) another process holding the file open. ENOENT also stands
// for a drive letter without a DRIVE mapping; kNoCurrentDrive for a name that
// begins with a backslash while the run has no current drive; Open gives
// kNotRegularFile for what is not a regular file (a FIFO, a device).
#ifndef VOLKEN_PLATFORM_PLATFORM_H_
#define VOLKEN_PLATFORM_PLATFORM_H_

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace volken {

// DOS sharing modes. DenyNone (0x40) and DenyWrite (0x20) are what the run
// uses; the other two exist so that test helpers and peers can hold them.
enum class ShareMode { kDenyNone, kDenyWrite, kDenyRead, kDenyAll };

// An open mode as the stdio mode texts give it ("rb", "rb+", "wb", "wb+",
// "ab", "rt" ...). Text mode reads and writes bytes unchanged, like binary:
// every line end volken writes is an explicit CR LF.
struct OpenMode {
  bool read = false;
  bool write = false;
  bool create = false;    // create when missing
  bool truncate = false;  // empty an existing file
  bool append = false;    // every write goes to the end
  // "x": a new file under exactly this name (its directories looked up as
  // always); EEXIST when a file of exactly that name exists. A file whose
  // name differs only in case is another file and is never opened.
  bool exclusive = false;
  // Parses a mode text; false for a text that is not one.
  static bool Parse(std::string_view mode, OpenMode* out);
};

// Drive letter ('A'..'Z', upper case) to host directory, from DRIVE lines.
using DriveMap = std::map<char, std::string>;

// A name that begins with a backslash names the root of the current drive;
// without one it names nothing, and every call on it fails with this.
inline constexpr int kNoCurrentDrive = ENXIO;
// Open of a FIFO, a device or a socket: only regular files are read or
// written (a FIFO would hang the run, a device would never end).
inline constexpr int kNotRegularFile = ENODEV;

// What a name stands for on the disk, in one canonical form (Identify), so
// that two names can be told apart from one file under two names.
struct FileIdentity {
  // The absolute host path: DRIVE map, case-blind lookup and every symbolic
  // link followed, no "." or "..", no doubled '/'. Its first `existing`
  // bytes name what exists; the components behind them do not (yet) and
  // stand as written.
  std::string path;
  size_t existing = 0;
  bool exists = false;  // the whole path
  // Where it exists: the file's device and inode, and whether it is a
  // regular file.
  uint64_t device = 0;
  uint64_t inode = 0;
  bool regular = false;
  bool directory = false;
};
// Whether two identities are one file: the same device and inode where both
// exist; where neither does, the same existing directory and the same
// missing rest without regard to ASCII case (once one is created, the other
// name finds it case-blind).
bool SameFile(const FileIdentity& a, const FileIdentity& b);
// A text that two identities share exactly when SameFile holds for them (a
// key for a table of many files).
std::string SameFileKey(const FileIdentity& id);

// The run's start time as the clock gives it (local time).
struct LocalTime {
  int year = 0;     // four digits
  int month = 0;    // 1 to 12
  int day = 0;      // 1 to 31
  int weekday = 0;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// Handle of an open file, valid until Close. Negative is no file.
using FileId = int;

// Another program that holds a file: its process id and its name (the
// kernel's name of the process, as ps shows it).
struct FileHolder {
  int pid = 0;
  std::string program;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- names ---
  // Sets the DRIVE map used by every later call that takes a name.
  virtual void SetDriveMap(const DriveMap& map) = 0;
  // Sets the current drive ('A'..'Z'; the run takes the drive of
  // VOLKENCFGPATH), the drive of a name that begins with a backslash. 0: no
  // current drive (the start), and such a name is no file at all.
  virtual void SetCurrentDrive(char letter) = 0;
  // The host path a name stands for: DRIVE translation, then case-blind
  // lookup of each component (an existing entry with the exact name first,
  // else the first entry in byte order that matches ignoring ASCII case,
  // else the name as written). Returns 0, ENOENT (unmapped drive) or
  // kNoCurrentDrive.
  virtual int HostPath(const std::string& name, std::string* host) = 0;
  // The case-blind lookups keep the listings of the directories they read
  // (and the kernel reports each change to them); the run ends that once its
  // area loop is over. Later lookups read their directories afresh. A hint:
  // it changes no answer.
  virtual void EndDirectoryCache() = 0;
  // The canonical identity of a name (see FileIdentity): HostPath, then every
  // link followed. 0, the errors of HostPath, or the error of a lookup that
  // failed otherwise than on a missing name.
  virtual int Identify(const std::string& name, FileIdentity* out) = 0;
  // Identify for many names, most of them existing files: the path of an
  // existing file whose name is no symbolic link is its host path, not made
  // canonical (SameFile and SameFileKey compare it by device and inode, and
  // it names the same file); every other identity is Identify's.
  virtual int QuickIdentify(const std::string& name, FileIdentity* out) {
    return Identify(name, out);
  }

  // --- files ---
  // Opens `name`. Under the sharing emulation the open conflicts (EACCES)
  // with another process's open whose access or deny mode excludes this one.
  // The open itself never waits (a FIFO, or a lease another program holds,
  // gives kNotRegularFile or EACCES at once); a directory gives EISDIR.
  virtual int Open(const std::string& name, const OpenMode& mode, ShareMode share, FileId* out) = 0;
  // Closes; returns the close error (a late write error), if any.
  virtual int Close(FileId id) = 0;
  // Reads up to n bytes at off; *got is what was read (0 at the end).
  virtual int ReadAt(FileId id, int64_t off, void* buf, size_t n, size_t* got) = 0;
  // Writes all n bytes at off (or at the end for an append-mode file).
  virtual int WriteAt(FileId id, int64_t off, const void* buf, size_t n) = 0;
  virtual int GetSize(FileId id, int64_t* size) = 0;
  virtual int SetSize(FileId id, int64_t size) = 0;
  // Flushes the file's data to the disk (fsync).
  virtual int Sync(FileId id) = 0;
  // Starts writing the file's data to the disk without waiting, so that the
  // Sync of several files that follows overlaps their transfers. A hint:
  // errors are left to Sync. A length of 0 means to the end of the file.
  virtual void StartWriteback(FileId id, int64_t off = 0, int64_t len = 0) {
    (void)id;
    (void)off;
    (void)len;
  }
  // WriteAt that may go on while the caller does (on a helper thread), with
  // StartWriteback of the bytes behind it when `writeback` is set. `buf`
  // must stay as it is, and the file open, until FinishWrite. Returns a
  // ticket (> 0) for FinishWrite, or, when the write is already done, 0 or
  // its error negated. This default writes at once.
  virtual int StartWrite(FileId id, int64_t off, const void* buf, size_t n, bool writeback) {
    const int e = WriteAt(id, off, buf, n);
    if (e == 0 && writeback) StartWriteback(id, off, static_cast<int64_t>(n));
    return -e;
  }
  // Waits for the write of `ticket`: 0 or its error. Every ticket must be
  // finished, each once.
  virtual int FinishWrite(int ticket) {
    (void)ticket;
    return EINVAL;
  }
  // Syncs the files (as Sync) and flushes the directories that hold the
  // names `dirs` (as SyncDir) while the caller goes on: the disk works
  // during the next steps of the run, on all of them at once. The files
  // must stay open until FinishSync. A ticket for FinishSync.
  virtual int StartSync(std::vector<FileId> files, std::vector<std::string> dirs) = 0;
  // Waits until the work of `ticket` is done: 0, or the error of the first
  // call (in the order the files, then the directories) that failed and in
  // *failed its index. Every ticket must be finished, each once.
  virtual int FinishSync(int ticket, size_t* failed) = 0;
  // Gives the file `id` the mode, owner and group of the file `like` (a file
  // re-created in place of another keeps what BBS nodes rely on). Best effort.
  virtual int CopyOwnership(FileId id, const std::string& like) = 0;

  // --- region locks (OFD locks on the file's one lock descriptor) ---
  // The mandatory-lock test of DOS: EACCES when another process holds a lock
  // on [off, off+len) that conflicts with reading (a write lock) or writing
  // (any lock); 0 when free.
  virtual int TestRegion(FileId id, int64_t off, int64_t len, bool for_write) = 0;
  // Exclusive lock, never waiting: 0, or EACCES when another process holds one.
  virtual int LockRegion(FileId id, int64_t off, int64_t len) = 0;
  virtual int UnlockRegion(FileId id, int64_t off, int64_t len) = 0;

  // --- names on disk ---
  // EACCES when another process holds the file open (DOS refuses then).
  virtual int Unlink(const std::string& name) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Exists(const std::string& name) = 0;
  // Flushes the directory that holds `name` (after creates, renames, deletes).
  virtual int SyncDir(const std::string& name) = 0;

  // --- other programs and a file ---
  // EACCES while another process has the file `name` open (what Unlink and
  // Rename wait for), 0 when none does.
  virtual int HeldElsewhere(const std::string& name) = 0;
  // Starts noting writes to the file `name` by any process (the kernel
  // reports them: exact, whatever the clock); a token for WrittenSince, or
  // -1 when writes cannot be watched.
  virtual int WatchWrites(const std::string& name) = 0;
  // Whether the file of `token` was written since WatchWrites; ends the
  // watch. False for -1.
  virtual bool WrittenSince(int token) = 0;

  // The other program that holds the file `name` (a lock on its bytes or
  // its sharing bytes, or only an open descriptor), where the system can
  // tell: a region lock's owner where the kernel names it (a process-owned
  // lock; an open file description's lock names none), else the first other
  // process that has the file open (only processes this user may inspect
  // are seen). False when it cannot tell. Slow (it may read every process's
  // descriptors): for a wait that has begun, not for every attempt.
  virtual bool FindHolder(const std::string& name, FileHolder* out) {
    (void)name;
    (void)out;
    return false;
  }

  // --- console ---
  // A key waiting on the keyboard: its byte, or -1 when none. A lone ESC is
  // 27; an escape sequence (arrow or function key) is consumed and read as 0.
  virtual int PollKey() = 0;
  // True once SIGINT, SIGTERM or SIGHUP arrived.
  virtual bool AbortRequested() = 0;
  // The pause between two attempts of a waiting retry loop.
  virtual void SleepMs(int ms) = 0;
  virtual LocalTime Now() = 0;
  // Milliseconds of a clock that is never set back, for how long a wait has
  // lasted (LOCKWAIT).
  virtual int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // --- the run ---
  // One run per installation: an exclusive lock on a reserved byte of `name`
  // (the Remote Access area configuration file), held until the process
  // ends. 0, EACCES when another run holds it, or the open's error. A
  // directory (one run per working directory) is locked whole.
  virtual int TakeRunLock(const std::string& name) = 0;
  // The figures of "Memory available.. : %lu - Stack Available : %d".
  virtual unsigned long MemoryAvailable() = 0;
  virtual int StackAvailable() = 0;
};

// The real thing. One per process.
Platform& RealPlatform();

}  // namespace volken

#endif  // VOLKEN_PLATFORM_PLATFORM_H_
