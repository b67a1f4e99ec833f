// Is a file open in another process? DOS refuses to rename or delete a file
// that another program holds open; on Linux both succeed, and a node still
// writing would write into a file nobody sees. These answer the question the
// two ways Linux allows.
#ifndef VOLKEN_PLATFORM_OPEN_ELSEWHERE_H_
#define VOLKEN_PLATFORM_OPEN_ELSEWHERE_H_

#include <sys/types.h>

#include <string>

namespace volken {

// Takes a write lease on `fd`, which the kernel grants only while no other
// descriptor of the file is open (in any process, this one included). The
// lease lasts until `fd` is closed; an open by another process meanwhile
// waits for that. Returns 0 (taken), EAGAIN (another descriptor is open), or
// another errno when leases cannot tell here (EACCES/EPERM: the file belongs
// to another user and we lack CAP_LEASE; EINVAL: not supported).
int TakeWriteLease(int fd);

// Scans /proc/<pid>/fd of every process but this one for the file (dev, ino).
// Sees only the processes this user may inspect.
bool OpenInOtherProcess(dev_t dev, ino_t ino);
// The same scan: the first such process's id, or 0.
pid_t ProcessWithFileOpen(dev_t dev, ino_t ino);

// The owner of a process-owned (classic POSIX) lock on the bytes below the
// sharing bytes of the open file `fd` that conflicts with a write lock, or
// 0 (no lock, or only open-file-description locks, which name no process).
pid_t RegionLockOwner(int fd);

// The kernel's name of process `pid` (/proc/<pid>/comm), or empty.
std::string ProgramName(pid_t pid);

}  // namespace volken

#endif  // VOLKEN_PLATFORM_OPEN_ELSEWHERE_H_
