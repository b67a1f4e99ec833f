// The area ranking reports as /N writes them, byte for byte: the orders of
// equal keys, NTOPAREA, the summary codes in header, entries and footer,
// and what a missing stat configuration or template does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reports_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

// Areas A to D with total sizes 1, 9, 5, 9 KB and equal downloads; E to G of
// one size with 1, 3 and 2 downloads.
const char kSevenAreas[] =
    "area name=\"Alpha\" path=\"A\"\narea name=\"Beta\" path=\"B\"\n"
    "area name=\"Gamma\" path=\"C\"\narea name=\"Delta\" path=\"D\"\n"
    "area name=\"Echo\" path=\"E\"\narea name=\"Foxtrot\" path=\"F\"\n"
    "area name=\"Golf\" path=\"G\"\n"
    "fdb 1\nfile name=\"A.ZIP\" size=1024 dl=2\n"
    "fdb 2\nfile name=\"B.ZIP\" size=9216 dl=2\n"
    "fdb 3\nfile name=\"C.ZIP\" size=5120 dl=2\n"
    "fdb 4\nfile name=\"D.ZIP\" size=9216 dl=2\n"
    "fdb 5\nfile name=\"E.ZIP\" size=3072 dl=1\n"
    "fdb 6\nfile name=\"F.ZIP\" size=3072 dl=3\n"
    "fdb 7\nfile name=\"G.ZIP\" size=3072 dl=2\n";

const char kHeader[] = "%TITLE@@@@@@@@@@@|%AA#|%AN@@|%PO#|%ATS###|%ANF#|%ADL###|%ANDL#\r\n";
const char kEntry[] = "%PO#|%AA#|%AN@@@@@@@|%ATS###|%ANF#|%ADL###|%ANDL#|%TITLE@\r\n";
const char kFooter[] = "Total|%AA#|%AN@@|%PO#|%ATS###|%ANF#|%ADL###|%ANDL#|%TITLE@\r\n";
const char kHeaderAnsi[] = "\x1b[1;36m";
const char kEntryAnsi[] = "\x1b[0;33m";
const char kFooterAnsi[] = "\x1b[0m";

class AreaReports : public ReportsTest {
 protected:
  void SetUp() override {
    PutForms("rhdr", kHeader, kHeaderAnsi);
    PutForms("rent", kEntry, kEntryAnsi);
    PutForms("rftr", kFooter, kFooterAnsi);
    Put("volume.cfg", "rhdr\r\nrent\r\nrftr\r\nVOLUME\r\nLargest areas\r\n");
    Put("toparea.cfg", "rhdr\r\nrent\r\nrftr\r\nTOPAREA\r\nMost downloaded ; comment\r\n");
    Put("equal.cfg", "  rhdr\r\nrent\r\nrftr   ; the footer\r\nEQUAL\r\nEqual sizes\r\n");
    Put("first.lst", "1-4\r\n");
    Put("second.lst", "5-7\r\n");
  }
  static std::string Blocks(const std::string& more = "") {
    return "BEGIN\r\nEND\r\n"
           "BEGIN\r\nAREALST first.lst\r\nNTOPAREA 3\r\nVOLUME volume.cfg\r\n"
           "TOPAREA toparea.cfg\r\nEND\r\n"
           "BEGIN\r\nAREALST second.lst\r\nNTOPAREA 5\r\nVOLUME equal.cfg\r\nEND\r\n" +
           more;
  }
  // A report: its header, entries and footer lines, in the plain form or
  // with the ANSI templates' colours.
  static std::string Report(const std::string& header, const Strings& entries,
                            const std::string& footer, bool ansi) {
    std::string out = ansi ? Ansi(header, kHeaderAnsi) : header;
    for (const std::string& e : entries) out += ansi ? Ansi(e, kEntryAnsi) : e;
    return out + (ansi ? Ansi(footer, kFooterAnsi) : footer);
  }
  static std::string Volume(bool ansi) {
    return Report("Largest areas    |   0|     |   0|     24|    4|     48|     8\r\n",
                  {"   1|   4|Delta     |      9|    1|     18|     2|       \r\n",
                   "   2|   2|Beta      |      9|    1|     18|     2|       \r\n",
                   "   3|   3|Gamma     |      5|    1|     10|     2|       \r\n"},
                  kTotals, ansi);
  }
  // Sorted from the volume order D, B, C, A, all downloads equal.
  static std::string TopArea(bool ansi) {
    return Report("Most downloaded  |   0|     |   0|     24|    4|     48|     8\r\n",
                  {"   1|   3|Gamma     |      5|    1|     10|     2|       \r\n",
                   "   2|   1|Alpha     |      1|    1|      2|     2|       \r\n",
                   "   3|   4|Delta     |      9|    1|     18|     2|       \r\n"},
                  kTotals, ansi);
  }
  // E, F, G of one size: G, F, E.
  static std::string Equal(bool ansi) {
    return Report("Equal sizes      |   0|     |   0|      9|    3|     18|     6\r\n",
                  {"   1|   7|Golf      |      3|    1|      6|     2|       \r\n",
                   "   2|   6|Foxtrot   |      3|    1|      9|     3|       \r\n",
                   "   3|   5|Echo      |      3|    1|      3|     1|       \r\n"},
                  "Total|   0|     |   0|      9|    3|     18|     6|       \r\n", ansi);
  }
  static constexpr const char* kTotals =
      "Total|   0|     |   0|     24|    4|     48|     8|       \r\n";
};

TEST_F(AreaReports, ByteForByte) {
  Install(kSevenAreas, Blocks());
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Get("VOLUME.ASC"), Volume(false));
  EXPECT_EQ(Get("VOLUME.ANS"), Volume(true));
  EXPECT_EQ(Get("TOPAREA.ASC"), TopArea(false));
  EXPECT_EQ(Get("TOPAREA.ANS"), TopArea(true));
  EXPECT_EQ(Get("EQUAL.ASC"), Equal(false));
  EXPECT_EQ(Get("EQUAL.ANS"), Equal(true));
  // AREATMP.STC stays: one record per area and list.
  EXPECT_EQ(Get("AREATMP.STC").size(), 7u * 54);
  EXPECT_EQ(TempFiles(), Strings{});
  const Strings log = LogTexts();
  EXPECT_EQ(Strings(log.end() - 3, log.end()),
            (Strings{"Updating general filelists Statistics", "Updating AREA Statistics files",
                     "Successful Terminated"}));
}

// A report that cannot be made whole keeps the old one: a missing .ANS
// entry template leaves each .ASC report complete and each .ANS report as
// it was, a missing .ASC header leaves both forms of its report as they
// were (the .ANS one is not begun), and a missing stat configuration its
// report. Both messages say which file; no temporary file stays, and the
// run ends with exit code 2.
TEST_F(AreaReports, AReportThatCannotBeMadeKeepsTheOldOne) {
  struct Case {
    const char* what;
    std::function<void()> mistake;
    Strings messages;
    Strings kept;  // reports that stay as they were
  } cases[] = {
      {"no .ANS entry template",
       [this] { std::filesystem::remove(dir_ / "rent.ANS"); },
       {"Unable to open Stat configuration : rent.ANS ", "Enable to open file rent.ANS : "},
       {"VOLUME.ANS", "TOPAREA.ANS", "EQUAL.ANS"}},
      {"no .ASC header template",
       [this] {
         Put("volume.cfg", "nohdr\r\nrent\r\nrftr\r\nVOLUME\r\nLargest areas\r\n");
         PutForms("nohdr", kHeader);
         std::filesystem::remove(dir_ / "nohdr.ASC");
       },
       {"Unable to open Stat configuration : nohdr.ASC ", "Enable to open file nohdr.ASC : "},
       {"VOLUME.ASC", "VOLUME.ANS"}},
      {"no stat configuration",
       [this] { std::filesystem::remove(dir_ / "toparea.cfg"); },
       {"Unable to open Stat configuration : toparea.cfg "},
       {"TOPAREA.ASC", "TOPAREA.ANS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Install(kSevenAreas, Blocks());
    c.mistake();
    for (const char* f : {"VOLUME", "TOPAREA", "EQUAL"})
      for (const char* ext : {".ASC", ".ANS"}) Put(std::string(f) + ext, "the old report");
    RunResult r = Lists();
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    for (const std::string& m : c.messages) EXPECT_TRUE(Logged(m)) << m;
    const std::map<std::string, std::string> made = {
        {"VOLUME.ASC", Volume(false)},   {"VOLUME.ANS", Volume(true)},
        {"TOPAREA.ASC", TopArea(false)}, {"TOPAREA.ANS", TopArea(true)},
        {"EQUAL.ASC", Equal(false)},     {"EQUAL.ANS", Equal(true)}};
    for (const auto& [name, bytes] : made) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
      EXPECT_EQ(Get(name), kept ? "the old report" : bytes) << name;
    }
    EXPECT_FALSE(Logged("Enable to open file toparea.cfg : "));
    EXPECT_EQ(TempFiles(), Strings{});
    EXPECT_EQ(LogTexts().back(), "Terminated with errors");
  }
}

// A report directory the run may not write: the reports there keep their
// old files, the others are written, and the run ends with exit code 2.
TEST_F(AreaReports, AReadOnlyReportDirectory) {
  std::string why;
  if (!UnprivilegedUserAvailable(&why)) GTEST_SKIP() << why;
  Install(kSevenAreas, Blocks());
  Put("equal.cfg", "rhdr\r\nrent\r\nrftr\r\nro/EQUAL\r\nEqual sizes\r\n");
  std::filesystem::create_directories(dir_ / "ro");
  Put("ro/EQUAL.ASC", "the old report");
  // Root writes everywhere: it runs as nobody, in a directory nobody may
  // write to.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir_ / "ro").c_str(), 0555), 0);
  RunOptions o;
  o.unprivileged = true;
  RunResult r = Volken({"volken.cfg", "/N"}, o);
  ASSERT_EQ(chmod((dir_ / "ro").c_str(), 0755), 0);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Get("ro/EQUAL.ASC"), "the old report");
  EXPECT_FALSE(Exists("ro/EQUAL.ANS"));
  EXPECT_TRUE(Logged("Enable to open file ro/EQUAL.ASC : ")) << r.out;
  EXPECT_EQ(Get("VOLUME.ASC"), Volume(false));
  EXPECT_EQ(LogTexts().back(), "Terminated with errors");
}

// A stat configuration with an empty report name makes no hidden ".ASC" in
// the working directory; one with a comment line on top says that its lines
// are read by position, and its report, now named as its footer template,
// is refused before anything is written.
TEST_F(AreaReports, StatConfigurationsThatNameNoReport) {
  Install(kSevenAreas, Blocks());
  Put("volume.cfg", "");
  Put("toparea.cfg", "; the most downloaded areas\r\nrhdr\r\nrent\r\nrftr\r\nTOPAREA\r\n");
  const std::string footer = Get("rftr.ASC");
  RunResult r = Lists();
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_FALSE(Exists(".ASC"));
  EXPECT_FALSE(Exists(".ANS"));
  EXPECT_TRUE(Logged("Stat configuration volume.cfg names no report file"));
  EXPECT_TRUE(
      Logged("Stat configuration toparea.cfg line 1 begins with ';' : its lines are read "
             "by position"));
  for (const char* ext : {".ASC", ".ANS"})
    EXPECT_TRUE(Logged(std::string("Filelist 001 : TOPAREA report rftr") + ext +
                       " is the footer template of the VOLUME report of filelist 002"))
        << r.out;
  EXPECT_EQ(Get("rftr.ASC"), footer);
  EXPECT_FALSE(Exists("TOPAREA.ASC"));
  EXPECT_EQ(Get("EQUAL.ASC"), Equal(false));
  EXPECT_EQ(TempFiles(), Strings{});
}

// No list took an area (and one with VOLUME has no NTOPAREA): AREATMP.STC is
// empty and no report is written.
TEST_F(AreaReports, NoRecordsNoReports) {
  Put("none.lst", "99\r\n");
  Install(kSevenAreas,
          "BEGIN\r\nEND\r\n"
          "BEGIN\r\nAREALST none.lst\r\nNTOPAREA 3\r\nVOLUME volume.cfg\r\nEND\r\n"
          "BEGIN\r\nTOPAREA toparea.cfg\r\nEND\r\n");
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Exists("AREATMP.STC"));
  EXPECT_EQ(Get("AREATMP.STC"), "");
  for (const char* f : {"VOLUME.ASC", "VOLUME.ANS", "TOPAREA.ASC", "TOPAREA.ANS"})
    EXPECT_FALSE(Exists(f)) << f;
}

// Stat configurations, templates and reports named by DOS paths: the DRIVE
// mapping and the case-blind lookup, as for every file; an old report of
// another case is replaced in place and keeps its mode.
TEST_F(AreaReports, DosNames) {
  Install(kSevenAreas, "DRIVE R reports\r\n" + Blocks().replace(Blocks().find("VOLUME volume.cfg"),
                                                                17, "VOLUME R:\\CFG\\VOLUME.CFG"));
  std::filesystem::create_directories(dir_ / "reports/cfg");
  std::filesystem::create_directories(dir_ / "reports/tpl");
  std::filesystem::create_directories(dir_ / "reports/out");
  Put("reports/cfg/volume.cfg",
      "R:\\TPL\\RHDR\r\nR:\\TPL\\RENT\r\nR:\\TPL\\RFTR\r\nR:\\OUT\\VOLUME\r\nLargest areas\r\n");
  for (const char* ext : {".asc", ".ans"}) {
    const bool ansi = ext[2] == 'n';
    Put(std::string("reports/tpl/rhdr") + ext, ansi ? Ansi(kHeader, kHeaderAnsi) : kHeader);
    Put(std::string("reports/tpl/Rent") + ext, ansi ? Ansi(kEntry, kEntryAnsi) : kEntry);
    Put(std::string("reports/tpl/RFTR") + ext, ansi ? Ansi(kFooter, kFooterAnsi) : kFooter);
  }
  Put("reports/out/Volume.Asc", "the old report");
  ASSERT_EQ(chmod((dir_ / "reports/out/Volume.Asc").c_str(), 0640), 0);
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Get("reports/out/Volume.Asc"), Volume(false));
  EXPECT_FALSE(Exists("reports/out/VOLUME.ASC"));
  EXPECT_EQ(Get("reports/out/VOLUME.ANS"), Volume(true));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "reports/out/Volume.Asc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A report that cannot be written keeps the old one; the run says so and
// ends with exit code 2.
TEST_F(AreaReports, WriteFailureKeepsTheOldReport) {
  Install(kSevenAreas, Blocks());
  Put("VOLUME.ASC", "the old report");
  RunResult r = Faulty({"volken.cfg", "/N"}, "write@VOLUME.ASC:1:ENOSPC:*");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Get("VOLUME.ASC"), "the old report");
  EXPECT_EQ(Get("VOLUME.ANS"), Volume(true));
  EXPECT_TRUE(Logged("Error in writing statistics report : VOLUME.ASC"));
  EXPECT_TRUE(Logged("Terminated with errors"));
  EXPECT_EQ(TempFiles(), Strings{});
}

// A report longer than a buffer whose write fails once in the middle (the
// lines behind it never written) keeps the old one as well.
TEST_F(AreaReports, AReportWrittenInPartKeepsTheOldOne) {
  Install("synthetic areas=1200 files=1 seed=4\n",
          "BEGIN\r\nEND\r\nBEGIN\r\nNTOPAREA 1200\r\nVOLUME volume.cfg\r\nEND\r\n");
  ASSERT_EQ(Lists().exit_code, 0);
  ASSERT_GT(Get("VOLUME.ASC").size(), 64u * 1024);
  Put("VOLUME.ASC", "the old report");
  RunResult r = Faulty({"volken.cfg", "/N"}, "write@VOLUME.ASC:1:EIO");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Get("VOLUME.ASC"), "the old report");
  EXPECT_TRUE(Logged("Error in writing statistics report : VOLUME.ASC"));
  EXPECT_EQ(TempFiles(), Strings{});
}

// AREATMP.STC cannot be opened again for the reports: the run ends, the old
// reports stay.
TEST_F(AreaReports, AreaStatisticsFileGone) {
  Install(kSevenAreas, Blocks());
  Put("VOLUME.ASC", "the old report");
  RunResult r = Faulty({"volken.cfg", "/N"}, "open@AREATMP.STC:2:ENOENT");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(LogTexts().back(), "Enable to open 'AREATMP.STC' statistics file");
  EXPECT_EQ(Get("VOLUME.ASC"), "the old report");
  EXPECT_FALSE(Exists("VOLUME.ANS"));
}

}  // namespace
}  // namespace volken::test
