// Failures of an update and the leftovers of interrupted runs: whatever goes
// wrong, the area's files end up as they were or as a complete update left
// them, and no backup or intent file stays behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "fdb_fixture.h"

namespace volken::test {
namespace {

constexpr const char* kSmall =
    "area name=\"Small\" path=\"S\"\n"
    "fdb 1\n"
    "file name=\"ONE.ZIP\" size=100 desc=\"first\"\n"
    "file name=\"TWO.ZIP\" size=200 desc=\"second\\r\\nline\"\n";

// The renaming messages of RestoreAreaFiles for area 1, in their order, and
// the line that says the base is sound.
const std::vector<std::string> kRestoreLines = {
    "Error : Renaming fdb\\txt\\fdb1.bak in fdb\\txt\\fdb1.txt",
    "Error : Renaming fdb\\hdr\\fdb1.bak in fdb\\hdr\\fdb1.hdr",
    "Error : Renaming fdb\\idx\\fdb1.bak in fdb\\idx\\fdb1.idx",
    "Area 1 : its file base is back as it was before the run",
};

class Failures : public FileBaseTest {
 protected:
  // The lines of `out` from the first one equal to `first` on.
  static std::vector<std::string> From(const std::string& out, const std::string& first) {
    std::vector<std::string> lines = Lines(out);
    auto it = std::find(lines.begin(), lines.end(), first);
    return std::vector<std::string>(it, lines.end());
  }
};

TEST_F(Failures, MissingDescriptionFileUnderUpdate) {
  Install("area name=\"A\" path=\"A\"\nfdb 1 notxt\nfile name=\"F.ZIP\" desc=\"x\"\n");
  auto before = Snapshot();
  RunResult r = Volken({"volken.cfg", "/U"});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> expected = kRestoreLines;
  expected.push_back("Error in opening RA area : 1");
  EXPECT_EQ(From(r.out, kRestoreLines[0]), expected) << r.out;
  // The file that is missing is named, not the backup it never had.
  EXPECT_NE(r.out.find("Cannot open fdb\\txt\\fdb1.txt ("), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("fdb1.bak ("), std::string::npos) << r.out;
  EXPECT_SAME_FILES(Snapshot(), before);  // the other two back byte for byte, no leftovers
}

TEST_F(Failures, MissingFileWithoutUpdate) {
  Install("area name=\"A\" path=\"A\"\nfdb 1 noidx\nfile name=\"F.ZIP\" desc=\"x\"\n");
  auto before = Snapshot();
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.out).back(), "Error in opening RA area : 1");
  EXPECT_SAME_FILES(Snapshot(), before);
}

TEST_F(Failures, HeaderTextFileMissingUnderUpdate) {
  Install(kSmall, "ADDHEADERRA 1\r\nRAHEADER nosuch.txt\r\n");
  auto before = Snapshot();
  RunResult r = Volken({"volken.cfg", "/U"});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> expected = kRestoreLines;
  expected.push_back("Enable to read RA headerfile nosuch.txt");
  EXPECT_EQ(From(r.out, kRestoreLines[0]), expected) << r.out;
  EXPECT_SAME_FILES(Snapshot(), before);
}

// Failures injected through the test platform. Area 1 is large enough that
// each of its three new files is written during the pass (every stream's
// buffer fills, the index's too: 7000 records of 41 bytes), so a write that
// fails in the middle of the pass is met there, and the last one when the
// area is finished.
TEST_F(Failures, WriteFailuresPutTheBackupsBack) {
  struct Case {
    const char* what;
    const char* faults;
    const char* message;
  } cases[] = {
      {"header write in the pass", "write@fdb1.hdr:1:EIO", "Error in updating header file"},
      {"disk full in the pass", "write@fdb1.txt:1:ENOSPC:*", "Error in updating description file"},
      {"description write in the pass", "write@fdb1.txt:2:EIO",
       "Error in updating description file"},
      {"index write in the pass", "write@fdb1.idx:1:EIO", "Error in updating index file"},
      {"last index write", "write@fdb1.idx:2:ENOSPC", "Error in updating index file"},
      {"fsync", "sync@fdb1.txt:1:EIO", "Error in updating description file"},
      {"fsync of the index", "sync@fdb1.idx:1:EIO", "Error in updating index file"},
      {"close", "close@fdb1.hdr:1:EIO", "Error in updating header file"},
      {"directory flush", "syncdir@fdb1.idx:1:EIO", "Error in updating index file"},
      {"read of a header", "read@hdr\\fdb1.bak:2:EIO", "Error in reading RA area : 1"},
      {"read of a description", "read@txt\\fdb1.bak:2:EIO", "Error in reading RA area : 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install("synthetic areas=1 files=7000 seed=5\n");
    auto before = Snapshot();
    RunResult r = Faulty({"volken.cfg", "/U"}, c.faults);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    // The backups go back first; the fatal error is the last line.
    std::vector<std::string> expected = kRestoreLines;
    expected.push_back(c.message);
    EXPECT_EQ(From(r.out, kRestoreLines[0]), expected) << r.out;
    EXPECT_SAME_FILES(Snapshot(), before);
  }
}

TEST_F(Failures, AFailureInALaterAreaKeepsTheEarlierOnesUpdated) {
  Install(std::string(kSmall) +
          "area name=\"Second\" path=\"T\"\nfdb 2\nfile name=\"X.ZIP\" desc=\"x\"\n");
  Base old1 = Read(1), old2 = Read(2);
  RunResult r = Faulty({"volken.cfg", "/U"}, "write@fdb2.txt:1:ENOSPC:*");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Read(1) == PlainUpdate(old1, false));
  EXPECT_TRUE(Read(2) == old2);
  EXPECT_TRUE(Leftovers().empty());
}

// Another program writes into an area's old files while it is updated (a
// node registering a download just as they were moved aside): the update is
// put back with that write and made again; an area that keeps changing is
// left as it was after three tries, and the run says it did not do it all.
TEST_F(Failures, AnAreaWrittenDuringItsUpdateIsUpdatedAgain) {
  const std::string again =
      "Area 1 was written by another program during its update : updating it again";
  struct Case {
    const char* name;
    const char* faults;
    int tries;  // updates made again
    bool updated;
  } cases[] = {
      {"written once", "written@hdr\\fdb1.bak:1:EIO", 1, true},
      {"written at every try", "written@idx\\fdb1.bak:1:EIO:*", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(std::string(kSmall) +
            "area name=\"Second\" path=\"T\"\nfdb 2\nfile name=\"X.ZIP\" desc=\"x\"\n");
    Base old1 = Read(1), old2 = Read(2);
    RunResult r = Faulty({"volken.cfg", "/U"}, c.faults);
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), again), c.tries) << r.out;
    EXPECT_TRUE(Read(1) == (c.updated ? PlainUpdate(old1, false) : old1));
    EXPECT_TRUE(Read(2) == PlainUpdate(old2, false));
    EXPECT_TRUE(Leftovers().empty());
    if (c.updated) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(lines.back(), "Successful Terminated");
    } else {
      EXPECT_EQ(r.exit_code, 2) << r.out;
      EXPECT_EQ(std::count(lines.begin(), lines.end(),
                           "Area 1 kept changing during its update : left as it was"),
                1);
      EXPECT_EQ(lines.back(), "Terminated with errors");
    }
  }
}

// A file that cannot be moved aside must not be emptied by creating its
// new file over it.
TEST_F(Failures, AFailedRenameLeavesTheFileAlone) {
  Install(kSmall);
  auto before = Snapshot();
  RunResult r = Faulty({"volken.cfg", "/U"}, "rename@fdb1.hdr:1:EIO");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.out).back(), "Error in opening RA area : 1");
  EXPECT_SAME_FILES(Snapshot(), before);
}

// Leftovers of interrupted runs are settled whenever the area is opened.
class Leftover : public FileBaseTest {
 protected:
  void SetUp() override {
    Install(kSmall);
    std::filesystem::create_directories(dir_ / "S");  // its FILES.BBS under /E
    old_ = Read(1);
  }
  void Copy(const std::string& from, const std::string& to) { WriteFile(to, ReadFile(from)); }
  Base old_;
};

TEST_F(Leftover, InterruptedUpdateIsPutBack) {
  for (const char* sw : {"/E", "/U"}) {
    SCOPED_TRACE(sw);
    SetUp();
    // Killed in the middle: intent file, backups, partial new files (the index
    // not even created yet).
    WriteFile(Path("hdr", 1, "upd"), "");
    for (const char* kind : {"hdr", "idx", "txt"}) Copy(Path(kind, 1), Path(kind, 1, "bak"));
    WriteFile(Path("hdr", 1), "partial");
    WriteFile(Path("txt", 1), "");
    std::filesystem::remove(Path("idx", 1));
    RunResult r = Volken({"volken.cfg", sw});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Interrupted update of area 1 : backups put back")) << r.out;
    EXPECT_TRUE(Read(1) == (std::string(sw) == "/U" ? PlainUpdate(old_, false) : old_));
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(Leftover, IntentFileWithoutBackupsIsJustRemoved) {
  // Killed after the intent file was made, before the first backup.
  WriteFile(Path("hdr", 1, "upd"), "");
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Read(1) == old_);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Leftover, MissingFileIsRestoredFromItsBackup) {
  std::filesystem::rename(Path("hdr", 1), Path("hdr", 1, "bak"));
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Restoring fdb\\hdr\\fdb1.hdr from fdb\\hdr\\fdb1.bak")) << r.out;
  EXPECT_TRUE(Read(1) == old_);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_NE(Log().find("Restoring fdb\\hdr\\fdb1.hdr from fdb\\hdr\\fdb1.bak\r\n"),
            std::string::npos);
}

TEST_F(Leftover, StaleBackupIsDeletedByAnyRun) {
  for (const char* sw : {"/E", "/U"}) {
    SCOPED_TRACE(sw);
    SetUp();
    // The update finished and the run was stopped before it deleted this.
    WriteFile(Path("txt", 1, "bak"), "an older description file");
    RunResult r = Volken({"volken.cfg", sw});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Leftovers().empty());
    // From the files, not the stale copy.
    EXPECT_TRUE(Read(1) == (std::string(sw) == "/U" ? PlainUpdate(old_, false) : old_));
  }
}

}  // namespace
}  // namespace volken::test
