// The per-area file pass: every header record of the area in order, with
// its description, reformatted when the settings ask for it, counted into
// the area's statistics, handed to FILES.BBS and the file lists, and under
// /U written into the new file base.
#ifndef VOLKEN_FILEBASE_FILE_PASS_H_
#define VOLKEN_FILEBASE_FILE_PASS_H_

#include <cstdint>

#include "filebase/filebase_state.h"
#include "run/context.h"
#include "text/desc_settings.h"

namespace volken {

// ProcessAreaFiles: see run/passes.h. It ends at the first read that does
// not deliver a whole header record; under /U a read error (not the end of
// the file) ends the run with "Error in reading RA area : %d" and the backups
// back, so that an unreadable base is never cut short.

// Under /U: writes the current record, its index record (the next one of the
// old index file, when there is one) and its description into the new file
// base. The description goes to the end of the new description file with its
// zero byte, and its offset into both records; an empty one gets -1 and
// writes nothing. A failed write shows "Error in updating description file",
// "... header file" or "... index file", puts the backups back and ends the
// run with exit code 1.
void WriteFileRecord(RunContext& ctx, uint16_t n);

// Reads the current record's description from the old description file into
// st.desc: the bytes from its offset up to its zero byte (or the end of the
// file), however long. An offset of -1, below it, or at or beyond the end of
// the file gives an empty description.
void ReadDescription(RunContext& ctx, FileBaseState& st, uint16_t n);

// The description settings of the run.
DescSettings DescSettingsOf(const RunContext& ctx);

}  // namespace volken

#endif  // VOLKEN_FILEBASE_FILE_PASS_H_
