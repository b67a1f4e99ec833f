// What a hostile but realistic sysop's installation does to the file base:
// a case-variant twin of a base file, a full disk while header text is
// refreshed, a damaged base whose records share a header text's room, a
// base that is read-only to the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fdb_fixture.h"

namespace volken::test {
namespace {

class Hardening : public FileBaseTest {};

TEST_F(Hardening, ACaseVariantTwinIsNeverOverwritten) {
  Install("area name=\"A\" path=\"A\"\nfdb 1\nfile name=\"ONE.ZIP\" desc=\"one\"\n");
  const Base old = Read(1);
  const std::string twin = dir_ / "fdb/hdr/FDB1.HDR";
  WriteFile(twin, std::string(194, 'T'));
  RunResult r = Volken({"volken.cfg", "/U"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(twin), std::string(194, 'T'));
  EXPECT_TRUE(Read(1) == PlainUpdate(old, false));
  EXPECT_TRUE(Leftovers().empty());
}

// Area 1 begins with two header text records; the sysop made the first line
// of the header text longer than its old text, so it must be appended.
constexpr const char* kHeaderTextArea =
    "area name=\"A\" path=\"A\"\n"
    "fdb 1\n"
    "headertext desc=\"Files: 1\"\n"
    "headertext desc=\"Second line\"\n"
    "file name=\"ONE.ZIP\" size=100 desc=\"one\"\n";

TEST_F(Hardening, AFullDiskDuringTheHeaderTextRefreshChangesNothing) {
  Install(kHeaderTextArea, "ADDHEADERRA 1\r\nRAHEADER header.txt\r\n");
  WriteFile(dir_ / "header.txt", "Files in this area: %ANF####\r\nSecond\r\n");
  std::filesystem::create_directories(dir_ / "A");
  const auto before = Snapshot();
  for (const char* faults :
       {"write@fdb1.txt:1:ENOSPC:*", "write@fdb1.hdr:1:ENOSPC:*", "write@fdb1.idx:1:EIO:*"}) {
    SCOPED_TRACE(faults);
    RunResult r = Faulty({"volken.cfg", "/E"}, faults);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string message =
        std::string(faults).find("txt") != std::string::npos ? "Error in updating description file"
        : std::string(faults).find("hdr") != std::string::npos ? "Error in updating header file"
                                                               : "Error in updating index file";
    EXPECT_EQ(Lines(r.out).back(), message) << r.out;
    EXPECT_SAME_FILES(Snapshot(), before);
  }
  // With room on the disk the same run appends the longer line and points
  // both records at it.
  RunResult r = Volken({"volken.cfg", "/E"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const Base b = Read(1);
  const int32_t at = I32At(b.hdr[0], 170);
  EXPECT_EQ(at, static_cast<int32_t>(ReadFile(Path("txt", 1)).size()) - 29);
  EXPECT_EQ(TextAt(b.txt, at), "Files in this area:        1");
  EXPECT_EQ(I32At(b.idx[0], 37), at);
}

TEST_F(Hardening, HeaderTextNeverOverwritesAnotherRecordsDescription) {
  // A damaged base: the file's description starts inside the first header
  // text record's room ("Files: 1" at 0, the file's text at 3).
  Install(
      "area name=\"A\" path=\"A\"\n"
      "fdb 1\n"
      "headertext desc=\"Files: 1\"\n"
      "file name=\"ONE.ZIP\" size=100 offset=3\n",
      "ADDHEADERRA 1\r\nRAHEADER header.txt\r\n");
  WriteFile(dir_ / "header.txt", "Short\r\n");
  std::filesystem::create_directories(dir_ / "A");
  const std::string txt_before = Read(1).txt;
  RunResult r = Volken({"volken.cfg", "/E"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const Base b = Read(1);
  // The old room is untouched (the file's description with it); the new
  // text went to the end.
  EXPECT_EQ(b.txt.substr(0, txt_before.size()), txt_before);
  EXPECT_EQ(I32At(b.hdr[0], 170), static_cast<int32_t>(txt_before.size()));
  EXPECT_EQ(TextAt(b.txt, I32At(b.hdr[0], 170)), "Short");
  EXPECT_EQ(I32At(b.hdr[1], 170), 3);
}

// A base the run may only read (a read-only mount, or files of the BBS
// user): export and lists work; only a job that writes the base needs
// write access, and then the log says which file and why.
TEST_F(Hardening, AReadOnlyBaseCanBeExported) {
  std::string why;
  if (!UnprivilegedUserAvailable(&why)) GTEST_SKIP() << why;
  Install("area name=\"A\" path=\"A\"\nfdb 1\nfile name=\"ONE.ZIP\" desc=\"one\"\n");
  std::filesystem::create_directories(dir_ / "A");
  const bool root = geteuid() == 0;
  // Root writes everywhere: it runs as nobody on files it owns; another
  // user runs on files made read-only.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir_ / "A").c_str(), 0777), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "fdb"))
    ASSERT_EQ(chmod(e.path().c_str(), e.is_directory() ? (root ? 0755 : 0555) : 0444), 0);
  RunOptions o;
  o.unprivileged = true;
  const auto before = Snapshot();
  RunResult r = Volken({"volken.cfg", "/E", "/N"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(dir_ / "A/files.bbs"), "ONE.ZIP      one\r\n");
  EXPECT_SAME_FILES(Snapshot(), before);

  WriteConfig("ADDHEADERRA 1\r\nRAHEADER header.txt\r\n");
  WriteFile(dir_ / "header.txt", "Hello\r\n");
  r = Volken({"volken.cfg", "/E"}, o);
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> log = LogTexts();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "Error in opening RA area : 1");
  EXPECT_EQ(log[log.size() - 2], "Cannot open fdb\\idx\\fdb1.idx (" + dir_.path() +
                                     "/fdb/idx/fdb1.idx) : Permission denied");
  EXPECT_SAME_FILES(Snapshot(), before);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "fdb"))
    chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
}

}  // namespace
}  // namespace volken::test
