// volken-show on small installations: the area configuration, a file base,
// the findings of check, the command line, and that it never changes a file.
#include <gtest/gtest.h>

#include <filesystem>

#include "installation_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

// Fixture for the tests of volken-show. A test writes a small installation into dir_, runs the
// tool with dir_ as its working directory and compares the exact output. That is why the expected
// host paths are relative, such as c/files/util or fdb/hdr/fdb1.hdr.
class Show : public InstallationTest {
 protected:
  // Hides the free function of the same name, so the call below has to be written test::Run. The
  // options come by value: a caller can set a fake clock first, and only the working directory is
  // replaced here.
  RunResult Run(const Strings& args, RunOptions o = RunOptions()) {
    Strings argv = {ToolBinary("volken-show")};
    argv.insert(argv.end(), args.begin(), args.end());
    o.cwd = dir_.path();
    return test::Run(argv, o);
  }
  // Empties the directory for the next installation.
  void Clear() {
    // Removes the entries but keeps the directory itself. The cases further down are built once,
    // before the loop that clears, and one of them has dir_.path() in its expected text, so the
    // path has to stay valid from case to case.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(e.path());
  }
};

// A clean installation: drive C is ./c, area 1's directory is there in
// another case, its file base complete.
constexpr const char* kClean =
    "group name=\"Utilities\"\n"
    "area name=\"Utilities\" path=\"C:\\FILES\\UTIL\" group=1\n"
    "dir c/files/util\n"
    "fdb 1\n"
    "file name=FOO.ZIP desc=\"foo\"\n";
// The host directory is relative to the configuration's directory. Case tables append their own
// configuration lines after this one, so its line end is part of the value.
constexpr const char* kDriveC = "DRIVE C c\r\n";

// Covers the ways a path or a group can fail to lead anywhere: a drive without a DRIVE line, a
// directory that is not there, a group record not in use, and group 7 where the file holds two.
// Such defects are shown in their column and leave the exit code at 0, since judging them is the
// task of check.
TEST_F(Show, AreasListsEveryAreaInUseAndWhereItsPathLeads) {
  // Records are numbered in the order written here. Area 2 is the unused one, so Games is area 3.
  // Attributes are decimal here and hexadecimal in the output: 24 is 0x18, shown as "18
  // cdrom,free". For area 4 the host path takes the case found on disk as far as it exists,
  // c/files, and keeps GONE as the configuration spells it.
  Install(std::string(kClean) +
              "area unused\n"
              "area name=\"Games\" path=\"D:\\GAMES\" attr=24 security=-5\n"
              "area name=\"Gone\" path=\"C:\\FILES\\GONE\" group=2\n"
              "group unused\n"
              "area name=\"F\\x81r \\x1b[2J\" path=\"C:\\files\\util\" attr=1 group=7\n",
          kDriveC);
  RunResult r = Run({"areas", "volken.cfg"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Positions count unused records; the name is code page 437, its ESC a glyph.
  EXPECT_EQ(Lines(r.out),
            (Strings{
                "Area  Name       Path           Attr           Group                      "
                "Security  Host directory",
                "   1  Utilities  C:\\FILES\\UTIL  00             1 Utilities                "
                "       0  c/files/util",
                "   3  Games      D:\\GAMES       18 cdrom,free  0                          "
                "      -5  drive D: has no DRIVE line",
                "   4  Gone       C:\\FILES\\GONE  00             2 (not in use)             "
                "       0  c/files/GONE (no such directory)",
                "   5  Für ←[2J   C:\\files\\util  01 new         7 (not in the group file)  "
                "       0  c/files/util",
            }));
  // A raw ESC in the output would let an area name drive the terminal of whoever runs the tool,
  // here by clearing the screen.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// One file base with a defect in nearly every record. Dates are packed in the upper 16 bits, as
// year since 1980, month and day: 0x2027 is 16, 1, 7, so 07-Jan-96. 0x2000 has month 0 and is
// shown as its raw hexadecimal value, ?2000. Attribute 99 is 0x63, hence "63" in the flags column.
// Of a description only the first line is listed.
TEST_F(Show, BaseListsEveryRecord) {
  // 7 January 1996 uploaded, 5 January 1996 file date; a date of month 0.
  Install(
      "area name=\"Utilities\" path=\"C:\\FILES\\UTIL\"\n"
      "fdb 1 idxcount=4\n"
      "headertext desc=\"Welcome\"\n"
      "file name=FOO.ZIP size=12345 dl=3 attr=4 upload=0x20270000 date=0x20250000 "
      "desc=\"A great t\\x81ol\\r\\nsecond line\"\n"
      "text desc=\"--- more ---\"\n"
      "file name=BAR.ARJ size=99 dl=-2 attr=99 date=0x20000000\n"
      "file name=BAD.ZIP desc=\"z\" offset=9999\n"
      "raw fdb/hdr/fdb1.hdr 0102\n");
  // The stray two bytes, the short index and the bad offset are reported inside the listing and
  // the exit code stays 0: what can be read is listed in spite of them.
  RunResult r = Run({"base", "volken.cfg", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.out),
            (Strings{
                "Area 1 Utilities: fdb\\hdr\\fdb1.hdr (fdb/hdr/fdb1.hdr), 5 records",
                "#  Name      Size  Uploaded   Date       DL  Flags                  Kind        "
                " Description",
                "1               0  -          -           0  20 missing             header "
                "text  Welcome",
                "2  FOO.ZIP  12345  07-Jan-96  05-Jan-96   3  04 free                file      "
                "   A great tüol",
                "3               0  -          -           0  00                     text      "
                "   --- more ---",
                "4  BAR.ARJ     99  -          ?2000      -2  63 unlisted,missing,N  file",
                "5  BAD.ZIP      0  -          -           0  00                     file      "
                "   (offset 9999 past the end of the description file)",
                "The header file ends in a partial record of 2 bytes",
                "The index file fdb\\idx\\fdb1.idx (fdb/idx/fdb1.idx) has 4 records, the header "
                "file 5",
            }));
  // ULDATE gives the date form the lists use.
  WriteConfig("ULDATE 32\r\n");
  // Only the configuration is replaced. The file base from above is read again, so a difference in
  // the output comes from ULDATE alone.
  r = Run({"base", "volken.cfg", "1"});
  // The searched text spans both date columns, upload first, so it also shows that the two are
  // formatted alike and have not changed places.
  EXPECT_NE(r.out.find("  96-01-07  96-01-05  "), std::string::npos) << r.out;
}

// Unlike the defects above, a header file that cannot be opened leaves nothing to list. The error
// goes to stderr, with the path as the configuration has it and then the host path in parentheses.
TEST_F(Show, BaseOfAnAreaWithoutHeaderFile) {
  Install("area name=\"A\" path=\"A\"\nfdb 1 nohdr\nfile name=X.ZIP\n");
  RunResult r = Run({"base", "volken.cfg", "1"});
  EXPECT_EQ(r.exit_code, 1);
  // stdout stays empty, without even the title line, so a script reading it does not take a
  // failure for an empty area.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "volken-show: Cannot open fdb\\hdr\\fdb1.hdr (fdb/hdr/fdb1.hdr) : No such file or "
            "directory\n");
}

// Ties the verdict of check to the real program. The same installation has to pass both, so check
// cannot call well what a run would end on with an error.
TEST_F(Show, CheckOfACleanInstallationAgreesWithARun) {
  Install(kClean, kDriveC);
  RunResult r = Run({"check", "volken.cfg"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "All is well: 1 area in use, 1 record\n");
  // Runs after check, because a real run may write to the installation and check has to see it as
  // installed.
  RunResult run = Volken({"volken.cfg", "/E", "/U"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
}

// Each case adds one kind of defect to the clean installation and expects exactly the findings it
// causes, in order. Sizes in the texts follow from the records: one stray byte after a 194-byte
// header record gives 195, two after a 153-byte group record give 155. The clean description file
// is 4 bytes long, so offset 4 is the first one past its end.
TEST_F(Show, CheckFindings) {
  struct Case {
    const char* name;
    // Appended text continues where kClean stops. An area added here is therefore area 2, and a
    // file line without an fdb line before it lands in file base 1 behind FOO.ZIP, as record 2.
    std::string installation;  // added to kClean
    std::string config;        // added to the configuration
    Strings findings;
  } cases[] = {
      {"unmapped drive",
       "area name=\"Games\" path=\"D:\\GAMES\"\nfdb 2\nfile name=A.ZIP\n",
       "",
       {"area 2: directory D:\\GAMES (drive D: has no DRIVE line)"}},
      {"missing directory and file base file",
       "area name=\"Gone\" path=\"C:\\GONE\"\nfdb 2 notxt\nfile name=A.ZIP\n",
       "",
       {"area 2: directory C:\\GONE (c/GONE) : no such directory",
        "area 2: description file fdb\\txt\\fdb2.txt (fdb/txt/fdb2.txt) : No such file or "
        "directory"}},
      {"index shorter than its header",
       "area name=\"Two\" path=\"C:\\FILES\\UTIL\"\nfdb 2 idxcount=1\n"
       "file name=A.ZIP\nfile name=B.ZIP\n",
       "",
       {"area 2: index file fdb\\idx\\fdb2.idx (fdb/idx/fdb2.idx) has 1 records, header file "
        "fdb\\hdr\\fdb2.hdr (fdb/hdr/fdb2.hdr) has 2"}},
      {"partial records",
       "raw fdb/hdr/fdb1.hdr 00\nraw FGROUPS.RA 0000\n",
       "",
       {"group configuration FGROUPS.RA (FGROUPS.RA) : 155 bytes, not a whole number of "
        "153-byte records",
        "area 1: header file fdb\\hdr\\fdb1.hdr (fdb/hdr/fdb1.hdr) : 195 bytes, not a whole "
        "number of 194-byte records"}},
      {"offsets past the end",
       "file name=BAD.ZIP offset=4\ntext offset=-7\n",
       "",
       {"area 1: record 2 (BAD.ZIP): description offset 4 is past the end of fdb\\txt\\fdb1.txt "
        "(fdb/txt/fdb1.txt), 4 bytes long",
        "area 1: record 3 (a text record): description offset -7 points nowhere"}},
      {"the program's own files",
       "",
       "STRIPTABLE nosuch.tbl\r\nRAHEADER C:\\HEAD.TXT\r\nFBBSFMT X:\\FMT.TPL\r\n",
       {"STRIPTABLE nosuch.tbl (nosuch.tbl) : No such file or directory",
        "RAHEADER C:\\HEAD.TXT (c/HEAD.TXT) : No such file or directory",
        "FBBSFMT X:\\FMT.TPL (drive X: has no DRIVE line) : No such file or directory"}},
      {"settings not given and an area file missing",
       "",
       "VOLKENCFGPATH nosuch.ra\r\nLOGO \"\"\r\n",
       {"area configuration nosuch.ra (nosuch.ra) : No such file or directory", "LOGO is not set"}},
      {"a misspelt keyword",
       "",
       "ADDHEADRA 1\r\n",
       {"Unknown keyword in volken.cfg line 7 : ADDHEADRA 1"}},
      {"file base on an unmapped drive",
       "",
       "VOLKENPATH E:\\FDB\r\n",
       {"VOLKENPATH E:\\FDB (drive E: has no DRIVE line)"}},
      {"a drive mapped to nowhere",
       "",
       "DRIVE Q \"no where\"\r\n",
       {"DRIVE Q no where : no such directory"}},
      {"header text with LF line ends",
       "raw head.txt 6f6e650a74776f0d0a\n",
       "RAHEADER head.txt\r\n",
       {"RAHEADER head.txt (head.txt) has LF line ends; Remote Access expects CR LF"}},
      {"CD-ROM area without CDFILESBBS",
       "area name=\"CD\" path=\"C:\\FILES\\UTIL\" attr=8\nfdb 2\nfile name=A.ZIP\n",
       "",
       {"area 2: a CD-ROM area, and CDFILESBBS is not set: no place for its FILES.BBS"}},
      {"groups not to be had",
       "area name=\"G\" path=\"C:\\FILES\\UTIL\" group=5\nfdb 2\nfile name=A.ZIP\n",
       "",
       {"area 2: group 5 is not in the group file (it holds 1)"}},
      {"leftovers",
       "raw fdb/hdr/fdb1.upd 00\nfdb 2 notxt\nfile name=A.ZIP\nraw fdb/txt/fdb2.bak 00\n"
       "area name=\"Two\" path=\"C:\\FILES\\UTIL\"\n",
       "",
       {"area 1: intent file fdb\\hdr\\fdb1.upd (fdb/hdr/fdb1.upd) : an update was interrupted; "
        "the next run puts the backups back",
        "area 2: description file fdb\\txt\\fdb2.txt (fdb/txt/fdb2.txt) : No such file or "
        "directory",
        "area 2: backup fdb\\txt\\fdb2.bak (fdb/txt/fdb2.bak) without its description file : "
        "the next run renames it back"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the case before, such as a second file base or a stray head.txt, must not reach
    // this one, or the findings would depend on the order of the table.
    Clear();
    Install(kClean + c.installation, kDriveC + c.config);
    RunResult r = Run({"check", "volken.cfg"});
    EXPECT_EQ(r.exit_code, 1);
    Strings want = c.findings;
    // The size is taken before the line is appended, so it counts the findings only: "1 finding"
    // for one, "2 findings" for two.
    want.push_back(std::to_string(want.size()) + (want.size() == 1 ? " finding" : " findings"));
    // Comparing whole line lists also catches a finding too many, which a search for the wanted
    // texts would miss.
    EXPECT_EQ(Lines(r.out), want);
  }
}

// The list blocks as a run reads them: what it would say of them, the files
// it would trip on, the outputs it would refuse, on the 10th of a month.
TEST_F(Show, CheckFindsWhatTheListsWouldTripOn) {
  const std::string lists = "BEGIN\r\n  HEADER area.txt\r\nEND\r\n";
  struct Case {
    const char* name;
    std::string config;  // after the defaults block
    Strings findings;
  } cases[] = {
      {"unknown keywords and values that are no numbers",
       "BEGIN\r\nFROGS 1\r\nINCLUDE yes\r\nEND\r\n",
       {"Unknown keyword in volken.cfg line 11 : FROGS 1",
        "INCLUDE in volken.cfg line 12 is not a number : INCLUDE yes"}},
      {"an OUTFILE without its directory and a list without its banner",
       "BEGIN\r\nOUTFILE C:\\LISTS\\ALL.LST\r\nEND\r\n",
       {"filelist 001: OUTFILE C:\\LISTS\\ALL.LST (c/LISTS/ALL.LST) : no such directory",
        "filelist 001: TOPBANNER is not set"}},
      {"a database in a directory that is not there, narrowing a list",
       "BEGIN\r\nOUTFILE all.lst\r\nTOPBANNER area.txt\r\nDATABASE nodb\r\nEND\r\n",
       {"Filelist 001 : its DATABASE line limits it to the files of the last 10 days",
        "filelist 001: DATABASE nodb (nodb) : no such directory"}},
      {"an area list that is not there",
       "BEGIN\r\nAREALST C:\\NOSUCH.ARE\r\nEND\r\n",
       {"Cannot open C:\\NOSUCH.ARE (" + dir_.path() + "/c/NOSUCH.ARE) : No such file or directory",
        "Enable to open area list : C:\\NOSUCH.ARE "}},
      {"a last-run stamp in the future",
       "BEGIN\r\nFROMLAST last.run\r\nEND\r\n",
       {"filelist 001: FROMLAST last.run (last.run) is a stamp in the future : a run leaves the "
        "list and the stamp as they were"}},
      {"stat configurations",
       "BEGIN\r\nNTOPAREA 3\r\nVOLUME volume.cfg\r\nTOPAREA nosuch.cfg\r\nEND\r\n"
       "BEGIN\r\nNTOPAREA 3\r\nVOLUME empty.cfg\r\nEND\r\n",
       {"Stat configuration volume.cfg line 1 begins with ';' : its lines are read by position",
        "filelist 001: VOLUME template .ASC (.ASC) : No such file or directory",
        "filelist 001: VOLUME template rhdr.ASC (rhdr.ASC) : No such file or directory",
        "filelist 001: VOLUME template rent.ASC (rent.ASC) : No such file or directory",
        "filelist 001: VOLUME template .ANS (.ANS) : No such file or directory",
        "filelist 001: VOLUME template rhdr.ANS (rhdr.ANS) : No such file or directory",
        "filelist 001: VOLUME template rent.ANS (rent.ANS) : No such file or directory",
        "filelist 001: TOPAREA nosuch.cfg (nosuch.cfg) : No such file or directory",
        "filelist 002: VOLUME empty.cfg (empty.cfg) names no report file"}},
      {"outputs that name an input or each other",
       "BEGIN\r\nOUTFILE FDB\\HDR\\FDB1.HDR\r\nPATHLIST\r\nEND\r\n"
       "BEGIN\r\nOUTFILE all.lst\r\nPATHLIST\r\nFROMLAST ALL.LST\r\nEND\r\n",
       {"Filelist 001 : FDB\\HDR\\FDB1.HDR is the header file of area 1 (fdb\\hdr\\fdb1.hdr)",
        "Filelist 002 : last run stamp ALL.LST is already written by filelist 002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    Install(kClean, kDriveC + lists + c.config);
    // The defaults block names this file as HEADER for the lists, and one case uses it as
    // TOPBANNER. Without it the cases would gain findings of their own.
    WriteFile(dir_ / "area.txt", "== %AN@@@@@@@@ ==\r\n");
    // Lines are read by position: three templates, the report's name, the title. The line with the
    // semicolon takes the first place and shifts the rest, so the templates become an empty name,
    // rhdr and rent, while rftr becomes the report. Three missing templates in two forms, .ASC and
    // .ANS, make the six findings of the case.
    WriteFile(dir_ / "volume.cfg", "; the largest areas\r\nrhdr\r\nrent\r\nrftr\r\nVOLUME\r\n");
    // Present in both forms, so that a reader that skipped the first line of volume.cfg would take
    // rftr as the third template, find it, and report a different set of files.
    WriteFile(dir_ / "rftr.ASC", "footer\r\n");
    WriteFile(dir_ / "rftr.ANS", "footer\r\n");
    WriteFile(dir_ / "empty.cfg", "");
    // The length is passed because the stamp contains NUL bytes. A plain literal would end at the
    // first one, after six of the nine bytes.
    WriteFile(dir_ / "last.run", std::string("\x01\x01\xee\x07\x02\x08\x00\x00\x00", 9));
    RunOptions o;
    // The expected texts depend on the clock: the limit of a DATABASE line is given as the last 10
    // days on this 10th of March, and the stamp above has to lie in the future.
    UseFakeTime(o, "1996-03-10 12:00:00");
    RunResult r = Run({"check", "volken.cfg"}, o);
    EXPECT_EQ(r.exit_code, 1);
    Strings want = c.findings;
    want.push_back(std::to_string(want.size()) + (want.size() == 1 ? " finding" : " findings"));
    EXPECT_EQ(Lines(r.out), want);
  }
  // A DRIVE directory is looked up case-blind, as a run does; an area
  // configuration without an area in use would leave the lists as they were.
  Clear();
  // The DRIVE line says C while the directory made below is c. A lookup that minded case would add
  // a finding that the drive's directory is not there, and the exact comparison would fail.
  Install("", "DRIVE C C\r\n");
  // Made by hand so that no missing directory is reported and the empty area configuration remains
  // the single finding.
  for (const char* d : {"c", "fdb/hdr", "fdb/idx", "fdb/txt"})
    std::filesystem::create_directories(dir_ / d);
  RunResult r = Run({"check", "volken.cfg"});
  EXPECT_EQ(Lines(r.out),
            (Strings{"area configuration FILES.RA (FILES.RA) holds no area in use : a run with /N "
                     "leaves the lists, reports and databases as they were",
                     "1 finding"}));
}

// The two commands treat the same failure differently. For check an unreadable configuration is a
// finding like others, counted on stdout. For areas it is an error on stderr with nothing on
// stdout. Both exit with 1.
TEST_F(Show, CheckWithoutConfiguration) {
  RunResult r = Run({"check", "nosuch.cfg"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Cannot open nosuch.cfg (nosuch.cfg) : No such file or directory\n1 finding\n");
  r = Run({"areas", "nosuch.cfg"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "volken-show: Cannot open nosuch.cfg (nosuch.cfg) : No such file or directory\n");
}

// The leftovers are chosen because a run acts on them: with an intent file it puts backups back,
// and a backup without its file it renames. A command that shared that repair code by mistake
// would alter the tree here.
TEST_F(Show, NothingIsChanged) {
  // An interrupted update a run would settle, a backup it would rename back.
  Install(std::string(kClean) + "raw fdb/hdr/fdb1.upd 00\nraw fdb/idx/fdb1.bak 00\n", kDriveC);
  const auto before = Snapshot("");
  for (const Strings& args : {Strings{"areas", "volken.cfg"}, Strings{"base", "volken.cfg", "1"},
                              Strings{"check", "volken.cfg"}}) {
    // The snapshot is compared after each command, so the trace names the one that changed
    // something.
    SCOPED_TRACE(args[0]);
    // The exit code is not looked at: check reports the leftovers and ends with 1, which is no
    // concern of this test.
    Run(args);
    EXPECT_SAME_FILES(Snapshot(""), before);
  }
}

// Separates the exit codes: 2 for a command line that makes no sense, 1 for a valid one whose work
// fails, 0 for help. The area number is tested on both sides of its range: 0 and 65536 are
// refused, 65535 is accepted.
TEST_F(Show, CommandLine) {
  // With an installation in place, a refusal can only come from the arguments and not from a
  // missing configuration.
  Install(kClean);
  for (const Strings& args :
       {Strings{}, Strings{"areas"}, Strings{"list", "volken.cfg"},
        Strings{"areas", "volken.cfg", "1"}, Strings{"base", "volken.cfg"},
        Strings{"base", "volken.cfg", "0"}, Strings{"base", "volken.cfg", "65536"},
        Strings{"base", "volken.cfg", "3x"}, Strings{"check", "volken.cfg", "/E"}}) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, so this is a test for a prefix, not a
    // search through the text.
    EXPECT_EQ(r.err.rfind("Usage: volken-show areas <cfg filename>\n", 0), 0u) << r.err;
  }
  for (const char* help : {"--help", "-h"}) {
    RunResult r = Run({help});
    EXPECT_EQ(r.exit_code, 0);
    // Help that was asked for goes to stdout; the same text after a bad command line goes to
    // stderr.
    EXPECT_EQ(r.out.rfind("Usage: volken-show", 0), 0u);
    EXPECT_EQ(r.err, "");
  }
  RunResult r = Run({"base", "volken.cfg", "65535"});
  EXPECT_EQ(r.exit_code, 1);  // a number in range, a header file that is not there
}

}  // namespace
}  // namespace volken::test
