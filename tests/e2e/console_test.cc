// The run as cron and scripts see it: what standard error gets for each
// class of message, -q, the dash forms of the switches, a run without a
// job, names that hold control bytes, and every tool's --help and
// --version.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "e2e_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

class Console : public E2E {
 protected:
  // build/volken as cron starts it: no environment, no terminal.
  RunResult Cron(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-i", VolkenBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.cwd = dir_.path();
    return test::Run(argv, o);
  }
  // Everything in the directory goes: the next installation starts afresh.
  void Clear() {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(e.path());
  }
  // The log without the line of the run's configuration.
  Strings Shown() const {
    Strings log = LogTexts();
    log.erase(std::remove(log.begin(), log.end(), "Current configuration : volken.cfg"), log.end());
    return log;
  }
  // The log but the figures of the machine's memory, which change from run
  // to run.
  Strings Steady() const {
    Strings log;
    for (const std::string& line : LogTexts())
      if (!line.starts_with("Memory available")) log.push_back(line);
    return log;
  }
  // "Cannot open <name> (<the host path>) : No such file or directory".
  std::string Missing(const std::string& name, const std::string& host) const {
    return "Cannot open " + name + " (" + dir_.path() + "/" + host +
           ") : No such file or directory";
  }

  // Area 1 in "one" with a file; area 2 also has a file base.
  static constexpr const char* kTwoAreas =
      "group name=\"Utilities\"\n"
      "area name=\"One\" path=\"one\" group=1\n"
      "area name=\"Two\" path=\"two\" group=1\n"
      "fdb 1\nfile name=\"A.ZIP\" desc=\"Archive\"\n"
      "fdb 2\nfile name=\"B.ZIP\" desc=\"Another\"\n"
      "dir one\ndir two\n";
};

// Standard error gets every line that needs action, each line of a message
// of several lines and the line that explains a missing file included, and
// nothing on a good night; the exit code says which class ended the run.
TEST_F(Console, CronMailsWhatNeedsAction) {
  struct Case {
    const char* what;
    std::string extra;  // configuration lines
    std::vector<std::string> args;
    int code;
    Strings err;
  } cases[] = {
      {"a good night", "", {"volken.cfg", "/E", "/U"}, 0, {}},
      {"a warning",
       "ADDHEADRA 1\r\n",
       {"volken.cfg", "/E"},
       0,
       {"Unknown keyword in volken.cfg line 6 : ADDHEADRA 1"}},
      {"a failure of an output",
       "",
       {"volken.cfg", "/E"},
       2,
       {"Cannot open two\\files.bbs.vtmp (" + dir_.path() +
            "/two/files.bbs.vtmp) : No such file or directory",
        "Enable to create FILES.BBS : two\\files.bbs", "Terminated with errors"}},
      {"a fatal error",
       "STRIPTABLE nosuch.tbl\r\n",
       {"volken.cfg", "/E"},
       1,
       {Missing("nosuch.tbl", "nosuch.tbl"), "Enable to read Strip characters table"}},
      {"a fatal error under /U, the area put back",
       "RAHEADER header.txt\r\nADDHEADERRA 1\r\n",
       {"volken.cfg", "/U"},
       1,
       {Missing("header.txt", "header.txt"),
        "Error : Renaming fdb\\txt\\fdb1.bak in fdb\\txt\\fdb1.txt",
        "Error : Renaming fdb\\hdr\\fdb1.bak in fdb\\hdr\\fdb1.hdr",
        "Error : Renaming fdb\\idx\\fdb1.bak in fdb\\idx\\fdb1.idx",
        "Area 1 : its file base is back as it was before the run",
        "Enable to read RA headerfile header.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    Install(kTwoAreas, c.extra);
    if (std::string(c.what) == "a failure of an output") {
      // Area 2 lost its directory.
      std::filesystem::remove_all(dir_ / "two");
    }
    const auto before = Snapshot();
    RunResult r = Cron(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    EXPECT_EQ(Lines(r.err), c.err) << r.out;
    if (c.code == 1) {
      EXPECT_SAME_FILES(Snapshot(), before);
    }
    // Standard output has every line, the log every line as shown.
    const Strings out = Lines(r.out);
    for (const std::string& line : c.err)
      EXPECT_EQ(std::count(out.begin(), out.end(), line), 1) << line;
    EXPECT_EQ(Shown(), out);
  }
}

// The three lines of a refresh that finds no room are one fatal message.
TEST_F(Console, EveryLineOfAMessageOfSeveralLines) {
  Install(
      "area name=\"One\" path=\"one\"\nfdb 1\nheadertext desc=\"one\"\n"
      "file name=\"A.ZIP\" desc=\"a\"\ndir one\n",
      "RAHEADER header.txt\r\nADDHEADERRA 1\r\n");
  WriteFile(dir_ / "header.txt", "1st\r\n2nd\r\n");
  RunResult r = Cron({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.err), (Strings{"Not enough room to update RA Header",
                                   "Run Quintor with the Remote Access Update command line first",
                                   "Switch the DOWRAP keyword OFF to Accelerate process"}));
}

// -q: standard output gets what standard error gets and nothing more; the
// log is the same as without it.
TEST_F(Console, QuietKeepsStandardOutputToWhatNeedsAction) {
  Install(kTwoAreas, "ADDHEADRA 1\r\n");
  RunResult loud = Volken({"volken.cfg", "/E"});
  const Strings loud_log = Steady();
  std::filesystem::remove(dir_ / "tivek.log");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "volken.cfg", "/E"}, {"volken.cfg", "--quiet", "/E"}}) {
    RunResult quiet = Volken(args);
    EXPECT_EQ(quiet.exit_code, loud.exit_code);
    EXPECT_EQ(quiet.out, "Unknown keyword in volken.cfg line 6 : ADDHEADRA 1\n");
    EXPECT_EQ(quiet.err, quiet.out);
    EXPECT_EQ(quiet.err, loud.err);
    EXPECT_EQ(Steady(), loud_log);
    std::filesystem::remove(dir_ / "tivek.log");
  }
  // A good night: not a line.
  Install(kTwoAreas);
  RunResult r = Volken({"volken.cfg", "-q", "-E", "-U"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LogTexts().back(), "Successful Terminated");
}

// -E -U -N -D -R and -F n -L n are the slash forms: the same run, the same
// files.
TEST_F(Console, DashFormsAreTheSlashForms) {
  std::string inst;
  for (int n = 1; n <= 4; ++n) {
    const std::string k = std::to_string(n);
    inst += "area name=\"A" + k + "\" path=\"a" + k + "\"\ndir a" + k + "\n";
    inst += "fdb " + k + "\nfile name=\"F" + k + ".ZIP\" desc=\"one  two\"\n";
  }
  const std::vector<std::string> forms[][2] = {
      {{"volken.cfg", "/E", "/U", "/R"}, {"volken.cfg", "-E", "-U", "-R"}},
      {{"volken.cfg", "/F", "2", "/L", "3", "/E", "/U"},
       {"volken.cfg", "-F", "2", "-L", "3", "-e", "-u"}},
      {{"volken.cfg", "/F3", "/L3", "/E"}, {"volken.cfg", "-F3", "-L3", "-E"}},
      {{"volken.cfg", "/N", "/D"}, {"volken.cfg", "-N", "-D"}},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form[1][1]);
    std::map<std::string, std::string> files[2];
    Strings logs[2];
    for (int k = 0; k < 2; ++k) {
      Clear();
      Install(inst, "BEGIN\r\nEND\r\nBEGIN\r\nOUTFILE all.lst\r\nPATHLIST\r\nEND\r\n");
      RunResult r = Volken(form[k]);
      EXPECT_EQ(r.exit_code, 0) << r.out;
      files[k] = Snapshot(".");
      files[k].erase("tivek.log");
      logs[k] = Steady();
    }
    EXPECT_SAME_FILES(files[0], files[1]);
    EXPECT_EQ(logs[0], logs[1]);
  }
  // What the dashes did: only area 3 exported, from the numbers they read.
  Install(inst);
  EXPECT_EQ(Volken({"volken.cfg", "-F", "3", "-L", "3", "-E"}).exit_code, 0);
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(FileExists(dir_ / ("a" + std::to_string(n) + "/files.bbs")), n == 3) << n;
}

// A run without a job says so once everything it reads has had its say,
// and ends with exit code 1 having written nothing.
TEST_F(Console, ARunWithoutAJobSaysSo) {
  const std::string nothing = "Nothing to do : give /E, /U, /N or /D";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"volken.cfg"},
                                               {"volken.cfg", "/R"},
                                               {"volken.cfg", "-F", "1"},
                                               {"volken.cfg", "-Q"}}) {
    SCOPED_TRACE(args.back());
    Clear();
    Install(kTwoAreas, "WRAP ON\r\n");
    const auto before = Snapshot(".");
    RunResult r = Cron(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    if (args.back() == "-Q") {
      EXPECT_EQ(Lines(r.err).front(), "Switch -Q ignored");
      continue;
    }
    EXPECT_EQ(Lines(r.err),
              (Strings{"WRAP in volken.cfg line 6 is not a number : WRAP ON", nothing}));
    EXPECT_EQ(Lines(r.out).back(), nothing);
    EXPECT_EQ(LogTexts().back(), nothing);
    auto after = Snapshot(".");
    after.erase("tivek.log");
    EXPECT_SAME_FILES(after, before);
  }
  // A Remote Access file that cannot be read says so first.
  Install(kTwoAreas, "GRPPATH nosuch.ra\r\n");
  RunResult r = Cron({"volken.cfg"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.err), (Strings{Missing("nosuch.ra", "nosuch.ra"),
                                   "Enable to open RA group configuration file"}));
}

// Names from Remote Access's files reach the reader as glyphs, never as
// control bytes; the log has '?' for them.
TEST_F(Console, ControlBytesInNamesAreShownAsGlyphs) {
  Install(
      "area name=\"\x1b]0;OWNED\x07\x1b[2J\" path=\"gone\x1b[2J\"\n"
      "fdb 1\nfile name=\"A.ZIP\" desc=\"a\"\n");
  RunResult r = Cron({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  for (const std::string* s : {&r.out, &r.err}) {
    for (char c : *s)
      EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
          << "a control byte " << static_cast<int>(c);
  }
  EXPECT_TRUE(Has(r.out, "Decoding Area .... : 1 \u2190]0;OWNED\u2022\u2190[2J")) << r.out;
  // What needs action names the path as the glyphs show it.
  EXPECT_TRUE(Has(r.err, "Enable to create FILES.BBS : gone\u2190[2J\\files.bbs")) << r.err;
  const Strings log = LogTexts();
  EXPECT_NE(std::find(log.begin(), log.end(), "Decoding Area .... : 1 ?]0;OWNED??[2J"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Enable to create FILES.BBS : gone?[2J\\files.bbs"),
            log.end());
  // The high half of code page 437 stays as Remote Access wrote it.
  Install(
      "area name=\"Caf\x82 \xB0\" path=\"one\"\nfdb 1\nfile name=\"A.ZIP\" desc=\"a\"\ndir one\n");
  r = Volken({"volken.cfg", "/E"});
  EXPECT_TRUE(Has(r.out, "Decoding Area .... : 1 Caf\u00e9 \u2591")) << r.out;
  EXPECT_NE(Log().find(" Decoding Area .... : 1 Caf\x82 \xB0\r\n"), std::string::npos);
}

// Every program of the package says how to use it and which version it is.
TEST(Tools, HelpAndVersion) {
  for (const char* tool :
       {"volken", "volken-show", "volken-db", "volken-mkinst", "volken-mklogo", "volken-nodesim"}) {
    SCOPED_TRACE(tool);
    const std::string bin = std::string(tool) == "volken" ? VolkenBinary() : ToolBinary(tool);
    RunOptions o;
    TempDir cwd;
    o.cwd = cwd.path();
    RunResult help = test::Run({bin, "--help"}, o);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find(std::string(tool) + " "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    RunResult version = test::Run({bin, "--version"}, o);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(OutputLines(version.out).front(), std::string(tool) + " 3.0");
    EXPECT_EQ(version.err, "");
    // Neither touches the working directory.
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  }
}

}  // namespace
}  // namespace volken::test
