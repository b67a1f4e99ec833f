// The header text records: the lines of the RAHEADER file, with their area
// codes filled in, kept as text records at the start of an area's file base
// so that Remote Access shows them above the area's files.
//
// A header text record is a text record (empty file name) with attribute
// bit 5 and the password "TIVEK<length of the line>"; everything else is
// zero, except the description offset, which also stands in its index
// record. Line i (from 0, after CleanCfgLine) belongs to record i.
#ifndef VOLKEN_FILEBASE_RA_HEADER_H_
#define VOLKEN_FILEBASE_RA_HEADER_H_

#include <cstdint>
#include <string_view>

#include "core/area.h"
#include "core/context.h"
#include "ra/records.h"
#include "stats/area_stats.h"

namespace volken {

class AreaFiles;

// UpdateRaHeader: called by FinishAreaFiles while the area's streams are
// open; does nothing unless RAHEADER is set and the area has header text
// (ADDHEADERRA, in range). Shows "Updating Remote Access Header". The area
// codes are filled in with `stats`.
//   Under /U the placeholders OpenAreaFiles wrote become the final records,
//   one per line; their texts go behind all descriptions of the new
//   description file. No more records are written than placeholders were
//   (a header text that grew during the run must not overwrite the area's
//   first file records); placeholders left over by a header text that shrank
//   get an empty line. A failed write is the update's write error ("Error in
//   updating ... file", backups back, exit code 1).
//   Without /U the records are refreshed in place: a line that fits the old
//   text overwrites it (unless another record's description lies there), a
//   longer one (or one whose record points nowhere: offset -1 or outside the
//   description file) is appended to the description file and both records
//   point there; an append goes behind any other record's offset that points
//   beyond the end of the file, which must go on reading nothing, and behind
//   a zero byte when the file's last text has none. A line without a header text
//   record shows "Not enough room to update RA Header", "Run Quintor with
//   the Remote Access Update command line first", "Switch the DOWRAP keyword
//   OFF to Accelerate process" and ends the run with exit code 1 (the lines
//   before it are updated). Records beyond the last line stay as they are.
//   A header text file that cannot be opened shows "Enable to read RA
//   headerfile %s", puts the backups back under /U and ends the run.
void UpdateRaHeader(RunContext& ctx, const Area& area, AreaFiles& files, const AreaStats& stats);

// Makes `hdr` a header text record for a line of `length` characters: the
// password "TIVEK<length>" with its length byte and a zero byte behind it,
// and attribute bit 5. Other bytes are left as they are.
void MarkHeaderText(FileHdrRecord& hdr, size_t length);

}  // namespace volken

#endif  // VOLKEN_FILEBASE_RA_HEADER_H_
