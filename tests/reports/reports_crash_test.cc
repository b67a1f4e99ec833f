// /N runs with reports killed at the mutating calls around the reports:
// every report is then either as before the run or as the whole run leaves
// it, never half written, and the next run leaves no temporary file.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "reports_fixture.h"

namespace volken::test {
namespace {

const char* const kReports[] = {"VOLUME.ASC", "VOLUME.ANS", "TOPTEN.ASC", "TOPTEN.ANS"};

class ReportsCrash : public ReportsTest {
 protected:
  void SetUp() override {
    PutForms("rhdr", "%TITLE@@@@@@@@@@ %ATS####\r\n");
    PutForms("rent", "%PO## %AN@@@@@@@@@@@@@@@@@@@@ %ATS#### %ANDL###\r\n");
    PutForms("rftr", "%ANF#### files\r\n");
    PutForms("thdr", "%TITLE@@@@@@@@@@\r\n");
    PutForms("tent", "%POS# %FN@@@@@@@@@@@ %FS######## |%FDESC@@@@@@@@@@@@@@@@@@@@|\r\n");
    PutForms("tftr", "--\r\n");
    Put("volume.cfg", "rhdr\r\nrent\r\nrftr\r\nVOLUME\r\nLargest areas\r\n");
    Put("topdl.cfg", "thdr\r\ntent\r\ntftr\r\nTOPTEN\r\n3\r\nTop ten\r\n");
    Install("synthetic areas=6 files=40 seed=5\n",
            "BEGIN\r\nEND\r\n"
            "BEGIN\r\nNTOPAREA 10\r\nVOLUME volume.cfg\r\nNTOPDL 10\r\nTOPDL topdl.cfg\r\nEND\r\n");
    for (const char* f : kReports) old_[f] = std::string("old ") + f;
    Restore();
    ASSERT_EQ(Lists().exit_code, 0);
    for (const char* f : kReports) {
      new_[f] = Get(f);
      ASSERT_NE(new_[f], old_[f]) << f;
    }
  }
  void Restore() {
    for (const char* f : kReports) Put(f, old_[f]);
  }

  std::map<std::string, std::string> old_, new_;
};

TEST_F(ReportsCrash, KilledAroundTheReports) {
  const std::string counts = dir_ / "calls.txt";
  Restore();
  ASSERT_EQ(Faulty({"volken.cfg", "/N"}, "report:" + counts).exit_code, 0);
  const std::string calls = ReadFile(counts);
  const size_t at = calls.find("mutations ");
  ASSERT_NE(at, std::string::npos) << calls;
  const int mutations = std::atoi(calls.c_str() + at + 10);
  ASSERT_GE(mutations, 10) << calls;
  // The reports come at the end of the run: each of its last calls.
  const int first = std::max(1, mutations - 80);
  int new_reports = 0;
  int old_reports = 0;
  for (int k = first; k <= mutations; ++k) {
    const std::string what = "kill at mutating call " + std::to_string(k);
    Restore();
    RunResult r = Faulty({"volken.cfg", "/N"}, "kill:" + std::to_string(k));
    ASSERT_EQ(r.signal, SIGKILL) << what << "\n" << r.out << r.err;
    for (const char* f : kReports) {
      const std::string now = Get(f);
      EXPECT_TRUE(now == old_[f] || now == new_[f]) << what << ": " << f;
      new_reports += now == new_[f];
      old_reports += now == old_[f];
    }
    RunResult next = Lists();
    EXPECT_EQ(next.exit_code, 0) << what << "\n" << next.out;
    for (const char* f : kReports) EXPECT_EQ(Get(f), new_[f]) << what << ": " << f;
    EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << what;
  }
  // The kills fell before, between and after the reports were put in place.
  EXPECT_GT(new_reports, 0);
  EXPECT_GT(old_reports, 0);
}

}  // namespace
}  // namespace volken::test
