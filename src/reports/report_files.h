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
// A report file is written under a temporary name beside its final name and
// put in place when it is finished (core/output_file.h): a write that fails,
// or a run that ends on the way, leaves the old report as it was. A
// template that cannot be read ends that report early, and what it holds by
// then is put in place, as the report's rules say.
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
#include "platform/stream.h"
#include "ra/records.h"

namespace volken {

// The two forms of every report, in the order they are written.
inline constexpr std::array<std::string_view, 2> kReportExtensions = {".ASC", ".ANS"};

// The first `count` lines of the stat configuration `name`, read as above.
// False, after "Unable to open Stat configuration : %s ", when it cannot be
// opened.
bool ReadStatConfig(RunContext& ctx, const std::string& name, size_t count,
                    std::vector<std::string>* lines);

// The whole template `name` into *text. False, after "Unable to open Stat
// configuration : %s " and "Enable to open file %s : " with its name, when
// it cannot be read. Says once when it has LF line ends.
bool ReadReportTemplate(RunContext& ctx, const std::string& name, std::string* text);

// Starts the report `name` (core/output_file.h); null, after the two
// messages of ReadReportTemplate with its name, when it cannot be created.
// A report is put in place with Finish(kReportWriteError): after a write
// that failed the old report stays and "Error in writing statistics report
// : %s" is shown; the run then ends with exit code 2. A report dropped
// without Finish leaves the old one too.
std::unique_ptr<OutputFile> CreateReportFile(RunContext& ctx, const std::string& name);
inline constexpr std::string_view kReportWriteError = "Error in writing statistics report : ";

// The record of area n from the Remote Access area configuration `area_cfg`
// (at (n - 1) * 168); all zeros for area 0 or an area the file does not
// hold.
AreaRecord FetchAreaRecord(RunContext& ctx, Stream& area_cfg, uint16_t n);

}  // namespace volken

#endif  // VOLKEN_REPORTS_REPORT_FILES_H_
