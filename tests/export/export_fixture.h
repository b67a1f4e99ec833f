// An installation with one or more areas in a temporary directory, runs of
// build/volken on it, and its FILES.BBS and file base read back.
#ifndef VOLKEN_TESTS_EXPORT_EXPORT_FIXTURE_H_
#define VOLKEN_TESTS_EXPORT_EXPORT_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace volken::test {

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

inline void PutI32At(std::string& rec, size_t off, int32_t v) {
  for (int i = 0; i < 4; ++i)
    rec[off + static_cast<size_t>(i)] =
        static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}

// The password of a header record, by its length byte.
inline std::string Password(const std::string& hdr) {
  return hdr.substr(73, static_cast<uint8_t>(hdr[72]));
}

// The text at `off` up to its zero byte.
inline std::string TextAt(const std::string& txt, int32_t off) {
  if (off < 0 || static_cast<size_t>(off) >= txt.size()) return "";
  size_t end = txt.find('\0', static_cast<size_t>(off));
  return txt.substr(static_cast<size_t>(off), end - static_cast<size_t>(off));
}

// A header text record as an update writes it: zeros, attribute 32, the
// password "TIVEK<length>" and the offset.
inline std::string HeaderTextRecord(size_t length, int32_t offset) {
  std::string r(194, '\0');
  std::string pw = "TIVEK" + std::to_string(length);
  r[71] = 32;
  r[72] = static_cast<char>(pw.size());
  r.replace(73, pw.size(), pw);
  PutI32At(r, 170, offset);
  return r;
}
inline std::string HeaderTextIndex(int32_t offset) {
  std::string r(41, '\0');
  PutI32At(r, 37, offset);
  return r;
}

// The three files of an area as records.
using Base = FileBaseFiles;

class ExportTest : public ::testing::Test {
 protected:
  // Writes the configuration (base lines plus `extra`), the strip table, a
  // blank LOGO, the installation and the directory "files" (the first
  // area's path in most tests).
  void Install(const std::string& installation, const std::string& extra = "") {
    BuildInstallation(installation, dir_.path());
    WriteStripTableAndLogo(dir_.path());
    std::filesystem::create_directories(dir_ / "files");
    WriteConfig(extra);
  }
  void WriteConfig(const std::string& extra) {
    WriteFile(dir_ / "volken.cfg",
              "VOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\nVOLKENPATH fdb\r\n"
              "STRIPTABLE strip.tbl\r\nLOGO logo.bin\r\n" +
                  extra);
  }
  RunResult Volken(const std::vector<std::string>& args) { return RunVolken(args, dir_.path()); }

  std::string Path(const std::string& kind, int n) const {
    return dir_ / ("fdb/" + kind + "/fdb" + std::to_string(n) + "." + kind);
  }
  Base Read(int n) const { return ReadFileBase(dir_ / "fdb", n); }

  static std::vector<std::string> Lines(const std::string& out) { return OutputLines(out); }

  // One group and area 1 "Utilities" in "files", with the file base lines
  // `records` for it.
  static std::string OneArea(const std::string& records) {
    return "group name=\"Utilities\"\n"
           "area name=\"Utilities\" path=\"files\" group=1\n"
           "fdb 1\n" +
           records;
  }

  TempDir dir_;
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_EXPORT_EXPORT_FIXTURE_H_
