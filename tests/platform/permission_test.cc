// A permission denial is not a lock: the guarded operations must not wait
// for it forever.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "test_support.h"

namespace volken::test {
namespace {

// Runs `body` in `dir` as an unprivileged user (root bypasses file
// permissions) and returns its exit code. The directory is entered first:
// the checkout may lie in a directory that user cannot enter, so the body
// names its files relative to it.
template <class Body>
int AsUnprivileged(const std::string& dir, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(100);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Permissions, DenialIsNotTheLockSignal) {
  std::string why;
  if (!test::UnprivilegedUserAvailable(&why)) GTEST_SKIP() << why;
  test::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  test::WriteFile(dir / "locked.hdr", "data");
  chmod((dir / "locked.hdr").c_str(), 0444);
  mkdir((dir / "ro").c_str(), 0755);
  test::WriteFile(dir / "ro/file", "x");
  const std::string file = "locked.hdr";
  const std::string ro_file = "ro/file";
  int code = AsUnprivileged(dir.path(), [&] {
    Platform& p = RealPlatform();
    OpenMode rw;
    OpenMode::Parse("rb+", &rw);
    FileId id = -1;
    int e = p.Open(file, rw, ShareMode::kDenyNone, &id);
    if (e != EPERM) return 1;
    e = p.Unlink(ro_file);  // the directory is not writable
    if (e != EPERM) return 2;
    e = p.Rename(ro_file, ro_file + ".bak");
    if (e != EPERM) return 3;
    // What may be read is read: the denials are the files' own.
    OpenMode r;
    OpenMode::Parse("rb", &r);
    if (p.Open(ro_file, r, ShareMode::kDenyNone, &id) != 0) return 4;
    p.Close(id);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace volken::test
