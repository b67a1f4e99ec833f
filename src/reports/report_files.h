// The files of the statistics reports: the stat configurations, the
// templates they name, the report files, and the area records the entries
// name.
//
// A stat configuration is a text file; its first lines say, in order:
//   1 base name of the header template
//   2 base name of the entry template
//   3 base name of the footer template
//   4 base name of the report file
//   5 area rankings: the title (TITLE in the header)
//     top ten: the most description lines per entry (0 or none: no
//     description line), and line 6 the title
// Lines are read whole, however long, and cleaned (blanks trimmed at both
// ends, cut at ';', CR or LF; a name loses the blanks before its comment
// too); a missing line is empty. Each base name gets
// ".ASC" for the plain form and ".ANS" for the ANSI form; the program adds
// no colours of its own, the .ANS templates carry them. Names are DOS paths
// like every other (DRIVE mapping, case-blind lookup).
//
// The stat configurations are read before the area loop (StatReports), so
// that the report files and templates they name take part in the check of
// the run's files (core/run_files.h): a report file that is a file the run
// reads, or another output, is refused and not written. What a stat
// configuration that cannot be read, or names no report, means is said
// when its report is due.
//
// A report file is written under a temporary name beside its final name
// and put in place when it is finished (core/output_file.h): a write that
// fails, or a run that ends on the way, leaves the old report as it was. A
// report that cannot be made whole (a template that cannot be read, a
// report file that cannot be created) is not put in place either: the old
// one stays, and the run ends with exit code 2.
#ifndef VOLKEN_REPORTS_REPORT_FILES_H_
#define VOLKEN_REPORTS_REPORT_FILES_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/output_file.h"
#include "core/run_files.h"
#include "lists/file_lists.h"
#include "platform/stream.h"
#include "ra/records.h"

namespace volken {

// The two forms of every report, in the order they are written.
inline constexpr std::array<std::string_view, 2> kReportExtensions = {".ASC", ".ANS"};

// The reports a list may ask for, by the keyword that names their stat
// configuration.
enum class ReportKind { kVolume, kTopArea, kTopTen };

// The stat configuration of one report of one list, as read before the
// area loop.
struct StatReport {
  int list = 0;
  ReportKind kind = ReportKind::kVolume;
  std::string cfg_name;
  int open_error = 0;              // not 0: the file could not be opened (why)
  std::vector<std::string> lines;  // its first lines, read as above
  // The report's two forms as the check knows them.
  std::array<RunFiles::Id, kReportExtensions.size()> outputs{-1, -1};
};

// The stat configurations of every report the lists may make: VOLUME and
// TOPAREA of a list with NTOPAREA, TOPDL of a list with NTOPDL.
class StatReports {
 public:
  // Reads them. A stat configuration line among the first that begins with
  // ';' shows "Stat configuration %s line %d begins with ';' : its lines are
  // read by position" (a comment moves every line after it).
  static StatReports Read(RunContext& ctx, const FileLists& lists);
  // The stat configurations and their templates (inputs), the report files
  // of both forms (outputs).
  void AddFiles(RunFiles& files);
  // The report of list `list` of `kind`; null when it is not one of them.
  const StatReport* Find(int list, ReportKind kind) const;

 private:
  std::vector<StatReport> reports_;
};

// The first `count` lines of the stat configuration `name`, read as above.
// False, after "Unable to open Stat configuration : %s ", when it cannot be
// opened.
bool ReadStatConfig(RunContext& ctx, const std::string& name, size_t count,
                    std::vector<std::string>* lines);

// Whether `report` can be made. False, after saying why, and with the run
// to end with exit code 2: a stat configuration that could not be opened
// ("Cannot open %s (%s) : %s", "Unable to open Stat configuration : %s "),
// one without a report file name ("Stat configuration %s names no report
// file").
bool ReportCanBeMade(RunContext& ctx, const StatReport& report);

// The whole template `name` into *text. False, after "Unable to open Stat
// configuration : %s " and "Enable to open file %s : " with its name, when
// it cannot be read (the run then ends with exit code 2). Says once when it
// has LF line ends.
bool ReadReportTemplate(RunContext& ctx, const std::string& name, std::string* text);

// Starts the report `name` (core/output_file.h); null, after the two
// messages of ReadReportTemplate with its name, when it cannot be created
// (exit code 2). A report is put in place with Finish(kReportWriteError):
// after a write that failed the old report stays and "Error in writing
// statistics report : %s" is shown; the run then ends with exit code 2. A
// report dropped without Finish leaves the old one too.
std::unique_ptr<OutputFile> CreateReportFile(RunContext& ctx, const std::string& name);
inline constexpr std::string_view kReportWriteError = "Error in writing statistics report : ";

// The record of area n from the Remote Access area configuration `area_cfg`
// (at (n - 1) * 168); all zeros for area 0 or an area the file does not
// hold.
AreaRecord FetchAreaRecord(RunContext& ctx, Stream& area_cfg, uint16_t n);

}  // namespace volken

#endif  // VOLKEN_REPORTS_REPORT_FILES_H_
