// Installations with DATABASE lists, runs of build/volken /N on them at a
// chosen date (libfaketime), and the databases read back with volken-db.
#ifndef VOLKEN_TESTS_DB_GEN_GEN_FIXTURE_H_
#define VOLKEN_TESTS_DB_GEN_GEN_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
  // The four files of the database in `dir`, byte for byte.
  std::map<std::string, std::string> DbBytes(const std::string& dir) const {
    std::map<std::string, std::string> out;
    for (const char* f : {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"})
      out[f] = Exists(dir + "/" + f) ? Get(dir + "/" + f) : "(none)";
    return out;
  }
  // What a regeneration leaves when it does not finish: the new files
  // built beside ("~RECORDS.DAT", its sort files) and the swap note.
  std::vector<std::string> BuildLeftovers() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name[0] == '~' || name.rfind("DBREPAIR.", 0) == 0) out.push_back(name);
    }
    return out;
  }
  // build/volken-faulty with VOLKEN_FAULTS=`faults` at `when`.
  RunResult FaultyAt(const std::string& when, const std::string& faults,
                     const std::vector<std::string>& args = {"volken.cfg", "/N"}) const {
    RunOptions o;
    o.cwd = dir_.path();
    o.env = {"VOLKEN_FAULTS=" + faults};
    UseFakeTime(o, when);
    std::vector<std::string> argv = {ToolBinary("volken-faulty")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv, o);
  }
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_DB_GEN_GEN_FIXTURE_H_
