// Database outputs that cannot be written: the run goes on, says what is
// lost, and keeps the old files it could not replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gen_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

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
  RunResult FaultyAt(const char* when, const std::string& faults) {
    RunOptions o;
    o.cwd = dir_.path();
    o.env = {"VOLKEN_FAULTS=" + faults};
    UseFakeTime(o, when);
    return test::Run({ToolBinary("volken-faulty"), "volken.cfg", "/N"}, o);
  }
  Strings DatabaseLines() const {
    Strings out;
    for (const std::string& line : LogTexts())
      if (line.find("atabase") != std::string::npos || line.find("Terminated") != std::string::npos)
        out.push_back(line);
    return out;
  }
};

// A disk that takes no record block: the batch's write-back fails before
// anything reached the disk, its records are logged as lost, the database
// stays as it was, and the run goes on.
TEST_F(DbFailures, WriteFailureLosesTheBatchNotTheRun) {
  RunResult r = FaultyAt("1996-03-01 12:00:00", "write@db1\\RECORDS.DAT:1:ENOSPC:*");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(DatabaseLines(),
            (Strings{"Database insert error 0203 : filelist 001 area 1 ONE.ZIP",
                     "Database insert error 0203 : filelist 001 area 1 TWO.ZIP",
                     "Database of filelist 001 is missing 2 files", "Successful Terminated"}));
  EXPECT_EQ(Check("db1"), "ok");
  EXPECT_EQ(Files("db1"), Strings{});
}

// An area file that cannot be written: the old one stays, and the run
// ends with exit code 2; the file database is complete all the same.
TEST_F(DbFailures, AreaFileThatCannotBeWrittenKeepsTheOldOne) {
  Put("db1/records.are", "old areas");
  RunResult r = FaultyAt("1996-03-01 12:00:00", "write@records.are:1:ENOSPC:*");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Get("db1/records.are"), "old areas");
  EXPECT_EQ(DatabaseLines(), (Strings{"Error in writing database file : db1\\records.are",
                                      "Terminated with errors"}));
  EXPECT_EQ(Files("db1"), (Strings{"1 1 ONE.ZIP | one", "1 2 TWO.ZIP | two"}));
  EXPECT_EQ(TempFiles(), Strings{});
}

// An area file longer than a buffer whose write fails once in the middle
// (the records behind it never written) keeps the old one as well.
TEST_F(DbFailures, AnAreaFileWrittenInPartKeepsTheOldOne) {
  Install("synthetic areas=300 files=1 seed=6\n",
          "BEGIN\r\nEND\r\nBEGIN\r\nDATABASE db1\r\nEND\r\n");
  ASSERT_EQ(At("1996-03-01 12:00:00", {"volken.cfg", "/N"}).exit_code, 0);
  ASSERT_GT(Get("db1/records.are").size(), 64u * 1024);
  Put("db1/records.are", "old areas");
  std::filesystem::remove(dir_ / "tivek.log");
  RunResult r = FaultyAt("1996-03-01 12:00:00", "write@records.are:1:EIO");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Get("db1/records.are"), "old areas");
  EXPECT_EQ(DatabaseLines(), (Strings{"Error in writing database file : db1\\records.are",
                                      "Terminated with errors"}));
  EXPECT_EQ(TempFiles(), Strings{});
}

}  // namespace
}  // namespace volken::test
