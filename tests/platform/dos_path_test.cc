#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/dir_listing.h"
#include "platform/platform.h"
#include "test_support.h"

namespace volken {
namespace {

TEST(TranslateDrive, Table) {
  DriveMap drives = {{'C', "/srv/bbs"}, {'D', "/mnt/d/"}};
  struct Case {
    const char* name;
    int err;
    const char* host;
  } cases[] = {
      {"C:\\RA\\FDB\\hdr\\fdb1.hdr", 0, "/srv/bbs/RA/FDB/hdr/fdb1.hdr"},
      {"c:\\ra", 0, "/srv/bbs/ra"},       // drive letters are case-blind
      {"D:\\x", 0, "/mnt/d/x"},           // no doubled separator
      {"C:rel\\f", 0, "/srv/bbs/rel/f"},  // drive-relative
      {"C:", 0, "/srv/bbs"},
      {"E:\\RA\\x", ENOENT, ""},             // unmapped drive
      {"fdb\\fdb1.hdr", 0, "fdb/fdb1.hdr"},  // host path, relative
      {"/abs/x.y", 0, "/abs/x.y"},
      {"\xe9t\xe9\\A B", 0, "\xe9t\xe9/A B"},  // bytes pass unchanged
      {"1:\\x", 0, "1:/x"},                    // not a drive
  };
  for (const Case& c : cases) {
    // For an unmapped drive only the error code is compared; what is left in the output is not
    // fixed by this test.
    std::string host = "unchanged";
    EXPECT_EQ(TranslateDrive(c.name, drives, &host), c.err) << c.name;
    if (c.err == 0) {
      EXPECT_EQ(host, c.host) << c.name;
    }
  }
}

TEST(PickCaseBlind, ExactFirstElseLeastInByteOrder) {
  std::vector<std::string> entries = {"records.dat", "RECORDS.DAT", "Records.Dat", "other"};
  EXPECT_EQ(*PickCaseBlind("Records.Dat", entries), "Records.Dat");
  EXPECT_EQ(*PickCaseBlind("RECORDS.dat", entries), "RECORDS.DAT");  // 'E' < 'e'
  // Null means that no entry matches: names may differ in case, not in length.
  EXPECT_EQ(PickCaseBlind("record.dat", entries), nullptr);
  // Only ASCII letters fold.
  EXPECT_EQ(PickCaseBlind("\xc9T\xc9", {"\xe9t\xe9"}), nullptr);
  // Brackets and braces lie 0x20 apart just as upper and lower case letters do ('[' is 0x5b, '{'
  // is 0x7b), so folding by that bit alone would make them equal.
  EXPECT_TRUE(SameNameIgnoringCase("A[1]", "a[1]"));
  EXPECT_FALSE(SameNameIgnoringCase("a{", "a["));
}

TEST(ResolveCaseBlind, EveryComponentOnDisk) {
  test::TempDir d;
  mkdir((d / "RA").c_str(), 0755);
  mkdir((d / "RA/fdb").c_str(), 0755);
  test::WriteFile(d / "RA/fdb/Fdb1.HDR", "upper");
  test::WriteFile(d / "RA/fdb/fdb1.hdr", "lower");
  // The directories need the case-blind match here, while the file has an exact one, which beats
  // Fdb1.HDR although 'F' sorts before 'f'.
  EXPECT_EQ(ResolveCaseBlind(d / "ra/FDB/fdb1.hdr"), d / "RA/fdb/fdb1.hdr");  // exact wins
  EXPECT_EQ(ResolveCaseBlind(d / "Ra/Fdb/FDB1.HDR"), d / "RA/fdb/Fdb1.HDR");  // least match
  EXPECT_EQ(ResolveCaseBlind(d / "ra/fdb/NEW.HDR"), d / "RA/fdb/NEW.HDR");    // new: as written
  // Once a component is not found, the rest stays as written; only the part before it takes its
  // spelling from the disk.
  EXPECT_EQ(ResolveCaseBlind(d / "ra/NoDir/X"), d / "RA/NoDir/X");
}

TEST(HostPath, DriveAndCaseBlindForEveryOperation) {
  test::TempDir d;
  mkdir((d / "bbs").c_str(), 0755);
  mkdir((d / "bbs/ra").c_str(), 0755);
  test::WriteFile(d / "bbs/ra/RECORDS.DAT", "data");
  Platform& p = RealPlatform();
  p.SetDriveMap({{'C', d / "bbs"}});
  EXPECT_TRUE(p.Exists("C:\\RA\\records.dat"));
  EXPECT_FALSE(p.Exists("Q:\\RA\\records.dat"));
  FileId id;
  EXPECT_EQ(p.Open("Q:\\RA\\records.dat", OpenMode{true}, ShareMode::kDenyNone, &id), ENOENT);
  ASSERT_EQ(p.Open("c:\\Ra\\Records.Dat", OpenMode{true}, ShareMode::kDenyNone, &id), 0);
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(p.ReadAt(id, 0, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "data");
  EXPECT_EQ(p.Close(id), 0);
  // The old name is found as RECORDS.DAT; the new one matches nothing on disk, so its last
  // component is created as written.
  EXPECT_EQ(p.Rename("C:\\ra\\records.dat", "C:\\RA\\Records.Bak"), 0);
  EXPECT_EQ(test::ReadFile(d / "bbs/ra/Records.Bak"), "data");
  EXPECT_EQ(p.Unlink("C:\\RA\\RECORDS.BAK"), 0);
  EXPECT_FALSE(test::FileExists(d / "bbs/ra/Records.Bak"));
  EXPECT_EQ(p.Unlink("C:\\RA\\RECORDS.BAK"), ENOENT);
  // The map is held by the platform, which outlives this test, so it must not go on pointing into
  // the temporary directory.
  p.SetDriveMap({});
}

// A kept directory listing answers as a fresh read of the directory would,
// whatever changed it in between: this process's own creations, deletions
// and renames, and another process's.
TEST(DirListing, KeptListingsFollowEveryChange) {
  test::TempDir d;
  const std::string dir = d.path();
  test::WriteFile(d / "Fdb1.HDR", "x");
  EXPECT_EQ(FindInDirectory(dir, "fdb1.hdr"), "Fdb1.HDR");
  // A miss must not be remembered either: the same question has to succeed once the file is made.
  EXPECT_EQ(FindInDirectory(dir, "fdb1.bak"), "");
  test::WriteFile(d / "FDB1.BAK", "b");  // created after the listing was kept
  EXPECT_EQ(FindInDirectory(dir, "fdb1.bak"), "FDB1.BAK");
  test::WriteFile(d / "FDB1.HDR", "y");  // a twin: the least in byte order wins
  EXPECT_EQ(FindInDirectory(dir, "fdb1.hdr"), "FDB1.HDR");
  EXPECT_EQ(FindInDirectory(dir, "Fdb1.HDR"), "Fdb1.HDR");  // the exact name first
  ASSERT_EQ(std::rename((d / "FDB1.HDR").c_str(), (d / "other").c_str()), 0);
  EXPECT_EQ(FindInDirectory(dir, "fdb1.hdr"), "Fdb1.HDR");
  EXPECT_EQ(FindInDirectory(dir, "OTHER"), "other");
  ASSERT_EQ(std::remove((d / "other").c_str()), 0);
  EXPECT_EQ(FindInDirectory(dir, "OTHER"), "");
  // Another process's change.
  pid_t pid = fork();
  // _exit keeps the child from running the parent's cleanup, such as the removal of the temporary
  // directory.
  if (pid == 0) {
    FILE* f = std::fopen((d / "NODE.TMP").c_str(), "w");
    _exit(f != nullptr && std::fclose(f) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(FindInDirectory(dir, "node.tmp"), "NODE.TMP");
  // A directory removed and made again under the same name.
  std::filesystem::remove_all(d / "sub");
  std::filesystem::create_directories(d / "sub");
  test::WriteFile(d / "sub/A", "1");
  EXPECT_EQ(FindInDirectory(d / "sub", "a"), "A");
  // The path stays the same while the directory behind it is replaced, so a listing trusted by its
  // path alone would still show A and miss B.
  std::filesystem::remove_all(d / "sub");
  std::filesystem::create_directories(d / "sub");
  test::WriteFile(d / "sub/B", "2");
  EXPECT_EQ(FindInDirectory(d / "sub", "a"), "");
  EXPECT_EQ(FindInDirectory(d / "sub", "b"), "B");
}

// Once the listings are let go, lookups read their directories afresh and
// answer as before.
TEST(DirListing, LetGoListingsStillAnswer) {
  test::TempDir d;
  test::WriteFile(d / "Fdb1.HDR", "x");
  EXPECT_EQ(FindInDirectory(d.path(), "fdb1.hdr"), "Fdb1.HDR");
  EndDirectoryListings();
  test::WriteFile(d / "FDB1.BAK", "b");
  EXPECT_EQ(FindInDirectory(d.path(), "fdb1.bak"), "FDB1.BAK");
  ASSERT_EQ(std::remove((d / "Fdb1.HDR").c_str()), 0);
  EXPECT_EQ(FindInDirectory(d.path(), "fdb1.hdr"), "");
}

}  // namespace
}  // namespace volken
