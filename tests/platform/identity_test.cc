// What a DOS or host name stands for on the disk: the drive's root that ".."
// stops at, the current drive of a name that begins with a backslash, one
// canonical identity for every spelling of a file, and opens that never
// wait on what is not a regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_path.h"
#include "platform/fault_platform.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "test_support.h"

namespace volken {
namespace {

TEST(TranslateDrive, DotsStopAtTheDriveRootAndABackslashIsTheCurrentDrive) {
  const DriveMap drives = {{'C', "/srv/bbs"}, {'D', "/mnt/d/"}};
  struct Case {
    const char* name;
    char current;
    int err;
    const char* host;
  } cases[] = {
      {"C:\\..\\X", 'C', 0, "/srv/bbs/X"},
      {"C:\\RA\\..\\..\\..\\X", 'C', 0, "/srv/bbs/X"},
      {"C:\\RA\\.\\FDB\\..\\x.cfg", 'C', 0, "/srv/bbs/RA/x.cfg"},
      {"C:..", 'C', 0, "/srv/bbs"},
      {"D:\\a\\\\b\\", 'C', 0, "/mnt/d/a/b"},
      {"\\RA\\x", 'C', 0, "/srv/bbs/RA/x"},  // the current drive's root
      {"\\", 'C', 0, "/srv/bbs"},
      {"\\..\\x", 'D', 0, "/mnt/d/x"},
      {"\\RA\\x", 0, kNoCurrentDrive, ""},  // no current drive: nothing
      {"\\RA\\x", 'E', ENOENT, ""},         // a current drive without DRIVE line
      {"/abs/../x", 0, 0, "/abs/../x"},     // host paths are the host's
      {"rel\\..\\x", 'C', 0, "rel/../x"},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    EXPECT_EQ(TranslateDrive(c.name, drives, &host, c.current), c.err) << c.name;
    if (c.err == 0) {
      EXPECT_EQ(host, c.host) << c.name;
    }
  }
  EXPECT_EQ(DriveOf("c:\\x"), 'C');
  EXPECT_EQ(DriveOf("\\x"), 0);
  EXPECT_EQ(DriveOf("/x"), 0);
}

class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"bbs", "bbs/RA", "bbs/RA/CFG"}) mkdir((d_ / dir).c_str(), 0755);
    test::WriteFile(d_ / "bbs/RA/FILES.RA", "areas");
    test::WriteFile(d_ / "bbs/RA/CFG/volken.cfg", "config");
    ASSERT_EQ(symlink("bbs/RA", (d_ / "link").c_str()), 0);
    ASSERT_EQ(symlink("CFG/volken.cfg", (d_ / "bbs/RA/cfg.lnk").c_str()), 0);
    p_.SetDriveMap({{'C', d_ / "bbs"}});
    p_.SetCurrentDrive('C');
    char* real = realpath(d_.path().c_str(), nullptr);
    real_ = real;
    free(real);
  }
  void TearDown() override {
    p_.SetDriveMap({});
    p_.SetCurrentDrive(0);
  }
  FileIdentity Id(const std::string& name) {
    FileIdentity id;
    EXPECT_EQ(p_.Identify(name, &id), 0) << name;
    return id;
  }

  test::TempDir d_;
  std::string real_;  // the temporary directory, links followed
  Platform& p_ = RealPlatform();
};

TEST_F(Identity, EverySpellingOfOneFileIsOneFile) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"C:\\RA\\FILES.RA", d_ / "bbs/RA/FILES.RA", true},       // DRIVE map and host path
      {"c:\\ra\\files.ra", "C:\\RA\\FILES.RA", true},           // case-blind
      {d_ / "link/FILES.RA", "C:\\RA\\FILES.RA", true},         // a linked directory
      {"C:\\RA\\cfg.lnk", "C:\\RA\\CFG\\VOLKEN.CFG", true},     // a linked file
      {"C:\\RA\\CFG\\..\\FILES.RA", "C:\\RA\\FILES.RA", true},  // ..
      {"C:\\..\\..\\RA\\FILES.RA", "C:\\RA\\FILES.RA", true},   // .. stops at the root
      {"\\RA\\FILES.RA", "C:\\RA\\FILES.RA", true},             // the current drive
      {"C:\\RA\\NEW.LST", "c:\\ra\\new.lst", true},             // missing, in an existing dir
      {d_ / "link/New.Lst", "C:\\RA\\NEW.LST", true},
      {"C:\\NODIR\\x.lst", "C:\\nodir\\X.LST", true},  // in a missing directory
      {"C:\\NODIR\\x.lst", "C:\\RA\\x.lst", false},
      {"C:\\RA\\FILES.RA", "C:\\RA\\CFG\\volken.cfg", false},
      {"C:\\RA\\FILES.RA", "C:\\RA\\FILES.RA.bak", false},  // one exists, one not
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFile(Id(c.a), Id(c.b)), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SameFile(Id(c.b), Id(c.a)), c.same) << c.b << " / " << c.a;
  }
}

TEST_F(Identity, OneCanonicalAbsoluteForm) {
  struct Case {
    std::string name;
    std::string path;      // below the real temporary directory
    std::string existing;  // the part of it that exists
    bool regular;
  } cases[] = {
      {"c:\\ra\\CFG\\..\\.\\files.ra", "/bbs/RA/FILES.RA", "/bbs/RA/FILES.RA", true},
      {"C:\\RA\\cfg.lnk", "/bbs/RA/CFG/volken.cfg", "/bbs/RA/CFG/volken.cfg", true},
      {d_ / "link", "/bbs/RA", "/bbs/RA", false},
      {"C:\\ra\\cfg\\new.lst", "/bbs/RA/CFG/new.lst", "/bbs/RA/CFG", false},
      {"C:\\ra\\NoDir\\..\\x", "/bbs/RA/x", "/bbs/RA", false},
      {"C:\\ra\\NoDir\\y\\x", "/bbs/RA/NoDir/y/x", "/bbs/RA", false},
  };
  for (const Case& c : cases) {
    const FileIdentity id = Id(c.name);
    EXPECT_EQ(id.path, real_ + c.path) << c.name;
    EXPECT_EQ(id.path.substr(0, id.existing), real_ + c.existing) << c.name;
    EXPECT_EQ(id.exists, c.path == c.existing) << c.name;
    EXPECT_EQ(id.regular, c.regular) << c.name;
  }
  // A relative host path is taken from the working directory.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(d_.path().c_str()), 0);
  EXPECT_TRUE(SameFile(Id("bbs\\RA\\FILES.RA"), Id("C:\\RA\\FILES.RA")));
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  FileIdentity id;
  EXPECT_EQ(p_.Identify("Q:\\x", &id), ENOENT);
  p_.SetCurrentDrive(0);
  EXPECT_EQ(p_.Identify("\\RA\\FILES.RA", &id), kNoCurrentDrive);
  EXPECT_FALSE(p_.Exists("\\RA\\FILES.RA"));
  FileId f;
  EXPECT_EQ(p_.Open("\\RA\\new.lst", OpenMode{false, true, true}, ShareMode::kDenyNone, &f),
            kNoCurrentDrive);
}

TEST_F(Identity, TheFaultPlatformForwardsAndFails) {
  FaultPlatform faults(p_);
  std::string error;
  ASSERT_TRUE(ConfigureFaults(faults, "identify@FILES:1:EIO", &error)) << error;
  FileIdentity id;
  EXPECT_EQ(faults.Identify("C:\\RA\\FILES.RA", &id), EIO);
  EXPECT_EQ(faults.Identify("C:\\RA\\FILES.RA", &id), 0);
  EXPECT_TRUE(id.exists);
  EXPECT_EQ(faults.calls(FaultOp::kIdentify), 2);
}

// Nothing but a regular file is opened, and no open waits: a FIFO would
// hang the run in open(), a device would be read for ever.
TEST_F(Identity, OnlyRegularFilesOpenAndNothingWaits) {
  ASSERT_EQ(mkfifo((d_ / "fifo").c_str(), 0644), 0);
  const OpenMode read{true};
  const OpenMode write{false, true, true, true};
  struct Case {
    std::string name;
    OpenMode mode;
    int err;
  } cases[] = {
      {d_ / "fifo", read, kNotRegularFile},
      {d_ / "fifo", write, kNotRegularFile},  // no reader
      {"/dev/zero", read, kNotRegularFile},
      {"/dev/null", write, kNotRegularFile},
      {"C:\\RA", read, EISDIR},
      {"C:\\RA\\cfg.lnk", read, 0},  // a link to a regular file
  };
  for (const Case& c : cases) {
    FileId id = -1;
    EXPECT_EQ(p_.Open(c.name, c.mode, ShareMode::kDenyNone, &id), c.err) << c.name;
    if (id >= 0) {
      // Reads of a regular file block as they always do.
      char byte;
      size_t got = 0;
      EXPECT_EQ(p_.ReadAt(id, 0, &byte, 1, &got), 0);
      EXPECT_EQ(got, 1u);
      p_.Close(id);
    }
  }
  int err = 0;
  EXPECT_EQ(Stream::Open(p_, d_ / "fifo", "rb", ShareMode::kDenyWrite, &err), nullptr);
  EXPECT_EQ(err, kNotRegularFile);
  EXPECT_EQ(p_.TakeRunLock(d_ / "fifo"), kNotRegularFile);
}

}  // namespace
}  // namespace volken
