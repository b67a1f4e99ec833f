// FILES.BBS as /E writes it, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "export_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kSp31(31, ' ');

struct EntryCase {
  const char* name;
  std::string records;                // file base lines of area 1
  std::string extra;                  // configuration lines
  // nullopt leaves out both the file and its RAHEADER line, while an empty string writes an empty
  // file and still configures it. The case with an empty header text depends on that difference.
  std::optional<std::string> header;  // RAHEADER file contents
  // Present or absent together with its FBBSFMT line. In the cases below a template with a line
  // end puts the description on the next line, behind the FIRSTX blanks, and its second line does
  // not appear; without a line end the description goes on in the same line.
  std::optional<std::string> tmpl;    // FBBSFMT file contents
  std::string want;                   // files/files.bbs
};

// The cases run one after the other in the same directory, each installing its own area 1. A new
// case needs just a new row, with the fields in the order of EntryCase.
TEST_F(ExportTest, Entries) {
  // How to count the columns: the name is padded to 12, then come one blank and the FIRSTX blanks.
  // NODESC.ZIP has 10 characters, so FIRSTX 2 gives 2 + 1 + 2 = 5 blanks behind it, even without a
  // description. A code takes as many columns as its whole spelling: %ANF#### fills 8, aligned
  // right, and %AFS@@ fills 6, aligned left. In the area code case 2048, 1024 and 4096 bytes make
  // 7 KB, and the text record is not counted among the 3 files.
  const EntryCase cases[] = {
      {"name padded to 12 and a blank",
       R"(file name="PKZ204G.EXE" size=12345 desc="Archiver")"
       "\n",
       "FIRSTX 0\r\n", std::nullopt, std::nullopt, "PKZ204G.EXE  Archiver\r\n"},
      {"twelve characters, and an empty description",
       R"(file name="LONGNAME.ZIP" desc="x")"
       "\n"
       R"(file name="NODESC.ZIP")"
       "\n",
       "FIRSTX 2\r\n", std::nullopt, std::nullopt, "LONGNAME.ZIP   x\r\nNODESC.ZIP     \r\n"},
      {"template without a line end",
       R"(file name="A.ZIP" size=12345 desc="Tool")"
       "\n",
       "", std::nullopt, "%FS####### ", "A.ZIP             12345 Tool\r\n"},
      {"template with its line end",
       R"(file name="PKZ204G.EXE" size=12345 upload=539426816 desc="Archiver")"
       "\n",
       "FIRSTX 3\r\nULDATE 11\r\n", std::nullopt, "%FS####### %UD@@@@@@@\r\nsecond line\r\n",
       "PKZ204G.EXE       12345 07-Jan-96 \r\n   Archiver\r\n"},
      {"FIRSTX before every line",
       R"(file name="PKZ204G.EXE" desc="Line one\r\nLine two")"
       "\n",
       "FIRSTX 31\r\n", std::nullopt, std::nullopt,
       "PKZ204G.EXE  " + kSp31 + "Line one\r\n" + kSp31 + "Line two\r\n"},
      {"DESCBEGIN 124 in place of the spaces",
       R"(file name="PKZ204G.EXE" desc="Line one\r\nLine two")"
       "\n",
       "FIRSTX 31\r\nDESCBEGIN 124\r\n", std::nullopt, std::nullopt,
       "PKZ204G.EXE  |Line one\r\n|Line two\r\n"},
      {"text records after a file record and in a row",
       R"(file name="F1.ZIP" desc="d")"
       "\n"
       R"(text desc="T1")"
       "\n"
       R"(text desc="T2")"
       "\n"
       R"(text)"
       "\n"
       R"(file name="F2.ZIP" desc="e")"
       "\n",
       "", std::nullopt, std::nullopt,
       "F1.ZIP       d\r\nT1\r\n\r\nT2\r\n\r\n\r\nF2.ZIP       e\r\n"},
      {"a description ending in a bare LF keeps its last character",
       R"(file name="F.ZIP" desc="abc\n")"
       "\n"
       R"(text desc="T")"
       "\n",
       "", std::nullopt, std::nullopt, "F.ZIP        abc\r\nT\r\n"},
      {"ADDBLANK: one empty line stays before a text record",
       R"(file name="A.ZIP" desc="one")"
       "\n"
       R"(text desc="T")"
       "\n"
       R"(file name="B.ZIP" desc="two")"
       "\n",
       "ADDBLANK 1\r\n", std::nullopt, std::nullopt,
       "A.ZIP        one\r\n\r\nT\r\nB.ZIP        two\r\n\r\n"},
      {"the first text record follows the header after an empty line",
       R"(text desc="T")"
       "\n"
       R"(file name="F.ZIP" desc="d")"
       "\n",
       "", "Header line ; copied as it is\r\n", std::nullopt,
       "Header line ; copied as it is\r\n\r\nT\r\nF.ZIP        d\r\n"},
      {"an empty header text",
       R"(file name="F.ZIP" desc="d")"
       "\n",
       "", "", std::nullopt, "F.ZIP        d\r\n"},
      {"area codes of the header filled in the same columns",
       R"(file name="A.ZIP" size=2048 desc="a")"
       "\n"
       R"(text desc="T")"
       "\n"
       R"(file name="B.ZIP" size=1024 dl=2 desc="b")"
       "\n"
       R"(file name="C.ZIP" size=4096 desc="c")"
       "\n",
       "", "Files: %ANF####|%AFS@@|%AL@@@@@@@@@@@|%XYZ|%DATE\r\n\r\n", std::nullopt,
       "Files:        3|7     |Utilities     |%XYZ|%DATE\r\n\r\n"
       "A.ZIP        a\r\nT\r\nB.ZIP        b\r\nC.ZIP        c\r\n"},
      {"leading header text records are left out, later ones are text",
       R"(headertext desc="Files: 1")"
       "\n"
       R"(headertext)"
       "\n"
       R"(file name="F.ZIP" desc="d")"
       "\n"
       R"(headertext desc="late")"
       "\n",
       "", std::nullopt, std::nullopt, "F.ZIP        d\r\nlate\r\n"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string extra = c.extra;
    // Asks whether there is a header, not whether it has any text; testing for an empty string
    // here would drop the empty header case.
    if (c.header) {
      WriteFile(dir_ / "header.txt", *c.header);
      extra += "RAHEADER header.txt\r\n";
    }
    if (c.tmpl) {
      WriteFile(dir_ / "fbbs.tpl", *c.tmpl);
      extra += "FBBSFMT fbbs.tpl\r\n";
    }
    // The configuration lines go in here, so extra has to be complete by now.
    Install(OneArea(c.records), extra);
    RunResult r = Volken({"volken.cfg", "/E"});
    // A failed ASSERT leaves the whole test, so the remaining rows do not run. A wrong list is an
    // EXPECT, and the loop goes on to the next case.
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ReadFile(dir_ / "files/files.bbs"), c.want);
  }
}

TEST_F(ExportTest, MessagesAndUntouchedFileBase) {
  Install(OneArea(R"(file name="F.ZIP" desc="d")"
                  "\n"));
  const std::string hdr = ReadFile(Path("hdr", 1));
  RunResult r = Volken({"volken.cfg", "/E"});
  ASSERT_EQ(r.exit_code, 0);
  Strings lines = Lines(r.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "Opening FILES.BBS : files\\files.bbs");
  EXPECT_EQ(lines[lines.size() - 3], "Updating Files.BBS Statistics");
  // The general lists' step runs on every run.
  EXPECT_EQ(lines[lines.size() - 2], "Updating general filelists Statistics");
  EXPECT_EQ(lines.back(), "Successful Terminated");
  EXPECT_EQ(ReadFile(Path("hdr", 1)), hdr);  // no /U: the file base stays as it is
}

TEST_F(ExportTest, CdromAreasAndAMissingListDirectory) {
  const std::string inst =
      "area name=\"Disk\" path=\"files\"\n"
      "area unused\narea unused\narea unused\narea unused\narea unused\n"
      "area name=\"CD\" path=\"cdrom\\share\" attr=8\n"
      "area name=\"Other\" path=\"other\"\n"
      "fdb 1\n"
      R"(file name="ONE.ZIP" desc="1")"
      "\n"
      "fdb 7\n"
      R"(file name="SEVEN.ZIP" desc="7")"
      "\n"
      "fdb 8\n"
      R"(file name="EIGHT.ZIP" desc="8")"
      "\n";
  Install(inst, "CDFILESBBS cdlists\r\n");
  std::filesystem::create_directories(dir_ / "cdlists");
  std::filesystem::create_directories(dir_ / "other");
  RunResult r = Volken({"volken.cfg", "/E"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "cdlists/files.007"), "SEVEN.ZIP    7\r\n");
  EXPECT_FALSE(FileExists(dir_ / "cdrom"));

  // Without the directory the CD-ROM area is not exported; the run goes on
  // and says at its end that an output is missing.
  std::filesystem::remove_all(dir_ / "cdlists");
  std::filesystem::remove(dir_ / "files/files.bbs");
  std::filesystem::remove(dir_ / "other/files.bbs");
  r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  Strings lines = Lines(r.out);
  auto at = std::find(lines.begin(), lines.end(), "Opening FILES.BBS : cdlists\\files.007");
  ASSERT_NE(at, lines.end()) << r.out;
  ASSERT_GE(lines.end() - at, 3);
  EXPECT_EQ(
      at[1].rfind(
          "Cannot open cdlists\\files.007.vtmp (" + dir_.path() + "/cdlists/files.007.vtmp) : ", 0),
      0u)
      << at[1];
  EXPECT_EQ(at[2], "Enable to create FILES.BBS : cdlists\\files.007");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Updating Files.BBS Statistics"), 2);
  EXPECT_EQ(lines.back(), "Terminated with errors");
  EXPECT_EQ(ReadFile(dir_ / "files/files.bbs"), "ONE.ZIP      1\r\n");
  EXPECT_EQ(ReadFile(dir_ / "other/files.bbs"), "EIGHT.ZIP    8\r\n");
}

TEST_F(ExportTest, OnlyAreasInRange) {
  const std::string inst =
      "area name=\"A\" path=\"files\"\narea name=\"B\" path=\"b\"\narea name=\"C\" path=\"c\"\n"
      "fdb 1\n"
      R"(file name="A.ZIP")"
      "\nfdb 2\n"
      R"(file name="B.ZIP")"
      "\n"
      "fdb 3\n"
      R"(file name="C.ZIP")"
      "\n";
  Install(inst);
  // Area 3 gets its directory too, so a missing c/files.bbs can only come from the range and not
  // from a list that could not be opened.
  for (const char* d : {"b", "c"}) std::filesystem::create_directories(dir_ / d);
  // /F gives the first area and /L the last, both included, so 2 and 2 select area 2 alone.
  RunResult r = Volken({"volken.cfg", "/E", "/F", "2", "/L", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(FileExists(dir_ / "files/files.bbs"));
  // Without a description the line still has its full name column: 5 characters, 7 blanks of
  // padding and 1 blank.
  EXPECT_EQ(ReadFile(dir_ / "b/files.bbs"), "B.ZIP        \r\n");
  EXPECT_FALSE(FileExists(dir_ / "c/files.bbs"));
}

TEST_F(ExportTest, ReplacesTheOldFile) {
  Install(OneArea(R"(file name="F.ZIP" desc="d")"
                  "\n"));
  // Written by someone else, under another case and mode: the same file,
  // replaced under its own name and with its mode, nothing left beside it.
  const std::string old = dir_ / "files/FILES.BBS";
  // Much longer than the new list, so writing over it without cutting it off would leave a tail of
  // x.
  WriteFile(old, std::string(5000, 'x'));
  // A mode that a newly created file would hardly get by itself, so finding it afterwards shows
  // that it was carried over.
  ASSERT_EQ(chmod(old.c_str(), 0604), 0);

  RunResult r = Volken({"volken.cfg", "/E"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The message shows the name in lower case although the file on disk is FILES.BBS.
  EXPECT_EQ(r.out.find("Opening FILES.BBS : files\\files.bbs"), 0u);
  EXPECT_EQ(ReadFile(old), "F.ZIP        d\r\n");
  struct stat after {};
  ASSERT_EQ(stat(old.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  // One entry rules out both a second files.bbs in lower case and a temporary file left behind.
  EXPECT_EQ(Snapshot("files").size(), 1u);
}

TEST_F(ExportTest, HeaderTextOfAnySizeIsCopiedWhole) {
  // Far beyond the copy buffer, with codes at both ends.
  std::string header = "%ANF## files\r\n";
  while (header.size() < 300000) header += "A line of the header text, with ; and %XYZ kept.\r\n";
  header += "Largest: %ALFN@@@@@@@@@\r\n";
  WriteFile(dir_ / "header.txt", header);
  Install(OneArea(R"(file name="BIG.ZIP" size=5000 desc="d")"
                  "\n"),
          "RAHEADER header.txt\r\n");
  RunResult r = Volken({"volken.cfg", "/E"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The expected text is the header itself with two codes replaced by values of the same width, so
  // all the text between them is compared unchanged, %XYZ and the semicolons included.
  std::string want = header;
  // %ANF## is 6 characters long, and so is the count 1 with its 5 blanks in front.
  want.replace(0, 6, "     1");
  // The last 16 characters are the 14 of the %ALFN code and the line end. BIG.ZIP has 7 characters
  // and gets 7 blanks to fill the 14.
  want.replace(want.size() - 16, 14, "BIG.ZIP       ");
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 300000 characters.
  EXPECT_TRUE(ReadFile(dir_ / "files/files.bbs") == want + "BIG.ZIP      d\r\n");
}

// An area whose path is "\\" is the root of the current drive, the drive of
// VOLKENCFGPATH, as on DOS; without a current drive it has no directory,
// and nothing is written at the root of the host.
TEST_F(ExportTest, AnAreaAtTheRootOfTheCurrentDrive) {
  const std::string root_area =
      "area name=\"Root\" path=\"\\\\\"\nfdb 1\nfile name=\"F.ZIP\" desc=\"d\"\n";
  Install(root_area);
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_TRUE(Has(r.out, "Area 1 has no directory for FILES.BBS")) << r.out;
  EXPECT_EQ(r.out.find("Cannot open"), std::string::npos) << r.out;

  Install(root_area, "DRIVE C .\r\nVOLKENCFGPATH C:\\FILES.RA\r\n");
  r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Opening FILES.BBS : \\\\files.bbs")) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "files.bbs"), "F.ZIP        d\r\n");
}

// A FILES.BBS that cannot be written whole never replaces the old one: the
// run goes on and ends with exit code 2.
TEST_F(ExportTest, AFailedWriteKeepsTheOldFile) {
  Install(OneArea(R"(file name="F.ZIP" desc="d")"
                  "\n"));
  WriteFile(dir_ / "files/files.bbs", "the old list\r\n");
  for (const char* faults : {"write@files.bbs:1:ENOSPC:*", "sync@files.bbs:1:EIO",
                             "close@files.bbs:1:EIO", "rename@files.bbs:1:EIO"}) {
    SCOPED_TRACE(faults);
    RunResult r = Faulty({"volken.cfg", "/E"}, faults);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    Strings lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Error in writing FILES.BBS : files\\files.bbs");
    EXPECT_EQ(lines.back(), "Terminated with errors");
    EXPECT_EQ(r.err, "Error in writing FILES.BBS : files\\files.bbs\nTerminated with errors\n");
    EXPECT_EQ(Snapshot("files"),
              (std::map<std::string, std::string>{{"files.bbs", "the old list\r\n"}}));
  }
}

// The new FILES.BBS is in place, but its directory could not be flushed:
// it may not last, and the run says so.
TEST_F(ExportTest, AFailedDirectoryFlushIsAFailedWrite) {
  Install(OneArea(R"(file name="F.ZIP" desc="d")"
                  "\n"));
  WriteFile(dir_ / "files/files.bbs", "the old list\r\n");
  RunResult r = Faulty({"volken.cfg", "/E"}, "syncdir@files.bbs:1:EIO");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  Strings lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Error in writing FILES.BBS : files\\files.bbs");
  EXPECT_EQ(Snapshot("files"),
            (std::map<std::string, std::string>{{"files.bbs", "F.ZIP        d\r\n"}}));
}

TEST_F(ExportTest, MissingHeaderTextEndsTheRun) {
  Install(OneArea(R"(file name="F.ZIP" desc="d")"
                  "\n"),
          "RAHEADER nosuch.txt\r\n");
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.out).back(), "Enable to Read RA Header file nosuch.txt");
}

// An area that fails after its FILES.BBS was begun (here its index file is
// missing) leaves the good FILES.BBS of an earlier run as it was, and no
// temporary file beside it.
TEST_F(ExportTest, AFailedAreaKeepsItsOldFilesBbs) {
  Install(OneArea(R"(file name="F.ZIP" desc="d")"
                  "\n"),
          "RAHEADER header.txt\r\n");
  WriteFile(dir_ / "header.txt", "Files: %ANF###\r\n");
  // A complete run first, so that there is a good list to lose.
  ASSERT_EQ(Volken({"volken.cfg", "/E"}).exit_code, 0);
  const auto good = Snapshot("files");
  ASSERT_EQ(good.at("files.bbs"), "Files:       1\r\nF.ZIP        d\r\n");
  // Removed only after the good run, so the second run fails on area 1 itself, with the header
  // text still readable.
  std::filesystem::remove(Path("idx", 1));
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.out).back(), "Error in opening RA area : 1");
  EXPECT_SAME_FILES(Snapshot("files"), good);
}

// An area without a directory for its FILES.BBS (an empty path, or a
// CD-ROM area without CDFILESBBS) gets none, and nothing is written at the
// root of the host.
TEST_F(ExportTest, AnAreaWithoutADirectoryGetsNoFilesBbs) {
  // Areas 1 and 2 have files to list but no place for the list, and area 3 comes last to show that
  // the run goes on past both.
  Install(
      "area name=\"NoPath\" path=\"\"\n"
      "area name=\"CD\" path=\"cd\" attr=8\n"
      "area name=\"Good\" path=\"files\"\n"
      "fdb 1\nfile name=\"A.ZIP\" desc=\"a\"\n"
      "fdb 2\nfile name=\"B.ZIP\" desc=\"b\"\n"
      "fdb 3\nfile name=\"C.ZIP\" desc=\"c\"\n");
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  Strings lines = Lines(r.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Area 1 has no directory for FILES.BBS"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Area 2 has no directory for FILES.BBS"), 1);
  EXPECT_EQ(lines.back(), "Terminated with errors");
  EXPECT_EQ(ReadFile(dir_ / "files/files.bbs"), "C.ZIP        c\r\n");
  // The names that would result from putting a slash and the list name behind an empty directory,
  // for area 1 and for the CD-ROM area 2.
  EXPECT_FALSE(FileExists("/files.bbs"));
  EXPECT_FALSE(FileExists("/files.002"));
}

// A write that fails anywhere in a large FILES.BBS (in the copy of a header
// text over 64 KiB, in the entries while the pass goes on, at its end)
// keeps the old file whole; the run goes on and ends with exit code 2.
TEST_F(ExportTest, AWriteThatFailsInTheMiddleKeepsTheOldFile) {
  Install("synthetic areas=1 files=3000 seed=7\n", "DRIVE C .\r\nRAHEADER header.txt\r\n");
  std::string header;
  while (header.size() < 100 * 1024) header += "A line of the header text of this area.\r\n";
  WriteFile(dir_ / "header.txt", header);
  const std::string old = "the old list\r\n";
  WriteFile(dir_ / "FILES/SYN0001/files.bbs", old);
  ASSERT_EQ(Volken({"volken.cfg", "/E"}).exit_code, 0);
  const size_t size = ReadFile(dir_ / "FILES/SYN0001/files.bbs").size();
  ASSERT_GT(size, 6u * 64 * 1024);  // several buffers of entries behind the header
  WriteFile(dir_ / "FILES/SYN0001/files.bbs", old);
  for (const char* faults :
       {"write@files.bbs:1:EIO", "write@files.bbs:3:ENOSPC:*", "write@files.bbs:6:EIO",
        "read@header.txt:2:EIO",    // the header text, read in part
        "read@files.bbs:1:EIO"}) {  // the copied header, read back to fill in its codes
    SCOPED_TRACE(faults);
    RunResult r = Faulty({"volken.cfg", "/E"}, faults);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(Has(r.out, "Terminated with errors"));
    EXPECT_EQ(Snapshot("FILES/SYN0001"), (std::map<std::string, std::string>{{"files.bbs", old}}));
  }
}

}  // namespace
}  // namespace volken::test
