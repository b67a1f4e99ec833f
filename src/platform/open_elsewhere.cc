/*
 * Finds out whether, and by whom, a file is in use: through a write lease, a walk over /proc, or a
 * lock query on an open descriptor. The walk compares device and inode, not paths, so a second
 * hard link counts as the same file.
 */
#include "platform/open_elsewhere.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/share_lock.h"

namespace volken {

namespace {

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

// A lease break is signalled to the holder, SIGIO by default, whose default
// action ends the process. We hold leases for a moment and need no notice.
void IgnoreLeaseBreaks() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction old = {};
  // A SIGIO handler installed elsewhere in the program stays; only the default action is replaced.
  if (sigaction(SIGIO, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGIO, SIG_IGN);
}

bool IsNumber(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

int TakeWriteLease(int fd) {
  IgnoreLeaseBreaks();
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return 0;
  // EBUSY is folded into EAGAIN, so a caller tests one value for a file in use.
  return errno == EBUSY ? EAGAIN : errno;
}

bool OpenInOtherProcess(dev_t dev, ino_t ino) { return ProcessWithFileOpen(dev, ino) != 0; }

pid_t ProcessWithFileOpen(dev_t dev, ino_t ino) {
  DirPtr proc(opendir("/proc"), closedir);
  if (!proc) return 0;
  const std::string self = std::to_string(getpid());
  while (dirent* p = readdir(proc.get())) {
    // /proc also lists entries such as "meminfo"; only all-digit names, like "412", are processes.
    if (!IsNumber(p->d_name) || self == p->d_name) continue;
    std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DirPtr fds(opendir(fd_dir.c_str()), closedir);
    if (!fds) continue;  // gone, or not ours to see
    while (dirent* f = readdir(fds.get())) {
      if (!IsNumber(f->d_name)) continue;
      struct stat st;
      std::string link = fd_dir + "/" + f->d_name;
      // stat follows the link to the open file itself, so a file renamed since its open still
      // matches.
      if (stat(link.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
        return static_cast<pid_t>(std::atol(p->d_name));
    }
  }
  return 0;
}

pid_t RegionLockOwner(int fd) {
  // Zeroing also clears l_pid, which the kernel requires for F_OFD_GETLK.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = share::kGuard;
  while (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) return 0;
  }
  // An open-file-description lock reports l_pid as -1, which becomes 0 here.
  return fl.l_type != F_UNLCK && fl.l_pid > 0 ? fl.l_pid : 0;
}

std::string ProgramName(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  FILE* f = std::fopen(path.c_str(), "re");
  // The process may have ended since its id was found.
  if (f == nullptr) return std::string();
  char buf[64];
  std::string name;
  if (std::fgets(buf, sizeof buf, f) != nullptr) name = buf;
  std::fclose(f);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

}  // namespace volken
