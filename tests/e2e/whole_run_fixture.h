// An installation for whole cron runs (/U /E /N /D): header text, an
// all-files list with area statistics, a largest-areas report and a
// database, and a path list; with `downloads_shown` also the download
// counts in the list entries and a top-ten report. Shared by the crash and
// the busy-node tests.
#ifndef VOLKEN_TESTS_E2E_WHOLE_RUN_FIXTURE_H_
#define VOLKEN_TESTS_E2E_WHOLE_RUN_FIXTURE_H_

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installation_fixture.h"

namespace volken::test {

class WholeRunTest : public InstallationTest {
 protected:
  // Installs `areas` synthetic areas of `files` files (volken-mkinst's
  // seed) with the configuration and templates, makes the directories the
  // outputs go to, and keeps what it wrote for Reset.
  void InstallWholeRun(int areas, int files, int seed, bool downloads_shown) {
    areas_ = areas;
    Install("synthetic areas=" + std::to_string(areas) + " files=" + std::to_string(files) +
                " seed=" + std::to_string(seed) + "\n",
            WholeRunConfig(downloads_shown));
    WriteFile(dir_ / "header.txt", "Area %AN## : %ANF#### files, %AFS###### KB\r\n");
    WriteFile(dir_ / "area.txt", "== %AL@@@@@@@@@@@@@@@@@@@@ %ANF### files\r\n");
    WriteFile(dir_ / "entry.fmt", downloads_shown ? "%FN@@@@@@@@@@@ %FS######## %DC@@@\r\n"
                                                  : "%FN@@@@@@@@@@@ %FS########\r\n");
    WriteFile(dir_ / "top.txt", "All %TNF##### files\r\n");
    WriteFile(dir_ / "volume.cfg", "vhdr\r\nvent\r\nvftr\r\nVOLUME\r\nLargest areas\r\n");
    if (downloads_shown)
      WriteFile(dir_ / "topdl.cfg", "thdr\r\ntent\r\ntftr\r\nTOPDL\r\n2\r\nMost downloaded\r\n");
    for (const std::string form : {".ASC", ".ANS"}) {
      WriteFile(dir_ / ("vhdr" + form), "%TITLE@@@@@@@@@@@@@@@@\r\n");
      WriteFile(dir_ / ("vent" + form), "%PO## %AN@@@@@@@@@@@@@@@@@@@ %ATS######\r\n");
      WriteFile(dir_ / ("vftr" + form), "%ANF###### files\r\n");
      if (!downloads_shown) continue;
      WriteFile(dir_ / ("thdr" + form), "%TITLE@@@@@@@@@@@@@@@@\r\n");
      WriteFile(dir_ / ("tent" + form), "%POS## %FN@@@@@@@@@@@ %FDESC@@@@@@@@@@@@@@@@@@@@\r\n");
      WriteFile(dir_ / ("tftr" + form), "--\r\n");
    }
    MakeDirectories();
    original_ = Snapshot(".");
  }
  void MakeDirectories() {
    std::filesystem::create_directories(dir_ / "filedb");
    for (int n = 1; n <= areas_; ++n) {
      char d[32];
      std::snprintf(d, sizeof d, "FILES/SYN%04d", n);
      std::filesystem::create_directories(dir_ / d);
    }
  }
  // The installation as InstallWholeRun left it.
  void Reset() {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(e.path());
    for (const auto& [name, bytes] : original_) WriteFile(dir_ / name, bytes);
    MakeDirectories();
  }

  // The main configuration's lines below BaseConfig's.
  static std::string WholeRunConfig(bool downloads_shown) {
    return std::string(
               "DRIVE C .\r\n"
               "DOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\n"
               "ADDHEADERRA 1\r\nRAHEADER header.txt\r\n"
               "BEGIN\r\n"
               "  HEADER area.txt\r\n"
               "  LSTFMT entry.fmt\r\n"
               "  SECURITY 32767\r\n"
               "END FILES\r\n"
               "BEGIN\r\n"
               "  OUTFILE all.lst\r\n"
               "  TOPBANNER top.txt\r\n"
               "  NTOPAREA 10\r\n") +
           (downloads_shown ? "  NTOPDL 5\r\n" : "") + "  VOLUME volume.cfg\r\n" +
           (downloads_shown ? "  TOPDL topdl.cfg\r\n" : "") +
           "  DATABASE filedb\r\n"
           "END FILES\r\n"
           "BEGIN\r\n"
           "  OUTFILE all.pth\r\n"
           "  PATHLIST\r\n"
           "END FILES\r\n";
  }

  const std::vector<std::string> kWholeRun = {"volken.cfg", "/U", "/E", "/N", "/D"};
  int areas_ = 0;
  std::map<std::string, std::string> original_;
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_E2E_WHOLE_RUN_FIXTURE_H_
