// Which files the lists take, seen in path lists: the age filters at their
// day boundaries, free and missing files, left-out files, the areas an
// age-filtered list skips; and the window of FROMLAST from run to run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lists_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

// The files of a path list, without their area paths.
Strings Names(const std::string& list) {
  Strings out;
  for (const std::string& line : OutputLines(list)) {
    std::string l = line;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l.substr(l.find('\\') + 1));
  }
  return out;
}

std::string File(const char* name, const std::string& upload, const char* more = "") {
  return std::string("file name=\"") + name + "\" upload=" + upload + " " + more + "\n";
}

TEST_F(ListsTest, SelectionOfFiles) {
  // The run starts on 10 March 1996 at 12:00:00.
  Install(
      "area name=\"New\" path=\"N\" attr=1\n"
      "area name=\"Free\" path=\"F\" attr=16\n"
      "area name=\"Secure\" path=\"S\" attr=1 security=11\n"
      "fdb 1\n" +
          File("TODAY", Dos(1996, 3, 10, 8)) + File("YLATE", Dos(1996, 3, 9, 12, 0, 10)) +
          File("YSAME", Dos(1996, 3, 9, 12)) + File("YEARLY", Dos(1996, 3, 9, 11, 59, 58)) +
          File("D29", Dos(1996, 2, 10, 23)) + File("D28", Dos(1996, 2, 11)) +
          File("FREE", Dos(1996, 1, 1), "attr=4") + File("MISS", Dos(1996, 1, 1), "attr=32") +
          File("GONE1", Dos(1996, 3, 10), "attr=1") + File("GONE2", Dos(1996, 3, 10), "attr=2") +
          "fdb 2\n" + File("ANY", Dos(1996, 3, 10)) + "fdb 3\n" + File("SECRET", Dos(1996, 3, 10)),
      "BEGIN\r\nPATHLIST\r\nSECURITY 10\r\nEND\r\n"
      "BEGIN\r\nOUTFILE new.lst\r\nNEWDAYS 1\r\nEND\r\n"
      "BEGIN\r\nOUTFILE old.lst\r\nOLDDAYS 30\r\nEND\r\n"
      "BEGIN\r\nOUTFILE free.lst\r\nONLYFREE 1\r\nEND\r\n"
      "BEGIN\r\nOUTFILE missing.lst\r\nMISSING 1\r\nEND\r\n"
      "BEGIN\r\nOUTFILE all.lst\r\nEND\r\n"
      "BEGIN\r\nOUTFILE secure.lst\r\nSECURITY 11\r\nEND\r\n");
  RunResult r = Lists();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  struct Case {
    const char* list;
    Strings names;
  } cases[] = {
      {"new.lst", {"TODAY", "YLATE"}},
      {"old.lst", {"D29", "FREE"}},
      {"free.lst", {"FREE", "ANY"}},
      {"missing.lst", {"TODAY", "YLATE", "YSAME", "YEARLY", "D29", "D28", "FREE", "MISS", "ANY"}},
      {"all.lst", {"TODAY", "YLATE", "YSAME", "YEARLY", "D29", "D28", "FREE", "ANY"}},
      {"secure.lst", {"TODAY", "YLATE", "YSAME", "YEARLY", "D29", "D28", "FREE", "ANY", "SECRET"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(Names(Get(c.list)), c.names);
  }
}

// The real clock, with uploads a number of days back (volken-mkinst age=N,
// as the demo's new files have them).
TEST_F(ListsTest, NewFilesByTheRealClock) {
  Install(
      "area name=\"New\" path=\"N\" attr=1\nfdb 1\n"
      "file name=\"DAYS1\" age=1\nfile name=\"DAYS6\" age=6\nfile name=\"DAYS7\" age=7\n"
      "file name=\"DAYS30\" age=30\n",
      "BEGIN\r\nEND\r\nBEGIN\r\nOUTFILE new.lst\r\nPATHLIST\r\nNEWDAYS 7\r\nEND\r\n");
  RunResult r = Volken({"volken.cfg", "/N"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // DAYS7 was uploaded at 10:00 seven days ago: in when the run starts
  // before 10:00.
  const Strings names = Names(Get("new.lst"));
  EXPECT_TRUE(names == (Strings{"DAYS1", "DAYS6"}) || names == (Strings{"DAYS1", "DAYS6", "DAYS7"}))
      << Get("new.lst");
}

// FROMLAST: a run lists what was uploaded after the previous run's start
// (an upload at that very moment is not after it); a failed run leaves the
// stamp, and every old list, as they were.
TEST_F(ListsTest, LastRunWindow) {
  Put("top.txt", "%DATE@@@@@@@@@@@@@@@@@@@@@@\r\n");
  Put("hdr.txt", "Area %AN##\r\n");
  Put("entry.fmt", "%FN@@@@@@@@@@@\r\n");
  Install(
      "area name=\"One\" path=\"O\"\narea name=\"Two\" path=\"T\"\n"
      "fdb 1\n" +
          File("F0800", Dos(1996, 3, 10, 8)) + File("F1000", Dos(1996, 3, 10, 10)) +
          File("F1030", Dos(1996, 3, 10, 10, 30)) + File("F1100", Dos(1996, 3, 10, 11)) +
          "fdb 2\n" + File("G1200", Dos(1996, 3, 10, 12, 0, 2)),
      "BEGIN\r\nFROMLAST last.run\r\nEND\r\n"
      "BEGIN\r\nOUTFILE paths.lst\r\nPATHLIST\r\nEND\r\n"
      "BEGIN\r\nOUTFILE new.lst\r\nTOPBANNER top.txt\r\nHEADER hdr.txt\r\n"
      "LSTFMT entry.fmt\r\nEND\r\n");
  // No stamp yet: the window starts with this run.
  RunResult r = At("1996-03-10 09:00:00", {"volken.cfg", "/N"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Names(Get("paths.lst")), (Strings{"F1000", "F1030", "F1100", "G1200"}));
  const std::string stamp = Get("last.run");
  ASSERT_EQ(stamp.size(), 9u);
  EXPECT_EQ(stamp.substr(0, 7), std::string("\x0a\x03\xcc\x07\x00\x09\x00", 7));

  // A run that fails in area 1 changes nothing.
  const std::map<std::string, std::string> before = Snapshot(".");
  const std::string hdr = dir_ / "fdb/hdr/fdb1.hdr";
  std::rename(hdr.c_str(), (hdr + ".away").c_str());
  r = At("1996-03-10 10:30:00", {"volken.cfg", "/N"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.out).back(), "Error in opening RA area : 1") << r.out;
  std::rename((hdr + ".away").c_str(), hdr.c_str());
  std::map<std::string, std::string> after = Snapshot(".");
  after.erase("tivek.log");
  std::map<std::string, std::string> want = before;
  want.erase("tivek.log");
  EXPECT_SAME_FILES(after, want);
  EXPECT_EQ(TempFiles(), Strings{});

  // So the next run still sees the whole window since 09:00.
  r = At("1996-03-10 10:30:00", {"volken.cfg", "/N"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Names(Get("paths.lst")), (Strings{"F1000", "F1030", "F1100", "G1200"}));
  EXPECT_EQ(Get("new.lst"),
            "Sunday 10th March 1996     \r\nArea     1\r\nF1000         \r\n\r\n"
            "F1030         \r\n\r\nF1100         \r\n\r\nArea     2\r\nG1200         \r\n\r\n");
  // From 10:30:00 on: F1030 is not after it.
  r = At("1996-03-10 12:00:00", {"volken.cfg", "/N"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Names(Get("paths.lst")), (Strings{"F1100", "G1200"}));
  // A stamp shorter than its 9 bytes counts as none.
  Put("last.run", "\x0a\x03");
  r = At("1996-03-10 11:59:00", {"volken.cfg", "/N"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Names(Get("paths.lst")), (Strings{"G1200"}));
  EXPECT_EQ(Get("last.run").size(), 9u);
}

}  // namespace
}  // namespace volken::test
