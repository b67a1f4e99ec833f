// Installations with statistics reports, runs of build/volken /N on them,
// and the reports they leave read back.
#ifndef VOLKEN_TESTS_REPORTS_REPORTS_FIXTURE_H_
#define VOLKEN_TESTS_REPORTS_REPORTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installation_fixture.h"
#include "test_support.h"

namespace volken::test {

class ReportsTest : public InstallationTest {
 protected:
  void Put(const std::string& name, const std::string& bytes) { WriteFile(dir_ / name, bytes); }
  std::string Get(const std::string& name) const { return ReadFile(dir_ / name); }
  bool Exists(const std::string& name) const { return FileExists(dir_ / name); }
  // The plain and the ANSI form of a template, the ANSI one with `ansi`
  // before every line.
  void PutForms(const std::string& base, const std::string& text,
                const std::string& ansi = "\x1b[1;36m") {
    Put(base + ".ASC", text);
    Put(base + ".ANS", Ansi(text, ansi));
  }
  static std::string Ansi(const std::string& text, const std::string& ansi = "\x1b[1;36m") {
    std::string out;
    size_t p = 0;
    while (p < text.size()) {
      size_t e = text.find('\n', p);
      e = e == std::string::npos ? text.size() : e + 1;
      out += ansi + text.substr(p, e - p);
      p = e;
    }
    return out;
  }
  RunResult Lists(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"volken.cfg", "/N"};
    args.insert(args.end(), more.begin(), more.end());
    return Volken(args);
  }
  // Files left under a temporary name anywhere in the installation.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (e.path().extension() == ".vtmp") out.push_back(e.path().filename().string());
    return out;
  }
  // The log holds `line` as a whole line (stamps left out).
  bool Logged(const std::string& line) const {
    for (const std::string& l : LogTexts())
      if (l == line) return true;
    return false;
  }
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_REPORTS_REPORTS_FIXTURE_H_
