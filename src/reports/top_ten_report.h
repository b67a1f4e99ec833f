// The top-ten report: the most downloaded files of a file list (its top-ten
// table, NTOPDL entries, filled while the lists take the files), written as
// .ASC and .ANS from the templates of its stat configuration (TOPDL, six
// lines, report_files.h).
//
//   header  the template with AA and AN empty, POS 0 and TITLE the title
//   entries one per table entry, in the table's order (highest count first,
//           the earlier file first among equals): the entry codes of the
//           file (FN, FS, DC, UD, ...), then AA (area number), AN (area
//           name), POS (1, 2, ...), TITLE (empty) and the FDESC column
//   footer  copied as it is
//
// The FDESC column. The description line of an entry template is the line
// that holds "%FDESC" (as written, upper case): it is repeated once per
// description line, every copy with the same values in its other fields and
// the next piece of the description in the FDESC field, at most as many
// times as line 5 of the stat configuration says (0: the line is left out).
// The description is wrapped to the field's width when the settings allow
// reformatting (DOWRAP, WRAP, and STRIPHIGH or no strip-table character);
// otherwise it is cut into pieces of the width, and each of its line breaks
// starts a new copy. A piece that fills the field exactly, followed by a line
// break, is followed by one copy with an empty field; an empty description
// gives one copy with a blank field. When the description line is the
// template's last line and has no line feed, the copies are separated by
// CR LF. A right-aligned FDESC field (a width below 1) gives one copy with
// the field blank. In a header "%FDESC" is left as it stands.
//
// The file of an entry is read where the table says: its area's header file
// at the recorded position (the header file as it stands after the run, the
// new one under /U) and its description from the description file. A file
// base that cannot be opened then ends the run ("Error in opening RA area :
// %d").
#ifndef VOLKEN_REPORTS_TOP_TEN_REPORT_H_
#define VOLKEN_REPORTS_TOP_TEN_REPORT_H_

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/run_files.h"
#include "lists/file_lists.h"
#include "lists/top_ten.h"
#include "platform/stream.h"
#include "ra/records.h"
#include "reports/report_files.h"

namespace volken {

// What an entry of the report shows of its file.
struct TopTenFile {
  uint16_t area_number = 0;
  AreaRecord area;
  FileHdrRecord header;
  std::string description;  // up to its zero byte, as stored
};

// Reads the file of `entry`: its area record from `area_cfg`, its header
// record and its description from the area's file base (VOLKENPATH), both
// files opened for reading only and closed again. A header record the file
// does not hold reads as zeros; a description offset of -1, or one outside
// the description file, gives an empty description.
TopTenFile LoadTopTenFile(RunContext& ctx, Stream& area_cfg, const TopTenEntry& entry);

// ExpandTopTenLine: expands `text` for the entry `file` (null for the
// header) at `position`, with at most `max_lines` description lines and
// `title` for TITLE, as described above. The text may grow or shrink by the
// FDESC column; nothing is cut.
void ExpandTopTenLine(const RunContext& ctx, std::string& text, const TopTenFile* file,
                      int position, int max_lines, std::string_view title);

// Writes `report` (its stat configuration's six lines, report_files.h) for
// `table` (not empty), leaving out a form that `files` refused: both report
// files are created first; a stat configuration that could not be read
// skips the report, a template or report file that cannot be opened ends it
// there (the form unmade and the forms after it; the old reports stay, exit
// code 2).
void WriteTopTenReport(RunContext& ctx, const StatReport& report, const RunFiles& files,
                       const TopTenTable& table, Stream& area_cfg);

// UpdateTopTenReports: shows "Updating TopTen Statistics files", draws the
// report window and writes the report of every list with TOPDL (`reports`)
// and a table that is not empty, showing "Reading Topten Statistics file :
// %d" and a bar over the entries of each form.
void UpdateTopTenReports(RunContext& ctx, const FileLists& lists, const StatReports& reports,
                         const RunFiles& files, Stream& area_cfg);

}  // namespace volken

#endif  // VOLKEN_REPORTS_TOP_TEN_REPORT_H_
