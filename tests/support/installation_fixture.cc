/*
 * Builds an installation in the test's temporary directory, runs the programs there and reads back
 * what they leave. Install must come before a run; WriteConfig alone then replaces the
 * configuration and leaves the other files as they are. All methods work through dir_, and the
 * snapshots hold whole file contents, so comparing two of them shows any file added, removed or
 * altered.
 */
#include "installation_fixture.h"

#include <filesystem>

namespace volken::test {

namespace {

// "YYYY:MM:DD HH:MM:SS " at the start of a log line.
bool IsStamped(const std::string& line) {
  // A 9 stands for any digit, and other characters must match exactly. The array's size counts its
  // closing zero, hence the - 1 and the i + 1 below: the stamp is 20 characters.
  static const char kForm[] = "9999:99:99 99:99:99 ";
  if (line.size() < sizeof kForm - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kForm; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kForm[i] == '9' ? !digit : line[i] != kForm[i]) return false;
  }
  return true;
}

}  // namespace

std::string InstallationTest::BaseConfig() {
  return "VOLKENCFGPATH FILES.RA\r\n"
         "GRPPATH FGROUPS.RA\r\n"
         "VOLKENPATH fdb\r\n"
         "STRIPTABLE strip.tbl\r\n"
         "LOGO logo.bin\r\n";
}

void InstallationTest::Install(const std::string& installation, const std::string& extra) {
  BuildInstallation(installation, dir_.path());
  WriteStripTableAndLogo(dir_.path());
  WriteConfig(extra);
}

void InstallationTest::WriteConfig(const std::string& extra) {
  WriteFile(dir_ / "volken.cfg", BaseConfig() + extra);
}

RunResult InstallationTest::Volken(const std::vector<std::string>& args, const RunOptions& o) {
  return RunVolken(args, dir_.path(), o);
}

RunResult InstallationTest::Faulty(const std::vector<std::string>& args, const std::string& spec) {
  std::vector<std::string> argv = {ToolBinary("volken-faulty")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.cwd = dir_.path();
  o.env.push_back("VOLKEN_FAULTS=" + spec);
  return test::Run(argv, o);
}

std::vector<std::string> InstallationTest::LogTexts() const {
  std::vector<std::string> out;
  const std::string log = Log();
  size_t p = 0;
  while (p < log.size()) {
    size_t e = log.find("\r\n", p);
    EXPECT_NE(e, std::string::npos) << "log line without CR LF";
    // EXPECT_NE doesn't stop the function. Without the break, npos + 2 would wrap to 1 and the
    // loop would never end.
    if (e == std::string::npos) break;
    std::string line = log.substr(p, e - p);
    EXPECT_TRUE(IsStamped(line)) << line;
    // A line too short for a stamp has already failed the check above and is kept whole.
    out.push_back(line.size() >= 20 ? line.substr(20) : line);
    p = e + 2;
  }
  return out;
}

// Path("hdr", 1, "bak") gives fdb/hdr/fdb1.bak below the directory, and without an extension
// fdb/hdr/fdb1.hdr.
std::string InstallationTest::Path(const std::string& kind, int n, const std::string& ext) const {
  return dir_ / ("fdb/" + kind + "/fdb" + std::to_string(n) + "." + (ext.empty() ? kind : ext));
}

std::map<std::string, std::string> InstallationTest::Snapshot(const std::string& sub) const {
  std::map<std::string, std::string> out;
  // If this directory doesn't exist, the iterator below throws, so a wrong name can't pass as an
  // empty snapshot.
  std::filesystem::path root = dir_ / sub;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out[std::filesystem::relative(e.path(), root).string()] = ReadFile(e.path().string());
  return out;
}

std::vector<std::string> InstallationTest::Leftovers() const {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : Snapshot()) {
    std::string ext = std::filesystem::path(name).extension().string();
    if (ext == ".bak" || ext == ".upd") out.push_back(name);
  }
  return out;
}

std::vector<std::string> Differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end() || it->second != bytes) out.push_back(name);
  }
  // The first loop has dealt with names found in both, so this one adds only those missing from a,
  // and no name appears twice.
  for (const auto& [name, bytes] : b)
    if (a.find(name) == a.end()) out.push_back(name);
  return out;
}

}  // namespace volken::test
