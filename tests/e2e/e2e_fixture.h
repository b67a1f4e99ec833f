// A small Remote Access installation in a temporary directory, and runs of
// build/volken on it.
#ifndef VOLKEN_TESTS_E2E_E2E_FIXTURE_H_
#define VOLKEN_TESTS_E2E_E2E_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "installation_fixture.h"
#include "test_support.h"

namespace volken::test {

class E2E : public InstallationTest {
 protected:
  void Install(const std::string& installation = kDefaultInstallation,
               const std::string& extra = "") {
    InstallationTest::Install(installation, extra);
  }

  static constexpr const char* kDefaultInstallation =
      "group name=\"Utilities\"\n"
      "area name=\"Utilities\" path=\"C:\\FILES\\UTIL\" group=1\n";
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_E2E_E2E_FIXTURE_H_
