// The top-ten report as /N writes it, byte for byte: the entries in the
// order of the top-ten table, the FDESC column, the report after /U, and a
// file base that is gone when the report reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reports_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

// Five files entered with 5, 9, 5, 7 and 9 downloads: a table of three holds
// TWO, FIVE, FOUR. Header text records in front of area 1.
const char kTwoAreas[] =
    "area name=\"Utilities\" path=\"U\"\narea name=\"Games\" path=\"G\"\n"
    "fdb 1\n"
    "headertext desc=\"old header one\"\nheadertext desc=\"old header two\"\n"
    "file name=\"ONE.ZIP\" size=100 dl=5 desc=\"one\"\n"
    "file name=\"TWO.ZIP\" size=200 dl=9 desc=\"0123456789\\r\\nnext line\"\n"
    "file name=\"THREE.ZIP\" size=300 dl=5 desc=\"three\"\n"
    "fdb 2\n"
    "file name=\"FOUR.ZIP\" size=400 dl=7 desc=\"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOP\"\n"
    "file name=\"FIVE.ZIP\" size=500 dl=9\n";

const char kAnsi[] = "\x1b[1;33m";

class TopTenReport : public ReportsTest {
 protected:
  void SetUp() override {
    PutForms("thdr", "%TITLE@@@@@@@@@@@@@@@ %POS [%AA][%AN] %FDESC@@@@\r\n", kAnsi);
    PutForms("tent", "%POS# %FN@@@@@@@@@@@ %AA# %AN@@@@@@@@ %DC@@ |%FDESC@@@@|\r\n", kAnsi);
    PutForms("nent", "%POS %FN@@@@@@@@@@@\r\n  |%FDESC@@@@|\r\n", kAnsi);
    PutForms("fent", "%FDESC@@@@ %FN@@@@@@@@@@@\r\n--\r\n", kAnsi);
    PutForms("tftr", "Footer %AA %POS %FN\r\n", kAnsi);
    Put("topdl.cfg", "thdr\r\ntent\r\ntftr\r\nTOPTEN\r\n4\r\nMost downloaded files\r\n");
    Put("nodesc.cfg", "thdr\r\nnent\r\ntftr\r\nNODESC\r\n0\r\nNo descriptions\r\n");
    Put("first.cfg", "thdr\r\nfent\r\ntftr\r\nFIRST\r\n2\r\nFirst line\r\n");
    Put("header.txt", "one\r\ntwo\r\nthree\r\n");
  }
  // `settings` before the list blocks.
  void InstallWith(const std::string& settings = "") {
    Install(kTwoAreas, "COUNTDIGIT 3\r\n" + settings +
                           "BEGIN\r\nNTOPDL 3\r\nEND\r\n"
                           "BEGIN\r\nTOPDL topdl.cfg\r\nEND\r\n"
                           "BEGIN\r\nTOPDL nodesc.cfg\r\nEND\r\n"
                           "BEGIN\r\nTOPDL first.cfg\r\nEND\r\n");
  }
  static std::string Both(const std::string& plain, bool ansi) {
    return ansi ? Ansi(plain, kAnsi) : plain;
  }
  static std::string TopTen(bool ansi) {
    return Both(
        "Most downloaded files 0    [   ][   ] %FDESC@@@@\r\n"
        "    1 TWO.ZIP           1 Utilities   [009] |0123456789|\r\n"
        "    1 TWO.ZIP           1 Utilities   [009] |          |\r\n"
        "    1 TWO.ZIP           1 Utilities   [009] |next line |\r\n"
        "    2 FIVE.ZIP          2 Games       [009] |          |\r\n"
        "    3 FOUR.ZIP          2 Games       [007] |abcdefghij|\r\n"
        "    3 FOUR.ZIP          2 Games       [007] |klmnopqrst|\r\n"
        "    3 FOUR.ZIP          2 Games       [007] |uvwxyz ABC|\r\n"
        "    3 FOUR.ZIP          2 Games       [007] |DEFGHIJKLM|\r\n"
        "Footer %AA %POS %FN\r\n",
        ansi);
  }
  static std::string NoDesc(bool ansi) {
    return Both(
        "No descriptions       0    [   ][   ] %FDESC@@@@\r\n"
        "1    TWO.ZIP       \r\n2    FIVE.ZIP      \r\n3    FOUR.ZIP      \r\n"
        "Footer %AA %POS %FN\r\n",
        ansi);
  }
  static std::string First(bool ansi) {
    return Both(
        "First line            0    [   ][   ] %FDESC@@@@\r\n"
        "0123456789 TWO.ZIP       \r\n           TWO.ZIP       \r\n--\r\n"
        "           FIVE.ZIP      \r\n--\r\n"
        "abcdefghij FOUR.ZIP      \r\nklmnopqrst FOUR.ZIP      \r\n--\r\n"
        "Footer %AA %POS %FN\r\n",
        ansi);
  }
  void ExpectReports() {
    for (bool ansi : {false, true}) {
      const std::string ext = ansi ? ".ANS" : ".ASC";
      EXPECT_EQ(Get("TOPTEN" + ext), TopTen(ansi)) << ext;
      EXPECT_EQ(Get("NODESC" + ext), NoDesc(ansi)) << ext;
      EXPECT_EQ(Get("FIRST" + ext), First(ansi)) << ext;
    }
    EXPECT_EQ(TempFiles(), Strings{});
  }
};

TEST_F(TopTenReport, ByteForByte) {
  InstallWith();
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectReports();
  const Strings log = LogTexts();
  EXPECT_EQ(Strings(log.end() - 2, log.end()),
            (Strings{"Updating TopTen Statistics files", "Successful Terminated"}));
}

// The status screen as the run leaves it: the report window with the last
// list's message and its bar full, "Successful Terminated" below.
TEST_F(TopTenReport, WindowAtTheEnd) {
  InstallWith();
  RunOptions o;
  o.env.push_back("VOLKEN_SCREEN_IMAGE=" + (dir_ / "end.bin"));
  RunResult r = Volken({"volken.cfg", "/N"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string screen = Get("end.bin");
  ASSERT_EQ(screen.size(), 4000u);
  auto text = [&](int column, int row, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += screen[static_cast<size_t>(2 * (row * 80 + column + i))];
    return out;
  };
  auto attr = [&](int column, int row) {
    return static_cast<uint8_t>(screen[static_cast<size_t>(2 * (row * 80 + column) + 1)]);
  };
  EXPECT_EQ(text(20, 6, 2), "\xDA\xC4");
  EXPECT_EQ(attr(20, 6), 25);
  EXPECT_EQ(text(22, 7, 34), "Reading Topten Statistics file : 3");
  EXPECT_EQ(attr(22, 7), 31);
  EXPECT_EQ(text(21, 9, 38), std::string(38, '\xB1'));
  EXPECT_EQ(attr(58, 9), 76);
  EXPECT_EQ(text(1, 23, 21), "Successful Terminated");
}

// Under /U three header text records replace the two old ones: the files
// move in the new header file, and the report still shows them.
TEST_F(TopTenReport, AfterAnUpdate) {
  InstallWith("RAHEADER header.txt\r\nADDHEADERRA 1\r\n");
  RunResult r = Lists({"/U"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(Read(1).hdr.size(), 6u);
  ExpectReports();
}

// A form whose template cannot be read is not made: the old report stays,
// the forms before it are complete, and the run ends with exit code 2.
TEST_F(TopTenReport, AMissingTemplateKeepsTheOldReport) {
  InstallWith();
  ASSERT_TRUE(std::filesystem::remove(dir_ / "tftr.ANS"));
  for (const char* f : {"TOPTEN.ANS", "NODESC.ANS", "FIRST.ANS"}) Put(f, "the old report");
  RunResult r = Lists();
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Get("TOPTEN.ASC"), TopTen(false));
  EXPECT_EQ(Get("NODESC.ASC"), NoDesc(false));
  for (const char* f : {"TOPTEN.ANS", "NODESC.ANS", "FIRST.ANS"})
    EXPECT_EQ(Get(f), "the old report") << f;
  EXPECT_TRUE(Logged("Unable to open Stat configuration : tftr.ANS "));
  EXPECT_TRUE(Logged("Enable to open file tftr.ANS : "));
  EXPECT_EQ(TempFiles(), Strings{});
}

// A file base that cannot be opened when the report reads it ends the run;
// the old report stays.
TEST_F(TopTenReport, AreaFilesGone) {
  InstallWith();
  Put("TOPTEN.ASC", "the old report");
  RunResult r = Faulty({"volken.cfg", "/N"}, "open@fdb2.txt:2:ENOENT");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(LogTexts().back(), "Error in opening RA area : 2");
  EXPECT_NE(r.err.find("Error in opening RA area : 2"), std::string::npos) << r.err;
  EXPECT_EQ(Get("TOPTEN.ASC"), "the old report");
  EXPECT_EQ(TempFiles(), Strings{});
}

}  // namespace
}  // namespace volken::test
