// DOS sharing modes and the run lock, emulated with open-file-description
// locks (F_OFD_*) on reserved bytes of the file itself.
//
// The bytes lie above 4 GiB, beyond any Remote Access file and beyond the
// database library's whole-table range (0 to 0x7FFFFFFF); a lock there needs
// no data there. Offsets (docs/running.md lists the same):
//
//   0x100000000  guard       exclusive, held for the microseconds of one
//                            check-and-claim by processes that can write-lock
//   0x100000001  has read    shared, by every open with read access
//   0x100000002  has write   shared, by every open with write access
//   0x100000003  denies read shared, by opens with deny-read or deny-all
//   0x100000004  denies write shared, by opens with deny-write or deny-all
//   0x100000010  run lock    exclusive, one volken run per installation
//                            (on the Remote Access area configuration file)
//
// An open claims its bytes first and then looks for another process's lock
// on the bytes it must not meet (read access vs denies read, write access vs
// denies write, denies read vs has read, denies write vs has write). Claim
// before check means two racing opens may both fail (and retry) but never
// both succeed, also for a process whose descriptor is read-only and cannot
// take the guard. A process's own locks never conflict with each other: a
// process keeps one lock descriptor per file and counts its claims per byte.
#ifndef VOLKEN_PLATFORM_SHARE_LOCK_H_
#define VOLKEN_PLATFORM_SHARE_LOCK_H_

#include <sys/types.h>

#include <array>

namespace volken::share {

constexpr off_t kGuard = 0x100000000LL;
constexpr off_t kHasRead = kGuard + 1;
constexpr off_t kHasWrite = kGuard + 2;
constexpr off_t kDeniesRead = kGuard + 3;
constexpr off_t kDeniesWrite = kGuard + 4;
constexpr off_t kRunLock = kGuard + 0x10;

// The claim bytes as an array index: kHasRead + index.
enum Byte { kRead = 0, kWrite = 1, kDenyRead = 2, kDenyWrite = 3, kBytes = 4 };
using Claims = std::array<bool, kBytes>;

// Sets a lock of `type` (F_RDLCK, F_WRLCK, F_UNLCK) on [start, start+len)
// without waiting. 0, EACCES when another holder conflicts, or errno.
int SetLock(int fd, short type, off_t start, off_t len);

// Whether another open file description holds a lock on [start, start+len)
// that conflicts with a lock of `type`. 0 free, EACCES held, or errno.
int TestLock(int fd, short type, off_t start, off_t len);

// The bytes an open with this access and these denials must not find held
// by another process.
Claims ConflictingBytes(const Claims& want);

}  // namespace volken::share

#endif  // VOLKEN_PLATFORM_SHARE_LOCK_H_
