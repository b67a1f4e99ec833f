// Installations with DATABASE lists, runs of build/volken /N on them at a
// chosen date (libfaketime), and the databases read back with volken-db.
#ifndef VOLKEN_TESTS_DB_GEN_GEN_FIXTURE_H_
#define VOLKEN_TESTS_DB_GEN_GEN_FIXTURE_H_

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lists_fixture.h"

namespace volken::test {

class DbGenTest : public ListsTest {
 protected:
  // volken-db with `args`, the database directory `dir` of the installation
  // first.
  RunResult Db(const std::string& dir, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {ToolBinary("volken-db"), dir_ / dir};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv, RunOptions());
  }
  // "ok: ..." from volken-db check, or what it found broken.
  std::string Check(const std::string& dir) const {
    RunResult r = Db(dir, {"check"});
    return r.exit_code == 0 ? "ok" : r.out + r.err;
  }
  // The records in index 0 order as "area seq name | first description
  // line" (volken-db list, the columns a list's records are told by).
  std::vector<std::string> Files(const std::string& dir) const {
    RunResult r = Db(dir, {"list", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> out;
    for (const std::string& line : Lines(r.out)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      std::string field;
      while (std::getline(ss, field, '\t')) f.push_back(field);
      f.resize(7);
      out.push_back(f[0] + " " + f[1] + " " + f[2] + " | " + f[6]);
    }
    return out;
  }
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_DB_GEN_GEN_FIXTURE_H_
