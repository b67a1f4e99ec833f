// Sharing modes, region locks and the open-file test of Unlink and Rename,
// each met in a real second process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/open_elsewhere.h"
#include "platform/platform.h"
#include "test_support.h"

namespace volken {
namespace {

// A text that does not parse fails the test through EXPECT, since ASSERT cannot be used in a
// function that returns a value; the caller still gets the default mode.
OpenMode Mode(const char* text) {
  OpenMode m;
  EXPECT_TRUE(OpenMode::Parse(text, &m)) << text;
  return m;
}

// Each test gets its own temporary directory with a ten-byte file, so offsets 0 to 9 exist for the
// region tests. The platform is shared by the whole process, so what a test opens there it also
// closes. The member order matters: file_ is built from dir_, which therefore has to be declared
// before it.
class Sharing : public ::testing::Test {
 protected:
  Sharing() : p_(RealPlatform()), file_(dir_ / "FILES.RA") { test::WriteFile(file_, "0123456789"); }
  int OpenFile(const char* mode, ShareMode share, FileId* id) {
    return p_.Open(file_, Mode(mode), share, id);
  }
  // Opens and closes at once; the open's result.
  int TryOpen(const char* mode, ShareMode share) {
    // Set only by a successful open, so it is read only when the result is 0.
    FileId id;
    int e = OpenFile(mode, share, &id);
    if (e == 0) {
      EXPECT_EQ(p_.Close(id), 0);
    }
    return e;
  }
  Platform& p_;
  test::TempDir dir_;
  std::string file_;
};

TEST_F(Sharing, DenyModesOfAnotherProcess) {
  // The columns deny and access describe the other process, mode and share our own open. A
  // conflict can come from either side: "denyread" with "w" refuses our "rb" because we want to
  // read, yet lets "ab" through because appending only writes.
  struct Case {
    const char* deny;
    const char* access;
    const char* mode;
    ShareMode share;
    int expect;
  } cases[] = {
      {"denyall", "r", "rb", ShareMode::kDenyNone, EACCES},
      {"denywrite", "r", "rb", ShareMode::kDenyNone, 0},
      {"denywrite", "r", "rb+", ShareMode::kDenyNone, EACCES},
      {"denywrite", "r", "ab", ShareMode::kDenyNone, EACCES},
      {"denywrite", "r", "rb", ShareMode::kDenyWrite, 0},
      {"denynone", "rw", "rb", ShareMode::kDenyWrite, EACCES},  // we deny its writing
      {"denynone", "r", "rb", ShareMode::kDenyWrite, 0},
      {"denynone", "r", "rb", ShareMode::kDenyRead, EACCES},
      {"denyread", "w", "rb", ShareMode::kDenyNone, EACCES},
      {"denyread", "w", "ab", ShareMode::kDenyNone, 0},
      {"denynone", "rw", "rb+", ShareMode::kDenyNone, 0},
  };
  for (const Case& c : cases) {
    auto node = test::StartNode({"share", file_, c.deny, c.access});
    ASSERT_TRUE(node->ready());
    EXPECT_EQ(TryOpen(c.mode, c.share), c.expect) << c.deny << " " << c.access << " vs " << c.mode;
    node->Release();
    // The same open has to succeed once the node is gone, which shows that the refusal came from
    // the node and not from the mode or the file.
    EXPECT_EQ(TryOpen(c.mode, c.share), 0) << "free again after " << c.deny;
  }
}

TEST_F(Sharing, RefusedCreateDoesNotEmptyTheFile) {
  auto node = test::StartNode({"share", file_, "denywrite", "r"});
  ASSERT_TRUE(node->ready());
  // "wb" empties a file as it opens it, so the sharing check has to come before the truncation;
  // otherwise a refused open would already have destroyed the content.
  EXPECT_EQ(TryOpen("wb", ShareMode::kDenyNone), EACCES);
  EXPECT_EQ(test::ReadFile(file_), "0123456789");
}

TEST_F(Sharing, OwnOpensShareAndHoldUntilTheLastCloses) {
  FileId a, b;
  ASSERT_EQ(OpenFile("rb+", ShareMode::kDenyWrite, &a), 0);
  ASSERT_EQ(OpenFile("rb", ShareMode::kDenyWrite, &b), 0);  // ours never conflict
  ASSERT_EQ(p_.Close(b), 0);
  {
    // The node denies nothing itself but wants to write, which collides with the kDenyWrite of the
    // open still held through a. Closing b must not have dropped that denial.
    auto node = test::StartNode({"share", file_, "denynone", "w"});
    EXPECT_FALSE(node->ready());
    EXPECT_EQ(node->Release(), 1);  // the first open still denies writing
  }
  ASSERT_EQ(p_.Close(a), 0);
  auto node = test::StartNode({"share", file_, "denynone", "w"});
  EXPECT_TRUE(node->ready());
}

TEST_F(Sharing, RegionTestsForReadAndWrite) {
  FileId id;
  ASSERT_EQ(OpenFile("rb", ShareMode::kDenyNone, &id), 0);
  {
    // The node locks bytes 4 and 5. Reading 0 to 3 and writing 6 to 9 miss them, while byte 5
    // alone and the whole file 0 to 9 meet them. The lock asked for at 3 with length 2 covers
    // bytes 3 and 4 and fails on byte 4.
    auto node = test::StartNode({"lock", file_, "4", "2"});
    ASSERT_TRUE(node->ready());
    EXPECT_EQ(p_.TestRegion(id, 0, 4, false), 0);
    EXPECT_EQ(p_.TestRegion(id, 5, 1, false), EACCES);
    EXPECT_EQ(p_.TestRegion(id, 0, 10, true), EACCES);
    EXPECT_EQ(p_.TestRegion(id, 6, 4, true), 0);
    EXPECT_EQ(p_.LockRegion(id, 3, 2), EACCES);
  }
  {
    auto node = test::StartNode({"rlock", file_, "4", "2"});
    ASSERT_TRUE(node->ready());
    EXPECT_EQ(p_.TestRegion(id, 0, 10, false), 0);  // a read lock lets readers in
    EXPECT_EQ(p_.TestRegion(id, 0, 10, true), EACCES);
  }
  EXPECT_EQ(p_.Close(id), 0);
}

TEST_F(Sharing, RegionLockSurvivesClosingAnotherOpenOfTheFile) {
  FileId a, b;
  ASSERT_EQ(OpenFile("rb+", ShareMode::kDenyNone, &a), 0);
  ASSERT_EQ(OpenFile("rb", ShareMode::kDenyNone, &b), 0);
  ASSERT_EQ(p_.LockRegion(a, 0, 4), 0);
  ASSERT_EQ(p_.Close(b), 0);  // a classic POSIX lock would be gone now
  {
    // Byte 2 lies inside the locked bytes 0 to 3, so the node is refused as long as the lock held
    // through a is alive.
    auto node = test::StartNode({"lock", file_, "2", "1"});
    EXPECT_FALSE(node->ready());
    EXPECT_EQ(node->Release(), 1);
  }
  ASSERT_EQ(p_.UnlockRegion(a, 0, 4), 0);
  // The same request now succeeds although a is still open: the region lock stood in the way, not
  // the open itself.
  auto node = test::StartNode({"lock", file_, "2", "1"});
  EXPECT_TRUE(node->ready());
  node->Release();
  EXPECT_EQ(p_.Close(a), 0);
}

TEST_F(Sharing, UnlinkAndRenameRefusedWhileAnotherProcessHasTheFileOpen) {
  // One holder is a plain open, the other an open through the sharing layer that denies nothing.
  // Both have to block Unlink and Rename, so the test is whether the file is open, not what its
  // holder denies.
  const std::vector<std::vector<std::string>> holders = {{"open", file_},
                                                         {"share", file_, "denynone", "r"}};
  for (const auto& h : holders) {
    auto node = test::StartNode(h);
    ASSERT_TRUE(node->ready());
    EXPECT_EQ(p_.Unlink(file_), EACCES) << h[0];
    EXPECT_EQ(p_.Rename(file_, dir_ / "moved"), EACCES) << h[0];
    EXPECT_TRUE(test::FileExists(file_));
    node->Release();
  }
  test::WriteFile(dir_ / "target", "old");
  {
    auto node = test::StartNode({"open", dir_ / "target"});  // the file a rename would replace
    ASSERT_TRUE(node->ready());
    // The source is free here; the refusal is due to the destination alone. After the block the
    // node is gone and the same rename goes through.
    EXPECT_EQ(p_.Rename(file_, dir_ / "target"), EACCES);
  }
  EXPECT_EQ(p_.Rename(file_, dir_ / "target"), 0);
  EXPECT_EQ(test::ReadFile(dir_ / "target"), "0123456789");
  EXPECT_EQ(p_.Unlink(dir_ / "target"), 0);
  EXPECT_EQ(p_.Rename(file_, dir_ / "x"), ENOENT);
}

TEST_F(Sharing, OwnOpenIsNoObstacleButAnotherBesideItIs) {
  FileId id;
  ASSERT_EQ(OpenFile("rb", ShareMode::kDenyNone, &id), 0);
  {
    auto node = test::StartNode({"open", file_});
    ASSERT_TRUE(node->ready());
    EXPECT_EQ(p_.Unlink(file_), EACCES);  // seen by the scan of /proc
  }
  // The handle in id is still open during this rename and is closed normally afterwards, under the
  // file's new name.
  EXPECT_EQ(p_.Rename(file_, dir_ / "b"), 0);
  EXPECT_EQ(p_.Close(id), 0);
}

TEST_F(Sharing, ScanOfOtherProcessesFindsAPlainOpen) {
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The scan looks for device and inode, not for a name. This first call shows that nobody else
  // has the file open before the node starts.
  EXPECT_FALSE(OpenInOtherProcess(st.st_dev, st.st_ino));
  auto node = test::StartNode({"open", file_});
  ASSERT_TRUE(node->ready());
  EXPECT_TRUE(OpenInOtherProcess(st.st_dev, st.st_ino));
}

// Who holds a file: the owner of a process-owned lock, as the kernel names
// it; else a process that has it open (an open file description's lock
// names none); never this process.
TEST_F(Sharing, FindHolderNamesTheOtherProgram) {
  FileHolder h;
  FileId own;
  ASSERT_EQ(OpenFile("rb", ShareMode::kDenyNone, &own), 0);
  EXPECT_FALSE(p_.FindHolder(file_, &h));
  EXPECT_FALSE(p_.FindHolder(dir_ / "missing", &h));
  {
    // A classic lock, taken by a child of ours that opens the file itself.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child needs its own open and its own fcntl call, because F_SETLK locks belong to the
      // process that takes them and are not inherited over fork.
      const int fd = open(file_.c_str(), O_RDWR);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 4;
      const char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      // The lock lasts only as long as its process, so the child sleeps until the parent kills it.
      pause();
      _exit(0);
    }
    char ok = 0;
    // Waits until the child has tried its lock, so that FindHolder does not run too early.
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(ok, 'y');
    EXPECT_TRUE(p_.FindHolder(file_, &h));
    EXPECT_EQ(h.pid, child);
    // The child was forked without an exec, so it still runs under the name of this test program.
    EXPECT_EQ(h.program, "platform_test");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  const std::string other = dir_ / "FGROUPS.RA";
  test::WriteFile(other, "0123456789");
  auto node = test::StartNode({"lock", other, "0", "4"});
  ASSERT_TRUE(node->ready());
  EXPECT_TRUE(p_.FindHolder(other, &h));
  EXPECT_EQ(h.pid, node->pid());
  EXPECT_EQ(h.program, "volken-nodesim");
  EXPECT_EQ(p_.Close(own), 0);
}

TEST_F(Sharing, RunLockOncePerInstallation) {
  // Each run is a process of its own; the first says when it holds the lock.
  auto run = [this](int ready_fd) {
    int e = RealPlatform().TakeRunLock(file_);
    char c = static_cast<char>(e);
    if (ready_fd >= 0 && write(ready_fd, &c, 1) != 1) _exit(4);
    if (ready_fd >= 0 && e == 0) pause();
    _exit(e == EACCES ? 1 : e == 0 ? 0 : 2);
  };
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t first = fork();
  if (first == 0) run(ready[1]);
  // With the parent's write end closed, a child that dies before reporting gives end of file, so
  // the read below fails instead of waiting for ever.
  close(ready[1]);
  // Starts as a value other than 0, so only a byte really received can pass for success.
  char c = 99;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 0);
  pid_t second = fork();
  if (second == 0) run(-1);
  int status = 0;
  waitpid(second, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);  // EACCES: another run holds it
  kill(first, SIGKILL);
  // Reaping the first run makes sure that it has ended before its lock is asked for again.
  waitpid(first, nullptr, 0);
  EXPECT_EQ(p_.TakeRunLock(file_), 0);  // the kernel let go of the dead run's lock
  EXPECT_EQ(p_.TakeRunLock(file_), 0);  // again in the same run: still ours
  // Sharing opens of the file are not disturbed by the run lock.
  EXPECT_EQ(TryOpen("rb", ShareMode::kDenyAll), 0);
}

TEST(RealPlatform, CopyOwnershipAndFigures) {
  test::TempDir d;
  test::WriteFile(d / "old", "x");
  chmod((d / "old").c_str(), 0640);
  Platform& p = RealPlatform();
  FileId id;
  ASSERT_EQ(p.Open(d / "new", Mode("wb"), ShareMode::kDenyWrite, &id), 0);
  EXPECT_EQ(p.CopyOwnership(id, d / "old"), 0);
  EXPECT_EQ(p.Close(id), 0);
  struct stat st;
  ASSERT_EQ(stat((d / "new").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which have to be the 0640 of
  // "old".
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(p.SyncDir(d / "new"), 0);
  EXPECT_GT(p.MemoryAvailable(), 1024UL * 1024UL);
  EXPECT_GT(p.StackAvailable(), 64 * 1024);
  LocalTime t = p.Now();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.hundredths >= 0 && t.hundredths < 100);
  EXPECT_EQ(p.Open(d.path(), Mode("rb"), ShareMode::kDenyNone, &id), EISDIR);
}

}  // namespace
}  // namespace volken
