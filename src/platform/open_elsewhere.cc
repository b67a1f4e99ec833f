#include "platform/open_elsewhere.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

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
  return errno == EBUSY ? EAGAIN : errno;
}

bool OpenInOtherProcess(dev_t dev, ino_t ino) {
  DirPtr proc(opendir("/proc"), closedir);
  if (!proc) return false;
  const std::string self = std::to_string(getpid());
  while (dirent* p = readdir(proc.get())) {
    if (!IsNumber(p->d_name) || self == p->d_name) continue;
    std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DirPtr fds(opendir(fd_dir.c_str()), closedir);
    if (!fds) continue;  // gone, or not ours to see
    while (dirent* f = readdir(fds.get())) {
      if (!IsNumber(f->d_name)) continue;
      struct stat st;
      std::string link = fd_dir + "/" + f->d_name;
      if (stat(link.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) return true;
    }
  }
  return false;
}

}  // namespace volken
