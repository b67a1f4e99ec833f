/*
 * Takes and probes byte-range locks with the open-file-description commands of fcntl, and maps an
 * open's claims to the bytes that would conflict.
 */
#include "platform/share_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace volken::share {

int SetLock(int fd, short type, off_t start, off_t len) {
  // The zeroed struct matters: these commands demand l_pid to be 0.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EACCES) ? EACCES : errno;
  }
  return 0;
}

int TestLock(int fd, short type, off_t start, off_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  while (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) return errno;
  }
  return fl.l_type == F_UNLCK ? 0 : EACCES;
}

// Access and denial swap places: wanting read and deny-write yields deny-read and write.
Claims ConflictingBytes(const Claims& want) {
  Claims c{};
  c[kDenyRead] = want[kRead];
  c[kDenyWrite] = want[kWrite];
  c[kRead] = want[kDenyRead];
  c[kWrite] = want[kDenyWrite];
  return c;
}

}  // namespace volken::share
