// Installations with one or more areas, runs of build/volken on them, and
// their FILES.BBS and file base read back.
#ifndef VOLKEN_TESTS_EXPORT_EXPORT_FIXTURE_H_
#define VOLKEN_TESTS_EXPORT_EXPORT_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installation_fixture.h"
#include "record_bytes.h"
#include "test_support.h"

namespace volken::test {

// The three files of an area as records.
using Base = FileBaseFiles;

class ExportTest : public InstallationTest {
 protected:
  // As InstallationTest::Install, with the directory "files" (the first
  // area's path in most tests).
  void Install(const std::string& installation, const std::string& extra = "") {
    InstallationTest::Install(installation, extra);
    std::filesystem::create_directories(dir_ / "files");
  }

  // One group and area 1 "Utilities" in "files", with the file base lines
  // `records` for it.
  static std::string OneArea(const std::string& records) {
    return "group name=\"Utilities\"\n"
           "area name=\"Utilities\" path=\"files\" group=1\n"
           "fdb 1\n" +
           records;
  }
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_EXPORT_EXPORT_FIXTURE_H_
