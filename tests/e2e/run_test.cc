// The run as a whole: usage, failures of the start sequence, the log.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

TEST_F(E2E, UsageText) {
  Install();
  RunResult r = Volken({"volken.cfg", "/E", "/?"});
  EXPECT_EQ(r.exit_code, 1);
  Strings lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 12u) << r.out;
  EXPECT_EQ(lines[0], "");
  EXPECT_NE(lines[1].find("3.0"), std::string::npos);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(Strings(lines.begin() + 3, lines.end()),
            (Strings{"Syntax : volken <cfg filename> /F ## /L ## /E /U /R /N", "",
                     "/F <first area to proceed>", "/L <last area to proceed>",
                     "/E <Export files.bbs>", "/U <Update ra files>", "/N <Generate filelists>",
                     "/R <Force reformatting setting>", "/D <Force Database Generation>"}));
  // The log is opened before the command line is read, and stays empty.
  EXPECT_TRUE(FileExists(dir_ / "tivek.log"));
  EXPECT_EQ(Log(), "");
}

TEST_F(E2E, SuccessfulRunAndLog) {
  Install();
  RunResult r = Volken({"volken.cfg", "/N"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The general lists' step runs on every run, lists or not.
  EXPECT_EQ(r.out, "Updating general filelists Statistics\nSuccessful Terminated\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LogTexts(),
            (Strings{"Current configuration : volken.cfg", "Updating general filelists Statistics",
                     "Successful Terminated"}));
  // A second run appends its lines.
  r = Volken({"volken.cfg", "/N"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(LogTexts().size(), 6u);
}

TEST_F(E2E, LogStampIsTheRunStart) {
  Install();
  RunOptions o;
  UseFakeTime(o, "1994-10-23 02:15:07");
  RunResult r = Volken({"volken.cfg", "/N"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Log(),
            "1994:10:23 02:15:07 Current configuration : volken.cfg\r\n"
            "1994:10:23 02:15:07 Updating general filelists Statistics\r\n"
            "1994:10:23 02:15:07 Successful Terminated\r\n");
}

TEST_F(E2E, StartFailures) {
  struct Case {
    const char* name;
    std::string config;  // replaces the configuration; empty: no file at all
    const char* message;
  } cases[] = {
      {"no configuration", "", "Enable to open Configuration File"},
      {"no strip table", BaseConfig() + "STRIPTABLE nosuch.tbl\r\n",
       "Enable to read Strip characters table"},
      {"strip table not set", "VOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\nLOGO logo.bin\r\n",
       "Enable to read Strip characters table"},
      {"no area file", BaseConfig() + "VOLKENCFGPATH nosuch.ra\r\n",
       "Enable to open RA area configuration file"},
      {"no group file", BaseConfig() + "GRPPATH nosuch.ra\r\n",
       "Enable to open RA group configuration file"},
      {"no template", BaseConfig() + "FBBSFMT nosuch%s.tpl\r\n",
       "Enable to Open tmplt file : nosuch%s.tpl"},
      {"no DRIVE line", BaseConfig() + "VOLKENCFGPATH X:\\RA\\FILES.RA\r\n",
       "Enable to open RA area configuration file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install();
    if (c.config.empty()) {
      std::remove((dir_ / "volken.cfg").c_str());
    } else {
      WriteFile(dir_ / "volken.cfg", c.config);
    }
    std::remove((dir_ / "tivek.log").c_str());
    RunResult r = Volken({"volken.cfg"});
    EXPECT_EQ(r.exit_code, 1);
    // The file and why, then the fatal message: the last line everywhere,
    // and both on stderr too, since no terminal shows them.
    Strings lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines.back(), c.message) << r.out;
    EXPECT_EQ(lines[lines.size() - 2].rfind("Cannot open ", 0), 0u) << r.out;
    EXPECT_NE(lines[lines.size() - 2].find(" : No such file or directory"), std::string::npos);
    EXPECT_EQ(LogTexts().back(), c.message);
    EXPECT_EQ(Lines(r.err), (Strings{lines[lines.size() - 2], c.message}));
  }
  // The name as written, where it maps to, and why, in one form.
  Install("", "DRIVE C .\r\nSTRIPTABLE C:\\TOOLS\\STRIP.TBL\r\n");
  RunResult r = Volken({"volken.cfg"});
  Strings lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  // The host path from the root.
  EXPECT_EQ(lines[lines.size() - 2], "Cannot open C:\\TOOLS\\STRIP.TBL (" + dir_.path() +
                                         "/TOOLS/STRIP.TBL) : No such file or directory");
  Install("", "VOLKENCFGPATH X:\\RA\\FILES.RA\r\n");
  lines = Lines(Volken({"volken.cfg"}).out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(
      lines[lines.size() - 2],
      "Cannot open X:\\RA\\FILES.RA (drive X: has no DRIVE line) : No such file or directory");
}

// A LOGO that cannot be read ends the run with a word why: on stdout, in the
// log (the fatal message last) and on stderr.
TEST_F(E2E, MissingLogoSaysSo) {
  struct Case {
    const char* line;
    const char* name;
  } cases[] = {{"LOGO nosuch.bin\r\n", "nosuch.bin"}, {"LOGO\r\nLOGO \r\n", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Install("");
    WriteFile(dir_ / "volken.cfg",
              "VOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\n"
              "STRIPTABLE strip.tbl\r\n" +
                  std::string(c.line));
    std::remove((dir_ / "tivek.log").c_str());
    RunResult r = Volken({"volken.cfg"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string fatal = std::string("Enable to open LOGO file : ") + c.name;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind(std::string("Cannot open ") + c.name + " (", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], fatal);
    EXPECT_EQ(LogTexts().back(), fatal);
    EXPECT_EQ(r.err, r.out);
  }
}

TEST_F(E2E, PercentInTextsIsKept) {
  Install();
  std::rename((dir_ / "volken.cfg").c_str(), (dir_ / "my%d%s.cfg").c_str());
  RunResult r = Volken({"my%d%s.cfg", "/N"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(LogTexts().front(), "Current configuration : my%d%s.cfg");
}

TEST_F(E2E, DefaultConfigurationName) {
  Install();
  std::rename((dir_ / "volken.cfg").c_str(), (dir_ / "tivekcfg.cfg").c_str());
  RunResult r = Volken({"/Q", "/N"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "Switch /Q ignored", "Current configuration : tivekcfg.cfg",
                            "Updating general filelists Statistics", "Successful Terminated"}));
}

TEST_F(E2E, DriveMappingAndCaseBlindNames) {
  Install();
  // The Remote Access files on drive C:, under other cases than written.
  BuildInstallation("areas RA/files.ra\ngroups RA/FGroups.Ra\n" + std::string(kDefaultInstallation),
                    dir_ / "cdrive");
  WriteFile(dir_ / "volken.cfg",
            "VOLKENCFGPATH C:\\ra\\FILES.RA\r\n"
            "GRPPATH C:\\Ra\\fgroups.RA\r\n"
            "STRIPTABLE STRIP.TBL\r\n"
            "LOGO Logo.Bin\r\n"
            "DRIVE C \"cdrive\"\r\n");  // below its users: DRIVE holds for the whole file
  RunResult r = Volken({"volken.cfg", "/N"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // A drive without a mapping is a missing file.
  WriteFile(dir_ / "volken.cfg", BaseConfig() + "VOLKENCFGPATH Q:\\RA\\FILES.RA\r\n");
  r = Volken({"volken.cfg"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.out).back(), "Enable to open RA area configuration file");
}

TEST_F(E2E, BadInputNeverCrashes) {
  // Long lines (read in 255-character pieces), binary garbage, keywords
  // without values, damaged records, groups beyond the file or above 32767.
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  Install(
      "group name=\"G\"\n"
      "area name=\"A\" group=1 set=4:ff set=46:ff set=91:ff\n"
      "area name=\"B\" group=40000\n"
      "area name=\"C\" group=99\n"
      "area unused\n"
      "raw FILES.RA 0102030405\n",
      std::string(1000, 'L') + "\r\nLOGO\r\nLINELEN\r\nRAHEADER \"\r\nDRIVE\r\n" + garbage +
          "\r\nLOGO logo.bin\r\n");
  RunResult r = Volken({"volken.cfg", "/D", "/F", "1", "/L"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.signal, 0);
}

TEST_F(E2E, EmptyAreaFile) {
  Install("");
  RunResult r = Volken({"volken.cfg", "/E", "/U"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Lines(r.out).back(), "Successful Terminated");
}

TEST_F(E2E, LogThatCannotBeOpened) {
  Install();
  std::filesystem::create_directory(dir_ / "tivek.log");
  RunResult r = Volken({"volken.cfg", "/N"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(
      r.out,
      "Enable to open LOG file\nUpdating general filelists Statistics\nSuccessful Terminated\n");
  EXPECT_EQ(r.err, "Enable to open LOG file\n");
}

TEST_F(E2E, LongMessageIsLoggedWhole) {
  Install();
  std::string name(240, 'n');  // the message is 268 characters
  WriteFile(dir_ / "volken.cfg", BaseConfig() + "FBBSFMT " + name + "\r\n");
  RunResult r = Volken({"volken.cfg"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LogTexts().back(), "Enable to Open tmplt file : " + name);
}

// Area numbers are record positions: records not in use count, a trailing
// partial record is not an area. The areas have no file base, so the first
// area a job touches ends the run and names its number.
TEST_F(E2E, AreaNumberingAndRange) {
  const std::string areas =
      "area name=\"One\" path=\"C:\\NONE\"\n"
      "area unused\n"
      "area name=\"Three\" path=\"C:\\NONE\"\n"
      "area name=\"Four\" path=\"C:\\NONE\"\n"
      "area name=\"Five\" path=\"C:\\NONE\"\n"
      "raw FILES.RA " +
      std::string(200, 'a') + "\n";  // 100 bytes of a sixth record
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* last;
  } cases[] = {
      {{"volken.cfg", "/F", "2", "/U"}, 1, "Error in opening RA area : 3"},
      {{"volken.cfg", "/f", "3", "/l", "5", "/u"}, 1, "Error in opening RA area : 3"},
      {{"volken.cfg", "/F", "4", "/L", "0", "/U"}, 1, "Error in opening RA area : 4"},
      {{"volken.cfg", "/L", "2", "/U"}, 1, "Error in opening RA area : 1"},
      {{"volken.cfg", "/F", "6", "/U"}, 0, "Successful Terminated"},
      {{"volken.cfg", "/F", "2", "/L", "2", "/U"}, 0, "Successful Terminated"},
      {{"volken.cfg", "/F", "-1", "/U"}, 0, "Successful Terminated"},
      {{"volken.cfg", "/F4", "/U"}, 1, "Error in opening RA area : 4"},       // the number attached
      {{"volken.cfg", "/F", "/U", "/U"}, 1, "Error in opening RA area : 1"},  // /F reads "/U" as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    Install(areas);
    RunResult r = Volken(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    EXPECT_EQ(Lines(r.out).back(), c.last) << r.out;
  }
}

// Area numbers are 16-bit: a 65536th record would be area 1 again. It is
// not read, and the run says so once.
TEST_F(E2E, MoreThan65535AreasAreNotWrapped) {
  Install(
      "area name=\"First\" path=\"first\"\n"
      "fdb 1\nfile name=\"ONE.ZIP\" desc=\"one\"\n"
      "dir first\ndir second\n");
  // Area 1 from the builder, 65534 unused records, then two more records:
  // the one beyond area 65535 would be area 1 again, in "second".
  std::string areas = ReadFile(dir_ / "FILES.RA");
  ASSERT_EQ(areas.size(), 168u);
  areas.resize(168u * 65535);
  std::string second = areas.substr(0, 168);
  second[4] = 6;
  second.replace(5, 6, "Second");
  second[46] = 6;
  second.replace(47, 6, "second");
  areas += second;
  areas += second;
  WriteFile(dir_ / "FILES.RA", areas);
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Strings lines = Lines(r.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "More than 65535 areas : the rest is ignored"),
            1);
  EXPECT_EQ(ReadFile(dir_ / "first/files.bbs"), "ONE.ZIP      one\r\n");
  EXPECT_FALSE(FileExists(dir_ / "second/files.bbs"));
}

// The natural cron line: an absolute path is the configuration file.
TEST_F(E2E, AnAbsolutePathIsTheConfigurationFile) {
  Install("area name=\"One\" path=\"one\"\nfdb 1\nfile name=\"A.ZIP\" desc=\"a\"\ndir one\n");
  const std::string cfg = dir_ / "volken.cfg";
  ASSERT_EQ(cfg[0], '/');
  RunResult r = Volken({cfg, "/E", "/U"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(LogTexts().front(), "Current configuration : " + cfg);
  EXPECT_EQ(ReadFile(dir_ / "one/files.bbs"), "A.ZIP        a\r\n");
}

// Cron starts one run as soon as the last has ended: a run that has ended
// holds nothing of the installation any more, even when the closes it left
// to a process of its own are slow to get going (its forks start late).
// The shell waits for the first run's end, not for its output.
TEST_F(E2E, TheNextRunFindsTheLastOneGone) {
  Install("area name=\"One\" path=\"one\"\nfdb 1\nfile name=\"A.ZIP\" desc=\"a\"\ndir one\n");
  RunOptions o;
  o.cwd = dir_.path();
  Preload(o, SlowForkLibrary());
  const std::string script =
      "\"$0\" volken.cfg /U > first.out 2>&1; echo $? > first.code; "
      "unset LD_PRELOAD; \"$0\" volken.cfg /U > second.out 2>&1; echo $? > second.code";
  RunResult r = test::Run({"/bin/sh", "-c", script, VolkenBinary()}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "first.code"), "0\n") << ReadFile(dir_ / "first.out");
  EXPECT_EQ(ReadFile(dir_ / "second.code"), "0\n") << ReadFile(dir_ / "second.out");
  EXPECT_TRUE(Has(ReadFile(dir_ / "second.out"), "Successful Terminated"));
}

// /F3 /L3 means area 3, and only area 3.
TEST_F(E2E, AttachedAreaNumbers) {
  std::string inst;
  for (int n = 1; n <= 5; ++n) {
    const std::string k = std::to_string(n);
    inst += "area name=\"A" + k + "\" path=\"a" + k + "\"\ndir a" + k + "\n";
  }
  for (int n = 1; n <= 5; ++n)
    inst += "fdb " + std::to_string(n) + "\nfile name=\"F.ZIP\" desc=\"f\"\n";
  Install(inst);
  RunResult r = Volken({"volken.cfg", "/F3", "/L3", "/E"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(FileExists(dir_ / ("a" + std::to_string(n) + "/files.bbs")), n == 3) << n;
}

TEST_F(E2E, HelpAndVersionTouchNothing) {
  Install();
  for (const char* arg : {"--help", "-h"}) {
    RunResult r = Volken({"volken.cfg", "/E", arg});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The usage text of /? and more: /D in the syntax line, the dash forms,
    // -q, the log, the exit codes, the manual page.
    Strings lines = Lines(r.out);
    ASSERT_GE(lines.size(), 12u) << r.out;
    EXPECT_EQ(lines[3], "Syntax : volken <cfg filename> /F ## /L ## /E /U /R /N /D [-q]");
    for (const char* line :
         {"/F <first area to proceed>", "/L <last area to proceed>", "/E <Export files.bbs>",
          "/U <Update ra files>", "/N <Generate filelists>", "/R <Force reformatting setting>",
          "/D <Force Database Generation>"})
      EXPECT_TRUE(Has(r.out, line)) << line;
    for (const char* text : {"-E -U -N -D -R, -F 3 -L 20", "-q, --quiet", "--version", "tivek.log",
                             "Exit codes: 0", "LOCKWAIT", "man volken", "docs/messages.md"})
      EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  RunResult r = Volken({"volken.cfg", "--version"});
  EXPECT_EQ(r.exit_code, 0);
  Strings lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "volken 3.0");
  EXPECT_EQ(lines[1].rfind("build ", 0), 0u);
  EXPECT_FALSE(FileExists(dir_ / "tivek.log"));
  // /? keeps its exit code.
  EXPECT_EQ(Volken({"/?"}).exit_code, 1);
}

// A misspelt keyword does not pass unseen (one that begins with another
// keyword reads that keyword's value); what is not a keyword line (an empty
// line, a comment, the lines of a list block) says nothing.
TEST_F(E2E, UnknownKeywordsAreShown) {
  Install();
  WriteFile(dir_ / "volken.cfg", BaseConfig() +
                                     "; a comment\r\n"
                                     "\r\n"
                                     "WRAPPING 1\r\n"
                                     "ADDHEADRA 1\r\n"
                                     "BEGIN\r\nOUTFILE all.lst\r\nEND FILES\r\n"
                                     "  Colour blue ; no such thing\r\n");
  RunResult r = Volken({"volken.cfg", "/D"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Lines(r.out),
            (Strings{"WRAP in volken.cfg line 8 is not a number : WRAPPING 1",
                     "Unknown keyword in volken.cfg line 9 : ADDHEADRA 1",
                     "Unknown keyword in volken.cfg line 13 : Colour blue",
                     "Updating general filelists Statistics", "Successful Terminated"}));
}

// A value that is not what it looks like is read as ever (a number keyword
// without a number gives 0) and said: once, in the main keywords and in
// the list keywords alike; a DRIVE line without its letter or directory is
// a bad DRIVE line, not an unknown keyword.
TEST_F(E2E, ValuesThatAreNotWhatTheyLookLike) {
  Install(kDefaultInstallation + std::string("fdb 1\n"));
  WriteFile(dir_ / "volken.cfg", BaseConfig() +
                                     "WRAP ON\r\n"
                                     "LINELEN=45\r\n"
                                     "ADDBLANK\r\n"
                                     "FIRSTX 4x\r\n"
                                     "LINELEN 45 ; a comment\r\n"
                                     "DRIVE C=/x\r\n"
                                     "DRIVE\r\n"
                                     "BEGIN\r\nEND\r\n"
                                     "BEGIN\r\n"
                                     "SECURITY=50\r\n"
                                     "INCLUDE yes\r\n"
                                     "ADDBLANK on\r\n"
                                     "DRIVE D: /srv\r\n"
                                     "END FILES\r\n");
  RunResult r = Volken({"volken.cfg", "/N"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const Strings lines = Lines(r.out);
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(Strings(lines.begin(), lines.begin() + 9),
            (Strings{"WRAP in volken.cfg line 6 is not a number : WRAP ON",
                     "LINELEN in volken.cfg line 7 is not a number : LINELEN=45",
                     "ADDBLANK in volken.cfg line 8 is not a number : ADDBLANK",
                     "FIRSTX in volken.cfg line 9 is not a number : FIRSTX 4x",
                     "Bad DRIVE line in volken.cfg line 11 : DRIVE C=/x",
                     "Bad DRIVE line in volken.cfg line 12 : DRIVE",
                     "ADDBLANK in volken.cfg line 18 is not a number : ADDBLANK on",
                     "SECURITY in volken.cfg line 16 is not a number : SECURITY=50",
                     "INCLUDE in volken.cfg line 17 is not a number : INCLUDE yes"}));
  EXPECT_EQ(lines.back(), "Successful Terminated");
}

// Header texts and templates with LF line ends are said once, and used as
// they stand.
TEST_F(E2E, LfLineEndsAreSaidOnce) {
  Install(
      "area name=\"A\" path=\"a\"\narea name=\"B\" path=\"b\"\n"
      "fdb 1\nfile name=\"A.ZIP\" desc=\"a\"\nfdb 2\nfile name=\"B.ZIP\" desc=\"b\"\n"
      "dir a\ndir b\n",
      "RAHEADER header.txt\r\nFBBSFMT fbbs.tpl\r\n");
  WriteFile(dir_ / "header.txt", "Area %AN\nfiles\n");
  WriteFile(dir_ / "fbbs.tpl", "[%FS#####]\n");
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  Strings lines = Lines(r.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "header.txt has LF line ends; Remote Access expects CR LF"),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "fbbs.tpl has LF line ends; Remote Access expects CR LF"),
            1);
  EXPECT_EQ(ReadFile(dir_ / "b/files.bbs").substr(0, 15), "Area 2  \nfiles\n");
}

}  // namespace
}  // namespace volken::test
