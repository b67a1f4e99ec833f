// A small Remote Access installation in a temporary directory, and runs of
// build/volken on it.
#ifndef VOLKEN_TESTS_E2E_E2E_FIXTURE_H_
#define VOLKEN_TESTS_E2E_E2E_FIXTURE_H_

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace volken::test {

class E2E : public ::testing::Test {
 protected:
  // Writes the configuration (with `extra` lines appended), the strip table,
  // a blank LOGO and the Remote Access files of `installation`.
  void Install(const std::string& installation = kDefaultInstallation,
               const std::string& extra = "") {
    BuildInstallation(installation, dir_.path());
    WriteStripTableAndLogo(dir_.path());
    WriteFile(dir_ / "volken.cfg", BaseConfig() + extra);
  }
  std::string BaseConfig() const {
    return "VOLKENCFGPATH FILES.RA\r\n"
           "GRPPATH FGROUPS.RA\r\n"
           "VOLKENPATH fdb\r\n"
           "STRIPTABLE strip.tbl\r\n"
           "LOGO logo.bin\r\n";
  }
  RunResult Volken(const std::vector<std::string>& args, const RunOptions& o = RunOptions()) {
    return RunVolken(args, dir_.path(), o);
  }
  std::string Log() const { return ReadFile(dir_ / "tivek.log"); }
  // The log's lines without their stamps; checks every stamp's form.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    std::string log = Log();
    static const std::regex kLine(R"(^\d{4}:\d{2}:\d{2} \d{2}:\d{2}:\d{2} )");
    size_t p = 0;
    while (p < log.size()) {
      size_t e = log.find("\r\n", p);
      EXPECT_NE(e, std::string::npos) << "log line without CR LF";
      if (e == std::string::npos) break;
      std::string line = log.substr(p, e - p);
      EXPECT_TRUE(std::regex_search(line, kLine)) << line;
      out.push_back(line.size() >= 20 ? line.substr(20) : line);
      p = e + 2;
    }
    return out;
  }
  static std::vector<std::string> Lines(const std::string& out) { return OutputLines(out); }

  static constexpr const char* kDefaultInstallation =
      "group name=\"Utilities\"\n"
      "area name=\"Utilities\" path=\"C:\\FILES\\UTIL\" group=1\n";

  TempDir dir_;
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_E2E_E2E_FIXTURE_H_
