// Installations with file bases in a temporary directory, runs of
// build/volken and build/volken-faulty on them, and the file base read back
// as records.
#ifndef VOLKEN_TESTS_FILEBASE_FDB_FIXTURE_H_
#define VOLKEN_TESTS_FILEBASE_FDB_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace volken::test {

// An area's three files as records.
using Base = FileBaseFiles;

// A literal with its zero bytes.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

inline int32_t I32At(const std::string& rec, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(rec[off + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

inline std::string WithI32(std::string rec, size_t off, int32_t v) {
  for (int i = 0; i < 4; ++i)
    rec[off + static_cast<size_t>(i)] =
        static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return rec;
}

inline bool IsMarker(const std::string& h) {
  if (h[0] != 0) return false;
  for (size_t i = 0; i < 5; ++i)
    if (std::toupper(static_cast<unsigned char>(h[73 + i])) != "TIVEK"[i]) return false;
  return true;
}

// The description a record points at, as the file pass reads it.
inline std::string DescAt(const std::string& txt, int32_t off) {
  if (off < 0 || static_cast<size_t>(off) >= txt.size()) return "";
  size_t end = txt.find('\0', static_cast<size_t>(off));
  if (end == std::string::npos) end = txt.size();
  return txt.substr(static_cast<size_t>(off), end - static_cast<size_t>(off));
}

// What an update without reformatting makes of `old`: the records in order
// (marker records dropped when `drop_markers`), each description once with
// its zero byte, offsets in both records, -1 for an empty description, and
// no index record for header records beyond the old index.
inline Base PlainUpdate(const Base& old, bool drop_markers) {
  Base out;
  size_t x = 0;
  for (const std::string& h : old.hdr) {
    std::string desc = DescAt(old.txt, I32At(h, 170));
    if (drop_markers && IsMarker(h)) {
      ++x;
      continue;
    }
    int32_t off = -1;
    if (!desc.empty()) {
      off = static_cast<int32_t>(out.txt.size());
      out.txt += desc;
      out.txt += '\0';
    }
    out.hdr.push_back(WithI32(h, 170, off));
    if (x < old.idx.size()) out.idx.push_back(WithI32(old.idx[x], 37, off));
    ++x;
  }
  return out;
}

inline bool operator==(const Base& a, const Base& b) {
  return a.hdr == b.hdr && a.idx == b.idx && a.txt == b.txt;
}

// The names of the files that differ between two snapshots (or exist in
// only one), so that a failure names them instead of printing their bytes.
inline std::vector<std::string> Differing(const std::map<std::string, std::string>& a,
                                          const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end() || it->second != bytes) out.push_back(name);
  }
  for (const auto& [name, bytes] : b)
    if (a.find(name) == a.end()) out.push_back(name);
  return out;
}
#define EXPECT_SAME_FILES(a, b) EXPECT_EQ(Differing((a), (b)), std::vector<std::string>{})

class FileBaseTest : public ::testing::Test {
 protected:
  // Writes the configuration (base lines plus `extra`), the strip table, a
  // blank LOGO and the installation.
  void Install(const std::string& installation, const std::string& extra = "") {
    BuildInstallation(installation, dir_.path());
    WriteStripTableAndLogo(dir_.path());
    WriteConfig(extra);
  }
  void WriteConfig(const std::string& extra) {
    WriteFile(dir_ / "volken.cfg",
              "VOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\nVOLKENPATH fdb\r\n"
              "STRIPTABLE strip.tbl\r\nLOGO logo.bin\r\n" +
                  extra);
  }
  std::string Log() const { return ReadFile(dir_ / "tivek.log"); }
  RunResult Volken(const std::vector<std::string>& args) { return RunVolken(args, dir_.path()); }
  // volken-faulty with VOLKEN_FAULTS=spec.
  RunResult Faulty(const std::vector<std::string>& args, const std::string& spec) {
    std::vector<std::string> argv = {ToolBinary("volken-faulty")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.cwd = dir_.path();
    o.env.push_back("VOLKEN_FAULTS=" + spec);
    return test::Run(argv, o);
  }

  std::string Path(const std::string& kind, int n, const std::string& ext = "") const {
    return dir_ / ("fdb/" + kind + "/fdb" + std::to_string(n) + "." + (ext.empty() ? kind : ext));
  }
  Base Read(int n) const { return ReadFileBase(dir_ / "fdb", n); }
  // Every file below fdb/, by its path there.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    std::filesystem::path root = dir_ / "fdb";
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.is_regular_file())
        out[std::filesystem::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return out;
  }
  // Backups and intent markers below fdb/.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : Snapshot()) {
      std::string ext = std::filesystem::path(name).extension().string();
      if (ext == ".bak" || ext == ".upd") out.push_back(name);
    }
    return out;
  }
  static std::vector<std::string> Lines(const std::string& out) { return OutputLines(out); }
  static bool Has(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
  }

  TempDir dir_;
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_FILEBASE_FDB_FIXTURE_H_
