// The Platform of a real run on Linux.
//
// Files are read and written with pread/pwrite on one descriptor per open.
// Every lock and lock test of a file goes through a second descriptor, one
// per (device, inode) for the whole process, opened read-write when the
// permissions allow (read-only, else a duplicate of the first open, when
// not), shared by all opens of the file and closed with the last of them.
// Its locks are open-file-description locks: they belong to that descriptor,
// not to the process, so closing some other descriptor of the file (which
// drops classic POSIX locks) leaves them alone, and our own opens never
// conflict with each other. Sharing modes: share_lock.h.
//
// Not thread-safe: a run is one thread (two helper threads below close
// descriptors and sync files for it, touching nothing else).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/dir_listing.h"
#include "platform/dos_path.h"
#include "platform/open_elsewhere.h"
#include "platform/platform.h"
#include "platform/share_lock.h"
#include "platform/sysinfo.h"
#include "platform/thread_annotations.h"

namespace volken {

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// How long an open waits for another process's check-and-claim to end.
constexpr int kGuardTries = 200;
constexpr long kGuardPauseNs = 100000;

struct LockFile {
  int fd = -1;
  bool readable = false;
  bool writable = false;
  int opens = 0;
  std::array<int, share::kBytes> refs{};  // our opens holding each claim byte
};

struct OpenFile {
  int fd = -1;
  FileKey key{};
  share::Claims claims{};
};

void PauseBriefly() {
  struct timespec ts = {0, kGuardPauseNs};
  nanosleep(&ts, nullptr);
}

// What a failed open(2) means to the caller.
int OpenError(int e) {
  // The kernel's EACCES is a permission denial, not a sharing conflict:
  // waiting for it would wait forever.
  if (e == EACCES) return EPERM;
  // Only a non-blocking open meets another program's lease: the file is in
  // use, which is what a lock failure says.
  if (e == EWOULDBLOCK) return EACCES;
  // A FIFO without a reader, a device without its driver.
  if (e == ENXIO || e == ENODEV) return kNotRegularFile;
  return e;
}

int CloseFd(int fd) {
  // Linux releases the descriptor even when close reports an error; never
  // close it twice.
  return close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// The last descriptor of a deleted file: closing it frees the file's pages
// and blocks, which for a large backup takes a millisecond or more. One
// helper thread does it while the run goes on; nothing else uses the
// descriptors any more, so their numbers stay taken until then. What is
// still queued at exit the kernel closes.
class BackgroundCloser {
 public:
  void Close(const std::vector<int>& fds) VOLKEN_EXCLUDES(mutex_) {
    if (fds.empty()) return;
    {
      MutexLock lock(mutex_);
      if (!started_) {
        try {
          std::thread([this] { Run(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
          // No thread: close them here.
        }
      }
      if (started_) {
        queue_.insert(queue_.end(), fds.begin(), fds.end());
        ready_.notify_one();
        return;
      }
    }
    for (int fd : fds) CloseFd(fd);
  }

 private:
  [[noreturn]] void Run() VOLKEN_EXCLUDES(mutex_) {
    for (;;) {
      int fd;
      {
        MutexLock lock(mutex_);
        while (queue_.empty()) mutex_.Wait(ready_);
        fd = queue_.front();
        queue_.pop_front();
      }
      CloseFd(fd);
    }
  }

  Mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<int> queue_ VOLKEN_GUARDED_BY(mutex_);
  bool started_ VOLKEN_GUARDED_BY(mutex_) = false;
};

// The syncs of StartSync. A job's fsyncs (its files', then its
// directories') are handed to the helper threads together, each its own
// operation, so that the disk works on all of them at once while the run
// goes on: an area's round of three files and three directories costs about
// the time of its slowest sync, not of the six in turn. Without a thread a
// job is done when it is finished.
class BackgroundSyncer {
 public:
  int Start(std::vector<int> fds, std::vector<std::string> dirs) VOLKEN_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    StartWorkers();
    const int ticket = ++last_;
    Job& job = jobs_[ticket];
    job.fds = std::move(fds);
    job.dirs = std::move(dirs);
    job.errors.assign(job.fds.size() + job.dirs.size(), 0);
    job.left = job.errors.size();
    if (workers_ > 0) {
      for (size_t i = 0; i < job.errors.size(); ++i) queue_.push_back(Operation{ticket, i});
      ready_.notify_all();
    }
    return ticket;
  }

  int Finish(int ticket, size_t* failed) VOLKEN_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto it = jobs_.find(ticket);
    if (it == jobs_.end()) return EINVAL;
    Job& job = it->second;
    if (workers_ == 0) {
      // No helper: the work is done here, in order, up to the first failure.
      for (size_t i = 0; i < job.errors.size(); ++i) {
        job.errors[i] = Do(job, i);
        if (job.errors[i] != 0) break;
      }
      job.left = 0;
    }
    while (job.left > 0) mutex_.Wait(done_);
    int error = 0;
    for (size_t i = 0; i < job.errors.size() && error == 0; ++i) {
      error = job.errors[i];
      if (error != 0) *failed = i;
    }
    jobs_.erase(it);
    return error;
  }

 private:
  // A round's six syncs at once.
  static constexpr int kWorkers = 6;

  struct Job {
    std::vector<int> fds;
    std::vector<std::string> dirs;  // host paths
    std::vector<int> errors;        // per operation: the files, then the directories
    size_t left = 0;                // operations not done yet
  };
  // Operation `index` of the job `ticket`.
  struct Operation {
    int ticket;
    size_t index;
  };

  void StartWorkers() VOLKEN_REQUIRES(mutex_) {
    if (tried_) return;
    tried_ = true;
    for (int i = 0; i < kWorkers; ++i) {
      try {
        std::thread([this] { Run(); }).detach();
        ++workers_;
      } catch (const std::system_error&) {
        break;  // those that started do the work
      }
    }
  }

  // Operation `index` of `job`: 0 or the error. The job's descriptors and
  // names stay as they are until it is finished, so this reads them
  // without the lock.
  static int Do(const Job& job, size_t index) {
    if (index < job.fds.size()) return fsync(job.fds[index]) == 0 ? 0 : errno;
    const std::string& d = job.dirs[index - job.fds.size()];
    const int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int e = fd < 0 ? errno : fsync(fd) == 0 ? 0 : errno;
    if (fd >= 0) CloseFd(fd);
    return e;
  }

  [[noreturn]] void Run() VOLKEN_EXCLUDES(mutex_) {
    for (;;) {
      const Job* job;
      Operation op;
      {
        MutexLock lock(mutex_);
        while (queue_.empty()) mutex_.Wait(ready_);
        op = queue_.front();
        queue_.pop_front();
        job = &jobs_.at(op.ticket);  // std::map: stays where it is until erased
      }
      const int e = Do(*job, op.index);
      {
        MutexLock lock(mutex_);
        Job& j = jobs_.at(op.ticket);
        j.errors[op.index] = e;
        if (--j.left == 0) done_.notify_all();
      }
    }
  }

  Mutex mutex_;
  std::condition_variable_any ready_, done_;
  std::deque<Operation> queue_ VOLKEN_GUARDED_BY(mutex_);
  std::map<int, Job> jobs_ VOLKEN_GUARDED_BY(mutex_);
  int last_ VOLKEN_GUARDED_BY(mutex_) = 0;
  int workers_ VOLKEN_GUARDED_BY(mutex_) = 0;
  bool tried_ VOLKEN_GUARDED_BY(mutex_) = false;
};

// Writes all n bytes at off: 0 or the error. On an O_APPEND descriptor
// Linux's pwrite appends whatever the offset.
int WriteAll(int fd, int64_t off, const unsigned char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r =
        pwrite(fd, p + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return EIO;
    done += static_cast<size_t>(r);
  }
  return 0;
}

// The writes of StartWrite: one helper thread makes them in the order they
// were started (each with its writeback behind it), so that copying the
// bytes into the kernel's cache and handing them on to the disk go on while
// the run fills its next buffer. Without a thread a write is made at once.
class BackgroundWriter {
 public:
  // A ticket, or 0 when no helper runs (the caller writes itself).
  int Start(int fd, int64_t off, const void* buf, size_t n, bool writeback)
      VOLKEN_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!tried_) {
      tried_ = true;
      try {
        std::thread([this] { Run(); }).detach();
        running_ = true;
      } catch (const std::system_error&) {
        // No thread: every write is made by its caller.
      }
    }
    if (!running_) return 0;
    const int ticket = ++last_;
    queue_.push_back(Job{ticket, fd, off, static_cast<const unsigned char*>(buf), n, writeback});
    if (sleeping_) ready_.notify_one();
    return ticket;
  }

  int Finish(int ticket) VOLKEN_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      auto it = done_.find(ticket);
      if (it != done_.end()) {
        const int e = it->second;
        done_.erase(it);
        return e;
      }
      mutex_.Wait(finished_);
    }
  }

 private:
  struct Job {
    int ticket;
    int fd;
    int64_t off;
    const unsigned char* buf;
    size_t n;
    bool writeback;
  };

  [[noreturn]] void Run() VOLKEN_EXCLUDES(mutex_) {
    for (;;) {
      Job job;
      {
        MutexLock lock(mutex_);
        while (queue_.empty()) {
          sleeping_ = true;
          mutex_.Wait(ready_);
          sleeping_ = false;
        }
        job = queue_.front();
        queue_.pop_front();
      }
      const int e = WriteAll(job.fd, job.off, job.buf, job.n);
      if (e == 0 && job.writeback)
        sync_file_range(job.fd, static_cast<off_t>(job.off), static_cast<off_t>(job.n),
                        SYNC_FILE_RANGE_WRITE);
      {
        MutexLock lock(mutex_);
        done_[job.ticket] = e;
        finished_.notify_all();
      }
    }
  }

  Mutex mutex_;
  std::condition_variable_any ready_, finished_;
  std::deque<Job> queue_ VOLKEN_GUARDED_BY(mutex_);
  std::map<int, int> done_ VOLKEN_GUARDED_BY(mutex_);  // ticket -> error
  bool sleeping_ VOLKEN_GUARDED_BY(mutex_) = false;
  int last_ VOLKEN_GUARDED_BY(mutex_) = 0;
  bool tried_ VOLKEN_GUARDED_BY(mutex_) = false;
  bool running_ VOLKEN_GUARDED_BY(mutex_) = false;
};

BackgroundWriter& Writer() {
  // Never destroyed, like the closer.
  static BackgroundWriter* writer = new BackgroundWriter;
  return *writer;
}

BackgroundSyncer& Syncer() {
  // Never destroyed, like the closer.
  static BackgroundSyncer* syncer = new BackgroundSyncer;
  return *syncer;
}

BackgroundCloser& Closer() {
  // Never destroyed: the thread may still wait on it while the process ends.
  static BackgroundCloser* closer = new BackgroundCloser;
  return *closer;
}

void CloseInBackground(const std::vector<int>& fds) { Closer().Close(fds); }

}  // namespace

namespace {

class RealPlatformImpl final : public Platform {
 public:
  void SetDriveMap(const DriveMap& map) override { drives_ = map; }
  void SetCurrentDrive(char letter) override { current_drive_ = letter; }

  int HostPath(const std::string& name, std::string* host) override {
    return DosToHostPath(name, drives_, host, current_drive_);
  }

  void EndDirectoryCache() override { EndDirectoryListings(); }

  int Identify(const std::string& name, FileIdentity* out) override {
    *out = FileIdentity{};
    std::string host;
    if (int e = HostPath(name, &host)) return e;
    return IdentifyHostPath(host, out);
  }

  int QuickIdentify(const std::string& name, FileIdentity* out) override {
    *out = FileIdentity{};
    std::string host;
    if (int e = HostPath(name, &host)) return e;
    return QuickIdentifyHostPath(host, out);
  }

  int Open(const std::string& name, const OpenMode& mode, ShareMode share, FileId* out) override {
    *out = -1;
    if (!mode.read && !mode.write) return EINVAL;
    std::string host;
    if (int e = mode.exclusive ? DosToNewHostPath(name, drives_, &host, current_drive_)
                               : HostPath(name, &host))
      return e;
    // Never waiting in open(): a FIFO opens at once (for writing without a
    // reader it fails), and a lease another program holds is a lock.
    int flags = O_CLOEXEC | O_NONBLOCK |
                (mode.read && mode.write ? O_RDWR
                 : mode.write            ? O_WRONLY
                                         : O_RDONLY);
    if (mode.create) flags |= O_CREAT;
    if (mode.exclusive) flags |= O_EXCL;
    if (mode.append) flags |= O_APPEND;
    // No O_TRUNC: an open that another process's denial refuses must not
    // have emptied the file first.
    int fd;
    do {
      fd = open(host.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return OpenError(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int e = errno;
      CloseFd(fd);
      return e;
    }
    if (!S_ISREG(st.st_mode)) {
      CloseFd(fd);
      return S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    }
    // Reads and writes of a regular file block as they always do.
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
      const int e = errno;
      CloseFd(fd);
      return e;
    }
    OpenFile f;
    f.fd = fd;
    f.key = {st.st_dev, st.st_ino};
    f.claims[share::kRead] = mode.read;
    f.claims[share::kWrite] = mode.write;
    f.claims[share::kDenyRead] = share == ShareMode::kDenyRead || share == ShareMode::kDenyAll;
    f.claims[share::kDenyWrite] = share == ShareMode::kDenyWrite || share == ShareMode::kDenyAll;
    LockFile* lf = nullptr;
    int e = AcquireLockFile(fd, f.key, &lf);
    if (e == 0) e = Claim(*lf, f.claims);
    if (e == 0 && mode.truncate && ftruncate(fd, 0) != 0) {
      e = errno;
      Unclaim(*lf, f.claims);
    }
    if (e != 0) {
      if (lf != nullptr) ReleaseLockFile(f.key);
      CloseFd(fd);
      return e;
    }
    *out = Store(f);
    return 0;
  }

  int Close(FileId id) override {
    OpenFile* f = Find(id);
    if (f == nullptr) return EBADF;
    OpenFile copy = *f;
    files_[static_cast<size_t>(id)] = OpenFile{};
    int e = CloseFd(copy.fd);
    auto it = locks_.find(copy.key);
    if (it != locks_.end()) {
      Unclaim(*it->second, copy.claims);
      ReleaseLockFile(copy.key);
    }
    return e;
  }

  int ReadAt(FileId id, int64_t off, void* buf, size_t n, size_t* got) override {
    *got = 0;
    OpenFile* f = Find(id);
    if (f == nullptr) return EBADF;
    auto* p = static_cast<unsigned char*>(buf);
    while (*got < n) {
      ssize_t r =
          pread(f->fd, p + *got, n - *got, static_cast<off_t>(off) + static_cast<off_t>(*got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (r == 0) break;
      *got += static_cast<size_t>(r);
    }
    return 0;
  }

  int WriteAt(FileId id, int64_t off, const void* buf, size_t n) override {
    OpenFile* f = Find(id);
    if (f == nullptr) return EBADF;
    return WriteAll(f->fd, off, static_cast<const unsigned char*>(buf), n);
  }

  int StartWrite(FileId id, int64_t off, const void* buf, size_t n, bool writeback) override {
    OpenFile* f = Find(id);
    if (f == nullptr) return -EBADF;
    if (const int ticket = Writer().Start(f->fd, off, buf, n, writeback)) return ticket;
    return Platform::StartWrite(id, off, buf, n, writeback);
  }

  int FinishWrite(int ticket) override { return Writer().Finish(ticket); }

  int GetSize(FileId id, int64_t* size) override {
    OpenFile* f = Find(id);
    if (f == nullptr) return EBADF;
    struct stat st;
    if (fstat(f->fd, &st) != 0) return errno;
    *size = st.st_size;
    return 0;
  }

  int SetSize(FileId id, int64_t size) override {
    OpenFile* f = Find(id);
    if (f == nullptr) return EBADF;
    if (size < 0) return EINVAL;
    while (ftruncate(f->fd, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int Sync(FileId id) override {
    OpenFile* f = Find(id);
    if (f == nullptr) return EBADF;
    return fsync(f->fd) == 0 ? 0 : errno;
  }

  int StartSync(std::vector<FileId> files, std::vector<std::string> dirs) override {
    std::vector<int> fds;
    for (FileId id : files) {
      OpenFile* f = Find(id);
      fds.push_back(f == nullptr ? -1 : f->fd);
    }
    std::vector<std::string> hosts;
    for (const std::string& name : dirs) {
      std::string host;
      if (HostPath(name, &host) != 0) host = name;
      const size_t slash = host.find_last_of('/');
      hosts.push_back(slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash));
    }
    return Syncer().Start(std::move(fds), std::move(hosts));
  }

  int FinishSync(int ticket, size_t* failed) override { return Syncer().Finish(ticket, failed); }

  void StartWriteback(FileId id, int64_t off, int64_t len) override {
    OpenFile* f = Find(id);
    if (f != nullptr)
      sync_file_range(f->fd, static_cast<off_t>(off), static_cast<off_t>(len),
                      SYNC_FILE_RANGE_WRITE);
  }

  int CopyOwnership(FileId id, const std::string& like) override {
    OpenFile* f = Find(id);
    if (f == nullptr) return EBADF;
    std::string host;
    if (int e = HostPath(like, &host)) return e;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return errno;
    // Owner first: a change of owner clears the set-id bits that chmod sets.
    if (fchown(f->fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
    if (fchmod(f->fd, st.st_mode & 07777) != 0) return errno;
    return 0;
  }

  int TestRegion(FileId id, int64_t off, int64_t len, bool for_write) override {
    LockFile* lf = LockOf(id);
    if (lf == nullptr) return EBADF;
    if (len <= 0) return 0;
    return share::TestLock(lf->fd, for_write ? F_WRLCK : F_RDLCK, static_cast<off_t>(off),
                           static_cast<off_t>(len));
  }

  int LockRegion(FileId id, int64_t off, int64_t len) override {
    LockFile* lf = LockOf(id);
    if (lf == nullptr) return EBADF;
    // A read-only descriptor can only take a shared lock; it still keeps
    // every writer out, as an emulator does for DOS locks on such handles.
    return share::SetLock(lf->fd, lf->writable ? F_WRLCK : F_RDLCK, static_cast<off_t>(off),
                          static_cast<off_t>(len));
  }

  int UnlockRegion(FileId id, int64_t off, int64_t len) override {
    LockFile* lf = LockOf(id);
    if (lf == nullptr) return EBADF;
    return share::SetLock(lf->fd, F_UNLCK, static_cast<off_t>(off), static_cast<off_t>(len));
  }

  int Unlink(const std::string& name) override {
    std::string host;
    if (int e = HostPath(name, &host)) return e;
    std::vector<int> leases;
    int e = CheckNotOpenElsewhere(host, &leases);
    if (e == 0 && unlink(host.c_str()) != 0) e = errno == EACCES ? EPERM : errno;
    if (e == 0) {
      CloseInBackground(leases);
    } else {
      for (int fd : leases) CloseFd(fd);
    }
    return e;
  }

  int Rename(const std::string& from, const std::string& to) override {
    std::string host_from, host_to;
    if (int e = HostPath(from, &host_from)) return e;
    if (int e = HostPath(to, &host_to)) return e;
    std::vector<int> leases, replaced_leases;
    int e = CheckNotOpenElsewhere(host_from, &leases);
    // The file a rename replaces must not be open elsewhere either: a node
    // would go on using a file that is gone.
    struct stat a, b;
    bool replaces = false;
    if (e == 0 && lstat(host_from.c_str(), &a) == 0 && lstat(host_to.c_str(), &b) == 0 &&
        (a.st_dev != b.st_dev || a.st_ino != b.st_ino)) {
      replaces = b.st_nlink == 1;
      e = CheckNotOpenElsewhere(host_to, &replaced_leases);
    }
    if (e == 0 && rename(host_from.c_str(), host_to.c_str()) != 0)
      e = errno == EACCES ? EPERM : errno;
    for (int fd : leases) CloseFd(fd);
    if (e == 0 && replaces) {
      // The replaced file is gone, and it may be large: freeing it is the
      // helper thread's work, as for a deleted file.
      CloseInBackground(replaced_leases);
    } else {
      for (int fd : replaced_leases) CloseFd(fd);
    }
    return e;
  }

  bool Exists(const std::string& name) override {
    std::string host;
    if (HostPath(name, &host) != 0) return false;
    struct stat st;
    return stat(host.c_str(), &st) == 0;
  }

  int SyncDir(const std::string& name) override {
    std::string host;
    if (int e = HostPath(name, &host)) return e;
    size_t slash = host.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = fsync(fd) == 0 ? 0 : errno;
    CloseFd(fd);
    return e;
  }

  int HeldElsewhere(const std::string& name) override {
    std::string host;
    if (int e = HostPath(name, &host)) return e;
    std::vector<int> leases;
    const int e = CheckNotOpenElsewhere(host, &leases);
    for (int fd : leases) CloseFd(fd);
    return e;
  }

  bool FindHolder(const std::string& name, FileHolder* out) override {
    std::string host;
    if (HostPath(name, &host) != 0) return false;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const FileKey key{st.st_dev, st.st_ino};
    // Short waits on one file come in runs (a node's record locks): the
    // holder found is taken for a second without a new scan of every
    // process.
    const int64_t now = SteadyMs();
    if (holder_.holder.pid > 0 && holder_.key == key && now - holder_.at < kHolderAgeMs) {
      *out = holder_.holder;
      return true;
    }
    pid_t pid = 0;
    if (auto own = locks_.find(key); own != locks_.end()) {
      pid = RegionLockOwner(own->second->fd);
    } else {
      // No lock of ours lives on this descriptor: its close drops nothing.
      const int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        pid = RegionLockOwner(fd);
        CloseFd(fd);
      }
    }
    if (pid == 0) pid = ProcessWithFileOpen(st.st_dev, st.st_ino);
    holder_ = {key, now, FileHolder{}};
    if (pid > 0) {
      holder_.holder.pid = static_cast<int>(pid);
      holder_.holder.program = ProgramName(pid);
      if (holder_.holder.program.empty()) holder_.holder.program = "a program";
    }
    *out = holder_.holder;
    return pid > 0;
  }

  int WatchWrites(const std::string& name) override {
    std::string host;
    if (HostPath(name, &host) != 0) return -1;
    if (watch_fd_ < 0) {
      // Kept to the end of the process, which closes it.
      watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (watch_fd_ < 0) return -1;
    const int wd = inotify_add_watch(watch_fd_, host.c_str(), IN_MODIFY);
    if (wd >= 0) written_.erase(wd);
    return wd;
  }

  bool WrittenSince(int token) override {
    if (token < 0 || watch_fd_ < 0) return false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = read(watch_fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        // A lost report may have been a write: every watch counts as written.
        if (e->mask & IN_Q_OVERFLOW) overflowed_ = true;
        if (e->mask & IN_MODIFY) written_.insert(e->wd);
      }
    }
    const bool written = overflowed_ || written_.count(token) != 0;
    written_.erase(token);
    inotify_rm_watch(watch_fd_, token);
    return written;
  }

  int PollKey() override { return volken::PollKey(); }
  bool AbortRequested() override { return volken::AbortRequested(); }
  void SleepMs(int ms) override { volken::SleepMs(ms); }
  LocalTime Now() override { return LocalNow(); }

  int TakeRunLock(const std::string& name) override {
    std::string host;
    if (int e = HostPath(name, &host)) return e;
    bool writable = true;
    int fd = open(host.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EISDIR) return LockDirectory(host);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
      writable = false;
      fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) return errno == ENXIO || errno == ENODEV ? kNotRegularFile : errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int e = errno;
      CloseFd(fd);
      return e;
    }
    if (!S_ISREG(st.st_mode)) {
      CloseFd(fd);
      return kNotRegularFile;
    }
    FileKey key{st.st_dev, st.st_ino};
    if (run_locks_.count(key) != 0) {
      CloseFd(fd);
      return 0;
    }
    int e;
    if (writable) {
      e = share::SetLock(fd, F_WRLCK, share::kRunLock, 1);
    } else {
      // Without write access only a shared lock is possible: claim it, then
      // look for anyone else's. Two such runs racing may both give up; they
      // never both go on.
      e = share::SetLock(fd, F_RDLCK, share::kRunLock, 1);
      if (e == 0) e = share::TestLock(fd, F_WRLCK, share::kRunLock, 1);
    }
    if (e != 0) {
      CloseFd(fd);
      return e;
    }
    run_locks_[key] = fd;  // kept open until the process ends
    return 0;
  }

  unsigned long MemoryAvailable() override { return SystemMemoryAvailable(); }

  int StackAvailable() override { return StackBytesAvailable(); }

 private:
  // A directory is locked whole (flock), which needs no write access.
  int LockDirectory(const std::string& host) {
    const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int e = errno;
      CloseFd(fd);
      return e;
    }
    const FileKey key{st.st_dev, st.st_ino};
    if (run_locks_.count(key) != 0) {
      CloseFd(fd);
      return 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno == EWOULDBLOCK ? EACCES : errno;
      CloseFd(fd);
      return e;
    }
    run_locks_[key] = fd;  // kept open until the process ends
    return 0;
  }

  OpenFile* Find(FileId id) {
    if (id < 0 || static_cast<size_t>(id) >= files_.size()) return nullptr;
    OpenFile& f = files_[static_cast<size_t>(id)];
    return f.fd < 0 ? nullptr : &f;
  }

  LockFile* LockOf(FileId id) {
    OpenFile* f = Find(id);
    if (f == nullptr) return nullptr;
    auto it = locks_.find(f->key);
    return it == locks_.end() ? nullptr : it->second.get();
  }

  FileId Store(const OpenFile& f) {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].fd < 0) {
        files_[i] = f;
        return static_cast<FileId>(i);
      }
    }
    files_.push_back(f);
    return static_cast<FileId>(files_.size() - 1);
  }

  // The file's lock descriptor, opened for the first open of the file. The
  // reopen goes through /proc/self/fd so that it reaches the same inode even
  // if the name was renamed meanwhile.
  int AcquireLockFile(int fd, const FileKey& key, LockFile** out) {
    auto it = locks_.find(key);
    if (it != locks_.end()) {
      ++it->second->opens;
      *out = it->second.get();
      return 0;
    }
    auto lf = std::make_unique<LockFile>();
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    static constexpr int kTries[] = {O_RDWR, O_RDONLY};
    for (int how : kTries) {
      int l = open(self.c_str(), how | O_CLOEXEC);
      if (l < 0) continue;
      struct stat st;
      if (fstat(l, &st) == 0 && st.st_dev == key.first && st.st_ino == key.second) {
        lf->fd = l;
        lf->readable = true;
        lf->writable = how == O_RDWR;
        break;
      }
      CloseFd(l);
    }
    if (lf->fd < 0) {
      // No /proc, or a file we may only write: share the open's description.
      int l = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (l < 0) return errno;
      int fl = fcntl(l, F_GETFL);
      lf->fd = l;
      lf->readable = (fl & O_ACCMODE) != O_WRONLY;
      lf->writable = (fl & O_ACCMODE) != O_RDONLY;
    }
    lf->opens = 1;
    *out = lf.get();
    locks_[key] = std::move(lf);
    return 0;
  }

  void ReleaseLockFile(const FileKey& key) {
    auto it = locks_.find(key);
    if (it == locks_.end()) return;
    if (--it->second->opens > 0) return;
    CloseFd(it->second->fd);  // drops every lock we held on the file
    locks_.erase(it);
  }

  // Check-and-claim of an open's sharing bytes (share_lock.h). 0 or EACCES.
  int Claim(LockFile& lf, const share::Claims& want) {
    // A descriptor that cannot read cannot hold shared locks: such an open
    // (a file we may only write) claims nothing.
    if (!lf.readable) return 0;
    bool guarded = false;
    if (lf.writable) {
      for (int i = 0; i < kGuardTries && !guarded; ++i) {
        int e = share::SetLock(lf.fd, F_WRLCK, share::kGuard, 1);
        if (e == 0) {
          guarded = true;
        } else if (e == EACCES) {
          PauseBriefly();
        } else {
          break;  // cannot lock here at all: go on without the guard
        }
      }
      if (!guarded && share::TestLock(lf.fd, F_WRLCK, share::kGuard, 1) == EACCES) return EACCES;
    }
    share::Claims fresh{};
    int e = 0;
    for (int b = 0; b < share::kBytes && e == 0; ++b) {
      if (!want[b] || lf.refs[b] > 0) continue;
      e = share::SetLock(lf.fd, F_RDLCK, share::kHasRead + b, 1);
      if (e == 0) fresh[b] = true;
    }
    share::Claims avoid = share::ConflictingBytes(want);
    for (int b = 0; b < share::kBytes && e == 0; ++b) {
      if (avoid[b]) e = share::TestLock(lf.fd, F_WRLCK, share::kHasRead + b, 1);
    }
    if (e == 0) {
      for (int b = 0; b < share::kBytes; ++b)
        if (want[b]) ++lf.refs[b];
    } else {
      for (int b = 0; b < share::kBytes; ++b)
        if (fresh[b]) share::SetLock(lf.fd, F_UNLCK, share::kHasRead + b, 1);
    }
    if (guarded) share::SetLock(lf.fd, F_UNLCK, share::kGuard, 1);
    if (e != 0 && e != EACCES) return 0;  // locks unsupported here: no emulation
    return e;
  }

  void Unclaim(LockFile& lf, const share::Claims& held) {
    if (!lf.readable) return;
    for (int b = 0; b < share::kBytes; ++b) {
      if (!held[b] || lf.refs[b] == 0) continue;
      if (--lf.refs[b] == 0) share::SetLock(lf.fd, F_UNLCK, share::kHasRead + b, 1);
    }
  }

  // Whether another process has the file open; 0 or EACCES. Evidence, in
  // order: sharing bytes held by others; a write lease refused; where leases
  // cannot tell, the descriptors of other processes in /proc. An open of our
  // own is not another process: with one, the lease (which counts ours too)
  // is skipped for the /proc scan. Leases that were granted are added to
  // `leases` and last until the caller closes them after its operation.
  int CheckNotOpenElsewhere(const std::string& host, std::vector<int>* leases) {
    struct stat st;
    if (lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;  // the call reports
    FileKey key{st.st_dev, st.st_ino};
    auto own = locks_.find(key);
    bool ours = own != locks_.end() || run_locks_.count(key) != 0;
    int probe = -1;
    int test_fd = -1;
    if (own != locks_.end()) {
      test_fd = own->second->fd;
    } else {
      probe = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      if (probe < 0 && errno == EWOULDBLOCK) return EACCES;  // another's lease
      struct stat pst;
      if (probe >= 0 &&
          (fstat(probe, &pst) != 0 || pst.st_ino != st.st_ino || pst.st_dev != st.st_dev)) {
        CloseFd(probe);
        probe = -1;
      }
      test_fd = probe;
    }
    if (test_fd >= 0 &&
        share::TestLock(test_fd, F_WRLCK, share::kHasRead, share::kBytes) == EACCES) {
      if (probe >= 0) CloseFd(probe);
      return EACCES;
    }
    if (!ours && probe >= 0) {
      int e = TakeWriteLease(probe);
      if (e == 0) {
        leases->push_back(probe);
        return 0;
      }
      CloseFd(probe);
      if (e == EAGAIN) return EACCES;
    } else if (probe >= 0) {
      CloseFd(probe);
    }
    return OpenInOtherProcess(st.st_dev, st.st_ino) ? EACCES : 0;
  }

  // The last answer of FindHolder, reused for a while.
  static constexpr int64_t kHolderAgeMs = 1000;
  struct HolderAnswer {
    FileKey key{};
    int64_t at = 0;
    FileHolder holder;
  };
  HolderAnswer holder_;

  DriveMap drives_;
  char current_drive_ = 0;
  std::vector<OpenFile> files_;
  std::map<FileKey, std::unique_ptr<LockFile>> locks_;
  std::map<FileKey, int> run_locks_;
  // Watches for writes to a file by any process (WatchWrites).
  int watch_fd_ = -1;
  std::set<int> written_;
  bool overflowed_ = false;
};

}  // namespace

Platform& RealPlatform() {
  // Never destroyed: exit paths may still close streams after static
  // destructors have run.
  static RealPlatformImpl* platform = new RealPlatformImpl;
  return *platform;
}

}  // namespace volken
