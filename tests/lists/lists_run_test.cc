// File lists as /N writes them, byte for byte, on small installations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "lists_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

// SEPARATOR =- over 79 columns.
const std::string kSeparator = [] {
  std::string s;
  for (int i = 0; i < 79; ++i) s += i % 2 ? '-' : '=';
  return s;
}();

// Two areas: a header text record in front, a text record between the
// files, a file left out of lists (attribute bit 0) and a missing one.
std::string TwoAreas() {
  return "group name=\"Utilities\"\ngroup name=\"Games\"\n"
         "area name=\"Utilities\" path=\"C:\\\\FILES\\\\UTIL\" group=1 attr=1\n"
         "area name=\"Games\" path=\"C:\\\\FILES\\\\GAMES\" group=2\n"
         "fdb 1\n"
         "headertext desc=\"Old header text\"\n"
         "file name=\"PKZ204G.EXE\" size=202574 dl=41 upload=" +
         Dos(1996, 1, 7, 10) +
         " desc=\"PKZIP 2.04g\\r\\nThe archiver\"\n"
         "text desc=\"--- Disk tools ---\"\n"
         "file name=\"DSKCHK.ZIP\" size=1536 dl=3 upload=" +
         Dos(1996, 2, 1) +
         " desc=\"Disk checker\"\n"
         "file name=\"HIDDEN.ZIP\" size=999 dl=900 attr=1 desc=\"hidden\"\n"
         "file name=\"OFFLINE.ZIP\" size=999 dl=900 attr=32 desc=\"missing\"\n"
         "fdb 2\n"
         "file name=\"DOOM19S.ZIP\" size=2394115 dl=512 upload=" +
         Dos(1995, 12, 24) +
         " desc=\"DOOM v1.9\"\n"
         "file name=\"NODESC.ZIP\" size=1023 upload=" +
         Dos(1996, 3, 1) + "\n";
}

class ListRun : public ListsTest {
 protected:
  void SetUp() override {
    Put("top.txt",
        "File list of %TNF##### files, %TFS###### KB\r\n%DATE@@@@@@@@@@@@@@@@@@@@@@\r\n\r\n");
    Put("hdr.txt", "=== %AN## %AL@@@@@@@@@@ %ANF### files ===\r\n");
    Put("ftr.txt", "--- %AFS#### KB in area %AN@@ ---\r\n");
    Put("bot.txt", "Most downloaded: %TBDN@@@@@@@@@@@@ (%TBD###)\r\n");
    Put("entry.fmt", "%FN@@@@@@@@@@@ %FS####### %UD@@@@@@@ %DC@@\r\n");
  }
  static std::string Settings() { return "FIRSTX 4\r\nULDATE 11\r\nCOUNTDIGIT 3\r\n"; }
  // volken-faulty with VOLKEN_FAULTS=faults at the lists' moment.
  RunResult FaultyLists(const std::string& faults,
                        const std::vector<std::string>& args = {"volken.cfg", "/N"}) {
    RunOptions o;
    o.cwd = dir_.path();
    o.env = {"VOLKEN_FAULTS=" + faults};
    UseFakeTime(o, kNow);
    std::vector<std::string> argv = {ToolBinary("volken-faulty")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv, o);
  }
  static std::string AllFiles(const std::string& more = "") {
    return "BEGIN\r\nEND\r\n"
           "BEGIN\r\nOUTFILE all.lst\r\nTOPBANNER top.txt\r\nHEADER hdr.txt\r\n"
           "FOOTER ftr.txt\r\nBOTTOM bot.txt\r\nLSTFMT entry.fmt\r\nSEPARATOR =-\r\n"
           "INCLUDE 1\r\nADDBLANK 1\r\n" +
           more + "END FILES\r\n";
  }
  static std::string Expected() {
    const std::string after_file = kSeparator + "\r\n\r\n";
    return "File list of         4 files,       2536 KB\r\nSunday 10th March 1996     \r\n\r\n"
           "===     1 Utilities           2 files ===\r\n"
           "PKZ204G.EXE        202574 07-Jan-96  [041]\r\n"
           "    PKZIP 2.04g\r\n    The archiver\r\n" +
           after_file +
           "--- Disk tools ---\r\n"
           "DSKCHK.ZIP           1536 01-Feb-96  [003]\r\n"
           "    Disk checker\r\n" +
           after_file +
           "---      198 KB in area 1     ---\r\n"
           "===     2 Games               2 files ===\r\n"
           "DOOM19S.ZIP       2394115 24-Dec-95  [512]\r\n"
           "    DOOM v1.9\r\n" +
           after_file +
           "NODESC.ZIP           1023 01-Mar-96  [000]\r\n"
           "    \r\n" +
           after_file +
           "---     2338 KB in area 2     ---\r\n"
           "Most downloaded: DOOM19S.ZIP       (    512)\r\n";
  }
};

TEST_F(ListRun, AllFilesListByteForByte) {
  Install(TwoAreas(), Settings() + AllFiles());
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Get("all.lst"), Expected());
  EXPECT_EQ(TempFiles(), Strings{});
  const Strings log = LogTexts();
  EXPECT_EQ(Strings(log.end() - 3, log.end()),
            (Strings{"Updating filelists AREA statistics", "Updating general filelists Statistics",
                     "Successful Terminated"}));
}

// A last-run stamp that cannot be written: the lists are in place, the old
// stamp stays, and the run ends with errors, its final message saying so.
TEST_F(ListRun, StampWriteFailureEndsWithErrors) {
  const std::string old = std::string("\x07\x01\xcc\x07\x00\x0c\x1e\x00\x00", 9);
  Install(TwoAreas(), Settings() + AllFiles("FROMLAST last.run\r\n"));
  Put("last.run", old);
  RunResult r = Faulty({"volken.cfg", "/N"}, "write@last.run:1:ENOSPC:*");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Get("last.run"), old);
  EXPECT_TRUE(Exists("all.lst"));
  EXPECT_EQ(TempFiles(), Strings{});
  const Strings log = LogTexts();
  EXPECT_EQ(Strings(log.end() - 2, log.end()),
            (Strings{"Error in writing last run stamp : last.run", "Terminated with errors"}));
}

// A list that could not be written whole keeps its old file: a write that
// fails once in the middle of the list (the entries behind it never
// written) as much as a disk that stays full.
TEST_F(ListRun, AListWrittenInPartKeepsItsOldFile) {
  const struct {
    const char* what;
    std::string installation;
    std::string settings;
    const char* faults;
  } cases[] = {
      {"once, at the end of the first area (FILECLOSE)", TwoAreas(), "FILECLOSE 1\r\n",
       "write@all.lst:1:EIO"},
      {"once, in the middle of a long list", "synthetic areas=2 files=600 seed=5\n", "",
       "write@all.lst:1:EIO"},
      {"for good", TwoAreas(), "", "write@all.lst:1:ENOSPC:*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install(c.installation, Settings() + c.settings + AllFiles());
    Put("all.lst", "the old list\r\n");
    RunResult r = FaultyLists(c.faults);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    const std::string list = Get("all.lst");
    EXPECT_TRUE(list == "the old list\r\n") << "all.lst has " << list.size() << " bytes";
    const Strings log = LogTexts();
    ASSERT_GE(log.size(), 2u) << r.out;
    EXPECT_EQ(Strings(log.end() - 2, log.end()),
              (Strings{"Error in writing filelist 001 : all.lst", "Terminated with errors"}));
    EXPECT_EQ(TempFiles(), Strings{});
  }
}

// Only a run that wrote every output moves the last-run window on: when a
// list, a path list or FILES.BBS could not be written or put in place, the
// old stamp stays, so that the next run lists those files again.
TEST_F(ListRun, AFailedOutputKeepsTheLastRunStamp) {
  const std::string old = std::string("\x07\x01\xcc\x07\x00\x0c\x1e\x00\x00", 9);
  const struct {
    const char* faults;
    const char* message;
  } cases[] = {
      {"write@all.lst:1:ENOSPC:*", "Error in writing filelist 001 : all.lst"},
      {"rename@all.lst:1:EIO", "Error in writing filelist 001 : all.lst"},
      {"syncdir@all.lst:1:EIO", "Error in writing filelist 001 : all.lst"},
      {"write@paths.lst:1:ENOSPC:*", "Error in writing filelist 002 : paths.lst"},
      {"write@files.bbs:1:ENOSPC:*", "Error in writing FILES.BBS : C:\\FILES\\UTIL\\files.bbs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    Install(TwoAreas(),
            Settings() + "DRIVE C .\r\n" + AllFiles("FROMLAST last.run\r\n") +
                "BEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nFROMLAST last.run\r\nEND\r\n");
    std::filesystem::create_directories(dir_ / "FILES/UTIL");
    std::filesystem::create_directories(dir_ / "FILES/GAMES");
    Put("last.run", old);
    RunResult r = FaultyLists(c.faults, {"volken.cfg", "/N", "/E"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(Get("last.run"), old);
    const Strings log = LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), c.message), log.end()) << r.out;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Terminated with errors");
    EXPECT_EQ(TempFiles(), Strings{});
  }
  // Without a fault the same run moves it on.
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(Get("last.run"), old);
}

// With FILECLOSE the list is as it is without, and it is opened for every
// area it takes.
TEST_F(ListRun, FileCloseGivesTheSameList) {
  Install(TwoAreas(), Settings() + "FILECLOSE 1\r\n" + AllFiles());
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Get("all.lst"), Expected());
  int opened = 0;
  for (const std::string& line : LogTexts()) opened += line == "Opening Filelist : all.lst";
  EXPECT_EQ(opened, 2);
}

TEST_F(ListRun, PathListsAndEmptyLists) {
  Put("all.lst", "an old list");
  Put("none.lst", "an old list");
  Put("select.lst", "9\r\n");
  Install(TwoAreas(), Settings() +
                          "BEGIN\r\nTOPBANNER top.txt\r\nHEADER hdr.txt\r\nEND\r\n"
                          "BEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nSEPARATOR -\r\nEND\r\n"
                          // takes nothing: deleted, and its old file with it
                          "BEGIN\r\nOUTFILE all.lst\r\nINCLUDE 1\r\nAREALST select.lst\r\nEND\r\n"
                          "BEGIN\r\nOUTFILE none.lst\r\nNEWDAYS 1\r\nEND\r\n"
                          // an empty path list stays
                          "BEGIN\r\nOUTFILE nopaths.lst\r\nPATHLIST\r\nGROUP 7\r\nEND\r\n");
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Get("paths.lst"),
            "C:\\FILES\\UTIL\\PKZ204G.EXE\r\nC:\\FILES\\UTIL\\DSKCHK.ZIP\r\n"
            "C:\\FILES\\GAMES\\DOOM19S.ZIP\r\nC:\\FILES\\GAMES\\NODESC.ZIP\r\n");
  EXPECT_FALSE(Exists("all.lst"));
  EXPECT_FALSE(Exists("none.lst"));
  EXPECT_TRUE(Exists("nopaths.lst"));
  EXPECT_EQ(Get("nopaths.lst"), "");
  EXPECT_EQ(TempFiles(), Strings{});
}

// A path list line is the area's path and the file's name, each as wide as
// its length byte says: a zero byte inside that length ends the text, and
// blanks stand for the rest.
TEST_F(ListRun, PathListFieldsKeepTheirLength) {
  Install(
      "area name=\"Zero\" path=\"C:\\\\UTIL\\0XY\"\n"
      "area name=\"Plain\" path=\"C:\\\\GAMES\"\n"
      "fdb 1\n"
      "file name=\"AB\\0CD.ZIP\" size=10 desc=\"zero in the name\"\n"
      "file name=\"PLAIN.ZIP\" size=10 desc=\"plain\"\n"
      "fdb 2\n"
      "file name=\"\\0HIDDEN.ZIP\" size=10 desc=\"zero first\"\n"
      "file name=\"DOOM.ZIP\" size=10 desc=\"plain\"\n",
      Settings() + "BEGIN\r\nEND\r\nBEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nEND\r\n");
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Get("paths.lst"),
            "C:\\UTIL   \\AB       \r\n"
            "C:\\UTIL   \\PLAIN.ZIP\r\n"
            "C:\\GAMES\\           \r\n"
            "C:\\GAMES\\DOOM.ZIP\r\n");
}

// A list that takes no file deletes the old file of its name; when that
// fails the run says so and ends with errors.
TEST_F(ListRun, AnEmptyListWhoseOldFileCannotGoEndsWithErrors) {
  Put("all.lst", "an old list");
  Put("select.lst", "9\r\n");
  Install(TwoAreas(), Settings() +
                          "BEGIN\r\nTOPBANNER top.txt\r\nEND\r\n"
                          "BEGIN\r\nOUTFILE all.lst\r\nAREALST select.lst\r\nEND\r\n");
  // The first deletion is the list's own empty temporary file's.
  RunResult r = FaultyLists("unlink@all.lst:2:EIO");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Get("all.lst"), "an old list");
  const Strings log = LogTexts();
  ASSERT_GE(log.size(), 2u) << r.out;
  EXPECT_EQ(Strings(log.end() - 2, log.end()),
            (Strings{"Error in deleting filelist 001 : all.lst", "Terminated with errors"}));
  EXPECT_EQ(TempFiles(), Strings{});
}

// An area where a list took text records only: its header is expanded and
// its footer written; no raw code stays in the list.
TEST_F(ListRun, AreaWithTextRecordsOnly) {
  Install(
      "area name=\"Text\" path=\"T\"\narea name=\"Files\" path=\"F\"\n"
      "fdb 1\ntext desc=\"Just a line\"\n"
      "fdb 2\nfile name=\"ONE.ZIP\" size=2048 upload=" +
          Dos(1996, 3, 1) + " desc=\"one\"\n",
      Settings() + AllFiles());
  Put("top.txt", "%TNF##\r\n");
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Get("all.lst"),
            "     1\r\n"
            "===     1 Text                0 files ===\r\nJust a line\r\n"
            "---        0 KB in area 1     ---\r\n"
            "===     2 Files               1 files ===\r\n"
            "ONE.ZIP              2048 01-Mar-96  [000]\r\n    one\r\n" +
                kSeparator + "\r\n\r\n" +
                "---        2 KB in area 2     ---\r\n"
                "Most downloaded: " +
                std::string(17, ' ') + " (      0)\r\n");
}

// The templates and the area list may belong to another user and be
// read-only: they are only read.
TEST_F(ListRun, ReadOnlyTemplates) {
  std::string why;
  if (!UnprivilegedUserAvailable(&why)) GTEST_SKIP() << why;
  Put("select.lst", "1-2\r\n");
  Install(TwoAreas(), Settings() + AllFiles("AREALST select.lst\r\n"));
  for (const char* f : {"top.txt", "hdr.txt", "ftr.txt", "bot.txt", "entry.fmt", "select.lst"})
    ASSERT_EQ(chmod((dir_ / f).c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "fdb"))
    chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  RunOptions o;
  o.unprivileged = true;
  RunResult r = Lists(o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Get("all.lst"), Expected());
}

// A list file re-created keeps the old file's mode.
TEST_F(ListRun, KeepsTheOldFilesMode) {
  Install(TwoAreas(),
          Settings() + AllFiles() + "BEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nEND\r\n");
  Put("all.lst", "old");
  Put("paths.lst", "old");
  ASSERT_EQ(chmod((dir_ / "all.lst").c_str(), 0640), 0);
  ASSERT_EQ(chmod((dir_ / "paths.lst").c_str(), 0604), 0);
  ASSERT_EQ(Lists().exit_code, 0);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "all.lst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(stat((dir_ / "paths.lst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// AREATMP.STC: one record per list with NTOPAREA and area it took, in area
// then list order; a list without a list file writes them too.
TEST_F(ListRun, AreaStatisticsRecords) {
  Install(TwoAreas(), Settings() + AllFiles("NTOPAREA 5\r\n") +
                          "BEGIN\r\nNTOPAREA 1\r\nEND\r\n"
                          "BEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nEND\r\n"
                          "BEGIN\r\nNTOPAREA 2\r\nSECURITY -1\r\nEND\r\n");
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string stc = Get("AREATMP.STC");
  ASSERT_EQ(stc.size(), 4u * 54);
  const int want[4][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string rec = stc.substr(54 * static_cast<size_t>(i), 54);
    EXPECT_EQ(I16At(rec, 0), want[i][0]);
    EXPECT_EQ(I16At(rec, 2), want[i][1]);
  }
  // Area 1 in list 1: 198 KB, 2 files, the largest 202574 bytes, 8114 KB
  // downloaded in 44 downloads, 41 the most, both PKZ204G.EXE.
  const std::string s = stc.substr(4, 50);
  EXPECT_EQ(I32At(s, 0), 198);
  EXPECT_EQ(I32At(s, 4), 2);
  EXPECT_EQ(I32At(s, 8), 202574);
  EXPECT_EQ(I32At(s, 12), 8114);
  EXPECT_EQ(I32At(s, 16), 44);
  EXPECT_EQ(I32At(s, 20), 41);
  EXPECT_EQ(s.substr(24, 13), Bytes("PKZ204G.EXE\0\0"));
  EXPECT_EQ(s.substr(37, 13), Bytes("PKZ204G.EXE\0\0"));
}

// AREATMP.STC that cannot be written (more records than its buffer holds,
// so that they are written during the area loop): said once, the lists go
// on, and the run ends with errors.
TEST_F(ListRun, AreaStatisticsWriteFailureEndsWithErrors) {
  Install("synthetic areas=650 files=1 seed=9\n",
          Settings() +
              "BEGIN\r\nEND\r\nBEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nNTOPAREA 5\r\nEND\r\n"
              "BEGIN\r\nNTOPAREA 5\r\nEND\r\n");
  RunResult r = FaultyLists("write@AREATMP.STC:1:ENOSPC:*");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  const Strings log = LogTexts();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Error in writing 'AREATMP.STC' statistics file"), 1)
      << r.out;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Terminated with errors");
  EXPECT_GT(Lines(Get("paths.lst")).size(), 600u);  // the lists went on
}

// AREATMP.STC that no report reads: a write that fails only when the file
// is flushed or closed at the end is a failed output all the same.
TEST_F(ListRun, AreaStatisticsLateWriteFailureEndsWithErrors) {
  Install(TwoAreas(), Settings() + "BEGIN\r\nEND\r\nBEGIN\r\nNTOPAREA 5\r\nEND\r\n");
  for (const char* faults : {"write@AREATMP.STC:1:ENOSPC", "close@AREATMP.STC:1:EIO"}) {
    SCOPED_TRACE(faults);
    std::filesystem::remove(dir_ / "tivek.log");
    RunResult r = FaultyLists(faults);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    const Strings log = LogTexts();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Error in writing 'AREATMP.STC' statistics file"),
              1)
        << r.out;
    EXPECT_EQ(log.back(), "Terminated with errors");
  }
}

TEST_F(ListRun, NoAreaStatisticsFileWithoutNtopArea) {
  Install(TwoAreas(), Settings() + AllFiles());
  ASSERT_EQ(Lists().exit_code, 0);
  EXPECT_FALSE(Exists("AREATMP.STC"));
}

}  // namespace
}  // namespace volken::test
