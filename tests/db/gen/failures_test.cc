// Database outputs that cannot be made: the run says what is lost, keeps
// the old files it could not replace, the old database byte for byte, and
// leaves nothing of the new one behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gen_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kFirst = "1996-02-01 12:00:00";
constexpr const char* kNextMonth = "1996-03-01 12:00:00";
constexpr const char* kMidMonth = "1996-03-15 12:00:00";

class DbFailures : public DbGenTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "db1");
    Install(
        "area name=\"Utilities\" path=\"C:\\\\UTIL\"\n"
        "fdb 1\n"
        "file name=\"ONE.ZIP\" desc=\"one\"\n"
        "file name=\"TWO.ZIP\" desc=\"two\"\n",
        "BEGIN\r\nEND\r\nBEGIN\r\nDATABASE db1\r\nEND\r\n");
  }
  // The database of the month before, then a third file for the next one.
  void OldDatabase() {
    ASSERT_EQ(At(kFirst, {"volken.cfg", "/N"}).exit_code, 0);
    old_ = DbBytes("db1");
    Install(
        "area name=\"Utilities\" path=\"C:\\\\UTIL\"\n"
        "fdb 1\n"
        "file name=\"ONE.ZIP\" desc=\"one\"\n"
        "file name=\"TWO.ZIP\" desc=\"two\"\n"
        "file name=\"NEW.ZIP\" desc=\"new\"\n",
        "BEGIN\r\nEND\r\nBEGIN\r\nDATABASE db1\r\nEND\r\n");
    std::filesystem::remove(dir_ / "tivek.log");
  }
  Strings DatabaseLines() const {
    Strings out;
    for (const std::string& line : LogTexts())
      if (line.find("atabase") != std::string::npos || line.find("Terminated") != std::string::npos)
        out.push_back(line);
    return out;
  }
  // The old database as it was, and nothing of the new one.
  void ExpectOldDatabase(const std::string& what) {
    EXPECT_EQ(DbBytes("db1"), old_) << what;
    EXPECT_EQ(Files("db1"), (Strings{"1 1 ONE.ZIP | one", "1 2 TWO.ZIP | two"})) << what;
    EXPECT_EQ(BuildLeftovers(), Strings{}) << what;
    EXPECT_EQ(TempFiles(), Strings{}) << what;
  }

  std::map<std::string, std::string> old_;
};

// A disk that takes nothing more, a write or a sync of the new files that
// fails, a fault that makes the run end early: the generation does not
// finish, the old database stays, and the run says why.
TEST_F(DbFailures, AGenerationThatCannotFinishKeepsTheOldDatabase) {
  OldDatabase();
  struct Case {
    const char* faults;
    int exit_code;
    Strings lines;
  };
  const Case cases[] = {
      {"write@~RECORDS.DAT:1:ENOSPC:*",
       2,
       {"Database of filelist 001 not replaced : writing the new RECORDS.DAT failed (error 0203)",
        "Terminated with errors"}},
      {"write@~INDEXES.DAT:1:ENOSPC:*",
       2,
       {"Database of filelist 001 not replaced : writing the new INDEXES.DAT failed (error 0201)",
        "Terminated with errors"}},
      {"sync@~RECORDS.FAT:1:EIO",
       2,
       {"Database of filelist 001 not replaced : writing the new RECORDS.FAT failed (error 0202)",
        "Terminated with errors"}},
      {"open@~RECORDS.DAT:1:EACCES:*",
       2,
       {"Database of filelist 001 not replaced : the new RECORDS.DAT could not be made (error "
        "0303)",
        "Terminated with errors"}},
      // The swap's note cannot be written: nothing is renamed.
      {"write@DBREPAIR.TMP:1:ENOSPC",
       2,
       {"Database of filelist 001 not replaced : its swap note cannot be written (error 0202)",
        "Terminated with errors"}},
      // records.are cannot be written: the run had a failure.
      {"write@records.are:1:ENOSPC:*",
       2,
       {"Error in writing database file : db1\\records.are",
        "Database of filelist 001 not replaced : an output of the run failed",
        "Terminated with errors"}},
      // A fatal error after the DATABASE line (the group configuration
      // cannot be read) ends the run with the old database.
      {"open@FGROUPS.RA:1:EIO", 1, {}},
  };
  for (const Case& c : cases) {
    RunResult r = FaultyAt(kNextMonth, c.faults);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.faults << "\n" << r.out << r.err;
    EXPECT_EQ(DatabaseLines(), c.lines) << c.faults;
    ExpectOldDatabase(c.faults);
    std::filesystem::remove(dir_ / "tivek.log");
  }
  // The next run goes through.
  ASSERT_EQ(At(kNextMonth, {"volken.cfg", "/N"}).exit_code, 0);
  EXPECT_EQ(Files("db1"), (Strings{"1 1 ONE.ZIP | one", "1 2 TWO.ZIP | two", "1 3 NEW.ZIP | new"}));
}

// An area file longer than a buffer whose write fails once in the middle
// (the records behind it never written) keeps the old one.
TEST_F(DbFailures, AnAreaFileWrittenInPartKeepsTheOldOne) {
  Install("synthetic areas=300 files=1 seed=6\n",
          "BEGIN\r\nEND\r\nBEGIN\r\nDATABASE db1\r\nEND\r\n");
  ASSERT_EQ(At(kNextMonth, {"volken.cfg", "/N"}).exit_code, 0);
  ASSERT_GT(Get("db1/records.are").size(), 64u * 1024);
  Put("db1/records.are", "old areas");
  std::filesystem::remove(dir_ / "tivek.log");
  RunResult r = FaultyAt(kMidMonth, "write@records.are:1:EIO");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Get("db1/records.are"), "old areas");
  EXPECT_EQ(DatabaseLines(), (Strings{"Error in writing database file : db1\\records.are",
                                      "Terminated with errors"}));
  EXPECT_EQ(TempFiles(), Strings{});
}

// The database is checked at its DATABASE line: one that cannot be trusted,
// or whose regeneration a kill cut off, is said to be damaged and, on a
// day of difference mode, built anew in full (its list then holds every
// file, as with /D); on a first of the month it is regenerated as always.
TEST_F(DbFailures, ADamagedDatabaseIsRegeneratedInFull) {
  OldDatabase();
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"a table cut short", [&] { Put("db1/INDEXES.FAT", Get("db1/INDEXES.FAT").substr(0, 600)); },
       "INDEXES.FAT: table shorter than 1024 bytes"},
      {"a file gone", [&] { std::filesystem::remove(dir_ / "db1/INDEXES.DAT"); },
       "INDEXES.DAT is missing"},
      {"RECORDS.DAT emptied", [&] { Put("db1/RECORDS.DAT", ""); }, "RECORDS.FAT: bad data end 876"},
      {"a build left beside", [&] { Put("db1/~RECORDS.DAT", "partial"); },
       "its regeneration was cut off"},
  };
  for (const Case& c : cases) {
    for (const char* when : {kMidMonth, kNextMonth}) {
      for (const auto& [name, bytes] : old_) Put("db1/" + name, bytes);
      c.damage();
      const std::string what = std::string(c.what) + " on " + when;
      RunResult r = At(when, {"volken.cfg", "/N"});
      EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out;
      const Strings lines = DatabaseLines();
      ASSERT_GE(lines.size(), 2u) << what;
      EXPECT_EQ(lines[0].rfind("Database of filelist 001 is damaged : ", 0), 0u) << what;
      if (c.reason != nullptr) {
        EXPECT_EQ(lines[0], std::string("Database of filelist 001 is damaged : ") + c.reason)
            << what;
      }
      const bool difference_day = when == kMidMonth;
      EXPECT_EQ(lines[1] == "Database of filelist 001 is regenerated in full", difference_day)
          << what;
      EXPECT_EQ(Check("db1"), "ok") << what;
      EXPECT_EQ(Files("db1"),
                (Strings{"1 1 ONE.ZIP | one", "1 2 TWO.ZIP | two", "1 3 NEW.ZIP | new"}))
          << what;
      // Regenerated, no difference list is written.
      EXPECT_EQ(Exists("db1/records.dif"), false) << what;
      EXPECT_EQ(BuildLeftovers(), Strings{}) << what;
      std::filesystem::remove(dir_ / "tivek.log");
    }
  }
  // A sound database is left as it is on a day of difference mode.
  const auto now = DbBytes("db1");
  RunResult r = At(kMidMonth, {"volken.cfg", "/N"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(DatabaseLines(), Strings{"Successful Terminated"});
  EXPECT_EQ(DbBytes("db1"), now);
  EXPECT_TRUE(Exists("db1/records.dif"));
}

}  // namespace
}  // namespace volken::test
