// The area ranking reports: the areas of a file list ranked by their volume
// (VOLUME) or by their downloads (TOPAREA), from the records the list left
// in AREATMP.STC for every area it took (a list with NTOPAREA).
//
// Per list with VOLUME or TOPAREA its records are collected in AREATMP.STC
// order and summed into its totals; the VOLUME report sorts them by total
// size, then the TOPAREA report sorts the same array by number of downloads,
// so the second sort starts from the order the first one left. Each report
// is written as .ASC, then .ANS, from its stat configuration's templates,
// each expanded with the summary codes (AA AN ATS ANF ADL ANDL PO TITLE) and
// written with its own length:
//   header   the totals (area 0: AA 0, AN empty), position 0, the title
//   entries  the first NTOPAREA areas in sorted order, position 1, 2, ...
//            (AN the area's name), no title
//   footer   the totals, position 0, no title
// A list whose records are all left out (it took no area) writes nothing.
#ifndef VOLKEN_REPORTS_AREA_REPORTS_H_
#define VOLKEN_REPORTS_AREA_REPORTS_H_

#include <memory>
#include <span>
#include <string>

#include "core/context.h"
#include "core/run_files.h"
#include "lists/file_lists.h"
#include "platform/stream.h"
#include "reports/report_files.h"
#include "stats/area_stats.h"

namespace volken {

enum class RankKey {
  kTotalSize,  // VOLUME: total size in KB
  kDownloads,  // TOPAREA: number of downloads
};

// Sorts entries[low..high] in place, largest key first (signed 32-bit), with
// a quicksort whose steps fix the order of equal keys: it takes the key of
// the middle entry as its pivot and swaps from both ends. Areas A, B, C of
// one size come out C, B, A; sizes 1, 9, 5, 9 come out D, B, C, A.
void SortAreaEntries(std::span<AreaEntry> entries, int low, int high, RankKey key);

// Writes `report` (its stat configuration's five lines, report_files.h) as
// .ASC and .ANS, leaving out a form that `files` refused: `entries` in
// their order, at most `limit` of them (NTOPAREA; a limit of 0 writes
// nothing at all), with the list's `totals` in the header and the footer.
// AN reads the entry's area record from the Remote Access area
// configuration `area_cfg`. A stat configuration that could not be read
// skips the report; a template or report file that cannot be opened ends
// it there, the form unmade and the .ANS form with the .ASC one (messages
// in report_files.h; the old reports stay, exit code 2).
void WriteStatReport(RunContext& ctx, const StatReport& report, const RunFiles& files,
                     std::span<const AreaEntry> entries, int limit, const AreaEntry& totals,
                     Stream& area_cfg);

// UpdateAreaReports: shows "Updating AREA Statistics files", draws the
// report window and writes the ranking reports of every list (`reports`),
// showing "Reading Statistics TMP file : %d" and a bar over AREATMP.STC per
// list. AREATMP.STC (`area_stats_file`, the stream the driver created) is
// closed and opened again "rb+"; when it cannot be, "Enable to open
// 'AREATMP.STC' statistics file" ends the run. The file stays on disk.
void UpdateAreaReports(RunContext& ctx, const FileLists& lists, const StatReports& reports,
                       const RunFiles& files, Stream& area_cfg,
                       std::unique_ptr<Stream>& area_stats_file);

}  // namespace volken

#endif  // VOLKEN_REPORTS_AREA_REPORTS_H_
