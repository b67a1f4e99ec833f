// A sysop's mistakes are told, not paid for: configurations that name an
// output as a file the run reads, or two outputs as one file, or a FILES.RA
// cut short, or a last-run stamp from the future. Each run says what is
// wrong, ends with exit code 2 and leaves every earlier file as it was; the
// outputs of the parts that are right are written as ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

// A DOS packed date-time (upload=N).
std::string Dos(int year, int month, int day, int hour = 0) {
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  return std::to_string(date << 16 | static_cast<uint32_t>(hour << 11));
}

// Two areas with files of the last days and older ones, an all-files list
// with an area ranking, a list of the files since the last run, a
// database in a block of its own, FILES.BBS with header text and template.
class Mistakes : public E2E {
 protected:
  static constexpr const char* kNow = "1996-03-10 12:00:00";
  // The previous run of the last-run stamp: 1 March 1996, 08:00.
  static inline const std::string kOldStamp =
      std::string("\x01\x03\xcc\x07\x05\x08\x00\x00\x00", 9);

  static constexpr const char* kVolumeCfg =
      "vhdr\r\nvent\r\nareaftr\r\nVOLUME\r\nLargest areas\r\n";

  struct Names {
    std::string out = "all.lst";     // OUTFILE of list 1
    std::string stamp = "last.run";  // FROMLAST of list 2
    std::string more;                // further lines of list 1
  };

  static std::string Installation() {
    return "group name=\"Utilities\"\n"
           "area name=\"Utilities\" path=\"C:\\FILES\\UTIL\" group=1 attr=1\n"
           "area name=\"Games\" path=\"C:\\FILES\\GAMES\" group=1 attr=1\n"
           "fdb 1\n"
           "file name=\"PKZ204G.EXE\" size=202574 dl=41 upload=" +
           Dos(1996, 3, 5, 10) +
           " desc=\"PKZIP 2.04g\"\n"
           "file name=\"OLD.ZIP\" size=1536 dl=3 upload=" +
           Dos(1995, 2, 1) +
           " desc=\"An old one\"\n"
           "fdb 2\n"
           "file name=\"DOOM19S.ZIP\" size=2394115 dl=512 upload=" +
           Dos(1996, 2, 24) + " desc=\"DOOM v1.9\"\n";
  }
  static std::string Config(const Names& n) {
    return "DRIVE C .\r\n"
           "RAHEADER header.txt\r\n"
           "FBBSFMT fbbs.tpl\r\n"
           "BEGIN\r\n"
           "  HEADER area.txt\r\n"
           "  FOOTER areaftr.ASC\r\n"
           "  LSTFMT entry.fmt\r\n"
           "  SECURITY 100\r\n"
           "END FILES\r\n"
           "BEGIN\r\n"
           "  OUTFILE " +
           n.out +
           "\r\n"
           "  TOPBANNER top.txt\r\n"
           "  NTOPAREA 5\r\n"
           "  VOLUME volume.cfg\r\n" +
           n.more +
           "END FILES\r\n"
           "BEGIN\r\n"
           "  OUTFILE new.lst\r\n"
           "  TOPBANNER top.txt\r\n"
           "  FROMLAST " +
           n.stamp +
           "\r\n"
           "END FILES\r\n"
           "BEGIN\r\n"
           "  DATABASE db\r\n"
           "END FILES\r\n";
  }

  // The installation after a run of the right configuration, and its
  // outputs as that run left them (the stamp put back, so that the next run
  // lists the same files).
  void InstallAndRun() {
    Install(Installation(), Config(Names()));
    for (const char* d : {"FILES/UTIL", "FILES/GAMES", "db", "lists"})
      std::filesystem::create_directories(dir_ / d);
    WriteFile(dir_ / "header.txt", "Area %AN## : %ANF### files\r\n");
    WriteFile(dir_ / "fbbs.tpl", "%FS####### ");
    WriteFile(dir_ / "top.txt", "%TNF#### files\r\n");
    WriteFile(dir_ / "area.txt", "== %AL@@@@@@@@@@@@ ==\r\n");
    for (const char* form : {".ASC", ".ANS"})
      WriteFile(dir_ / (std::string("areaftr") + form), "-- %ANF### files --\r\n");
    WriteFile(dir_ / "entry.fmt", "%FN@@@@@@@@@@@ %FS#######\r\n");
    WriteFile(dir_ / "volume.cfg", kVolumeCfg);
    for (const char* form : {".ASC", ".ANS"}) {
      WriteFile(dir_ / (std::string("vhdr") + form), "%TITLE@@@@@@@@@@@@@@\r\n");
      WriteFile(dir_ / (std::string("vent") + form), "%PO# %AN@@@@@@@@@@ %ATS####\r\n");
    }
    WriteFile(dir_ / "last.run", kOldStamp);
    RunResult r = At({"volken.cfg", "/E", "/N"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    WriteFile(dir_ / "last.run", kOldStamp);
    ASSERT_NE(ReadFile(dir_ / "all.lst"), "");
    ASSERT_NE(ReadFile(dir_ / "new.lst"), "");
    ASSERT_NE(ReadFile(dir_ / "VOLUME.ASC"), "");
    ASSERT_NE(ReadFile(dir_ / "db/records.are"), "");
  }

  RunResult At(const std::vector<std::string>& args, const char* when = kNow) {
    RunOptions o;
    UseFakeTime(o, when);
    return Volken(args, o);
  }

  // Every file of the installation but the log and the statistics records
  // of this run.
  Files All() const {
    Files out = Snapshot(".");
    out.erase("tivek.log");
    out.erase("AREATMP.STC");
    return out;
  }
  bool Logged(const std::string& line) const {
    const Strings log = LogTexts();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  Strings TempFiles() const {
    Strings out;
    for (const auto& [name, bytes] : Snapshot("."))
      if (name.ends_with(".vtmp")) out.push_back(name);
    return out;
  }
};

// An output named as a file the run reads, or as another output: the
// output is refused before anything is written, with a message that names
// both; every file stays as it was, and the other outputs are written as
// they would be.
TEST_F(Mistakes, AnOutputNeverReplacesAnInputNorAnotherOutput) {
  // Each mistake: list 1's OUTFILE (empty: all.lst), list 2's FROMLAST
  // (empty: last.run), further lines of list 1, and volume.cfg (empty: as
  // it was).
  struct Case {
    const char* what;
    std::string out, stamp, more, volume_cfg;
    std::string message;
  } cases[] = {
      {"the header file", "C:\\FDB\\HDR\\FDB1.HDR", "", "", "",
       "Filelist 001 : C:\\FDB\\HDR\\FDB1.HDR is the header file of area 1 (fdb\\hdr\\fdb1.hdr)"},
      {"the header file, and no file would be listed", "C:\\FDB\\HDR\\FDB1.HDR", "",
       "  SECURITY -1\r\n", "",
       "Filelist 001 : C:\\FDB\\HDR\\FDB1.HDR is the header file of area 1 (fdb\\hdr\\fdb1.hdr)"},
      {"an index file", "fdb/idx/fdb2.idx", "", "", "",
       "Filelist 001 : fdb/idx/fdb2.idx is the index file of area 2 (fdb\\idx\\fdb2.idx)"},
      {"a description file", "FDB\\TXT\\FDB1.TXT", "", "", "",
       "Filelist 001 : FDB\\TXT\\FDB1.TXT is the description file of area 1 (fdb\\txt\\fdb1.txt)"},
      {"the area configuration", "files.ra", "", "", "",
       "Filelist 001 : files.ra is the RA area configuration file (FILES.RA)"},
      {"the group configuration", "FGROUPS.RA", "", "", "",
       "Filelist 001 : FGROUPS.RA is the RA group configuration file"},
      {"the log", "TIVEK.LOG", "", "", "", "Filelist 001 : TIVEK.LOG is the log (tivek.log)"},
      {"the LOGO", "C:\\LOGO.BIN", "", "", "",
       "Filelist 001 : C:\\LOGO.BIN is the LOGO file (logo.bin)"},
      {"the strip table", "strip.tbl", "", "", "",
       "Filelist 001 : strip.tbl is the STRIPTABLE file"},
      {"the RAHEADER", "header.txt", "", "", "", "Filelist 001 : header.txt is the RAHEADER file"},
      {"the FBBSFMT template", "fbbs.tpl", "", "", "",
       "Filelist 001 : fbbs.tpl is the FBBSFMT file"},
      {"its own banner", "top.txt", "", "", "",
       "Filelist 001 : top.txt is the TOPBANNER file of filelist 001"},
      {"a template of the defaults block", "ENTRY.FMT", "", "", "",
       "Filelist 001 : ENTRY.FMT is the LSTFMT file of the defaults block (entry.fmt)"},
      {"a stat configuration", "volume.cfg", "", "", "",
       "Filelist 001 : volume.cfg is the VOLUME file of filelist 001"},
      {"an area's FILES.BBS", "C:\\FILES\\UTIL\\FILES.BBS", "", "", "",
       "Filelist 001 : C:\\FILES\\UTIL\\FILES.BBS is already written by area 1 as its FILES.BBS"},
      {"a database file", "db\\RECORDS.DAT", "", "", "",
       "Filelist 001 : db\\RECORDS.DAT is a database file of filelist 003"},
      {"the database's area file", "DB\\RECORDS.ARE", "", "", "",
       "Filelist 001 : DB\\RECORDS.ARE is already written by filelist 003 as its database"},
      {"a report", "volume.asc", "", "", "",
       "Filelist 001 : volume.asc is already written by filelist 001 as its VOLUME report"},
      {"the statistics file", "areatmp.stc", "", "", "",
       "Filelist 001 : areatmp.stc is already written by the statistics file"},
      {"the configuration as a last-run stamp", "", "volken.cfg", "", "",
       "Filelist 002 : last run stamp volken.cfg is the main configuration file"},
      {"a list as a last-run stamp", "", "all.lst", "", "",
       "Filelist 002 : last run stamp all.lst is already written by filelist 001"},
      {"a report over its footer template", "", "", "",
       ";the largest areas\r\nvhdr\r\nvent\r\nareaftr\r\nVOLUME\r\n",
       "Filelist 001 : VOLUME report areaftr.ASC is the FOOTER file of the defaults block"},
  };
  InstallAndRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Names names;
    if (!c.out.empty()) names.out = c.out;
    if (!c.stamp.empty()) names.stamp = c.stamp;
    names.more = c.more;
    WriteConfig(Config(names));
    WriteFile(dir_ / "volume.cfg", c.volume_cfg.empty() ? kVolumeCfg : c.volume_cfg);
    const Files before = All();
    std::remove((dir_ / "tivek.log").c_str());
    RunResult r = At({"volken.cfg", "/E", "/N"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(Logged(c.message)) << r.out;
    EXPECT_EQ(LogTexts().back(), "Terminated with errors");
    EXPECT_SAME_FILES(All(), before);
    EXPECT_EQ(TempFiles(), Strings{});
  }
}

// What is not a regular file is refused by its reason before the list is
// built; a link to a regular file is written at its target and stays a
// link (a list linked into a web directory).
TEST_F(Mistakes, AListFileIsARegularFileOrALinkToOne) {
  InstallAndRun();
  Names names;
  names.out = "lists";
  WriteConfig(Config(names));
  Files before = All();
  RunResult r = At({"volken.cfg", "/E", "/N"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_TRUE(Logged("Filelist 001 : lists is a directory")) << r.out;
  EXPECT_SAME_FILES(All(), before);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "lists"));

  const std::string all = ReadFile(dir_ / "all.lst");
  std::filesystem::create_directories(dir_ / "web");
  WriteFile(dir_ / "web/all.lst", "the old list");
  ASSERT_EQ(symlink("../web/all.lst", (dir_ / "lists/all.lst").c_str()), 0);
  names.out = "C:\\LISTS\\ALL.LST";
  WriteConfig(Config(names));
  r = At({"volken.cfg", "/E", "/N"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "web/all.lst"), all);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "lists/all.lst"));
  // A day without files deletes the list behind the link, and the next day
  // writes it there again.
  names.more = "  SECURITY -1\r\n";
  WriteConfig(Config(names));
  ASSERT_EQ(At({"volken.cfg", "/E", "/N"}).exit_code, 0);
  EXPECT_FALSE(FileExists(dir_ / "web/all.lst"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "lists/all.lst"));
  names.more.clear();
  WriteConfig(Config(names));
  ASSERT_EQ(At({"volken.cfg", "/E", "/N"}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir_ / "web/all.lst"), all);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "lists/all.lst"));
  EXPECT_EQ(TempFiles(), Strings{});
}

// An area configuration that holds no area in use, or ends in a part of a
// record (a copy cut short), would empty every list and database: under
// /N they, the reports and the stamps are left as they were, and the run
// says why; FILES.BBS of /E is made as ever.
TEST_F(Mistakes, AnAreaConfigurationCutShortWritesNoList) {
  InstallAndRun();
  const std::string areas = ReadFile(dir_ / "FILES.RA");
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty", "",
       "RA area configuration file FILES.RA holds no area in use : file lists, reports and "
       "databases left as they were"},
      {"a partial record", areas + areas.substr(0, 100),
       "RA area configuration file FILES.RA is not a whole number of area records : file lists, "
       "reports and databases left as they were"},
      {"no area in use", std::string(168, '\0'),
       "RA area configuration file FILES.RA holds no area in use : file lists, reports and "
       "databases left as they were"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "FILES.RA", c.bytes);
    const Files before = All();
    RunResult r = At({"volken.cfg", "/E", "/N"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(Logged(c.message)) << r.out;
    EXPECT_SAME_FILES(All(), before);
  }
}

// A last-run stamp later than the run's start would list nothing and move
// the stamp on: those uploads would never be listed. Its list and the stamp
// stay as they were.
TEST_F(Mistakes, ALastRunStampInTheFutureIsDamage) {
  InstallAndRun();
  WriteFile(dir_ / "last.run", std::string("\x01\x01\xee\x07\x02\x08\x00\x00\x00", 9));
  const Files before = All();
  RunResult r = At({"volken.cfg", "/E", "/N"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_TRUE(Logged("Filelist 002 : last run stamp last.run is in the future")) << r.out;
  EXPECT_SAME_FILES(All(), before);
}

// Inputs are read only when they are regular files: a FIFO would hold the
// run in its open, a device would be read for ever.
TEST_F(Mistakes, InputsAreRegularFiles) {
  InstallAndRun();
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  const struct {
    const char* what;
    std::string line;  // a configuration line after the others
    std::string fatal;
    const char* name;
  } cases[] = {
      {"a FIFO as the header text", "RAHEADER fifo\r\n", "Enable to Read RA Header file fifo",
       "fifo"},
      {"a device as the LOGO", "LOGO /dev/zero\r\n", "Enable to open LOGO file : /dev/zero",
       "/dev/zero"},
      {"a FIFO as the FILES.BBS template", "FBBSFMT fifo\r\n", "Enable to Open tmplt file : fifo",
       "fifo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfig(Config(Names()) + c.line);
    const Files before = All();
    RunOptions o;
    UseFakeTime(o, kNow);
    o.timeout_seconds = 20;
    RunResult r = Volken({"volken.cfg", "/E", "/N"}, o);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const Strings log = LogTexts();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), c.fatal);
    EXPECT_EQ(log[log.size() - 2], std::string(c.name) + " is not a regular file");
    EXPECT_SAME_FILES(All(), before);
  }
}

// AREATMP.STC is made afresh: a link of that name (to a file of another
// program's) is not written through.
TEST_F(Mistakes, TheStatisticsFileIsMadeAfresh) {
  InstallAndRun();
  const std::string records = ReadFile(dir_ / "AREATMP.STC");
  WriteFile(dir_ / "victim", "not ours");
  std::filesystem::remove(dir_ / "AREATMP.STC");
  ASSERT_EQ(symlink("victim", (dir_ / "AREATMP.STC").c_str()), 0);
  RunResult r = At({"volken.cfg", "/E", "/N"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "victim"), "not ours");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "AREATMP.STC"));
  EXPECT_EQ(ReadFile(dir_ / "AREATMP.STC"), records);
}

}  // namespace
}  // namespace volken::test
