// FILES.BBS: the plain text file list of an area, written under /E.
//
// Layout of the file, all line ends CR LF:
//   the RAHEADER file copied byte for byte (its area codes filled in at the
//   end of the area, in the same columns), then per record of the file pass
//   (from the first record that is not a header text marker on):
//     file record  the name "%-12.12s ", the expanded FBBSFMT template, the
//                  laid-out description, and CR LF when ADDBLANK is on;
//     text record  CR LF, the text, CR LF; after a file record it first
//                  steps back over the line end that closed that entry,
//                  so the text follows the entry's last line directly.
// Areas with attribute bit 3 (CD-ROM) write "<CDFILESBBS>\files.NNN", the
// others "<area path>\files.bbs". An existing file is emptied in place, so it
// keeps its mode, owner and group.
#ifndef VOLKEN_FILEBASE_FILES_BBS_H_
#define VOLKEN_FILEBASE_FILES_BBS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"
#include "ra/records.h"
#include "run/context.h"
#include "template/template_expansion.h"

namespace volken {

// OpenFilesBbs, WriteFilesBbsEntry, FinishFilesBbsArea: see run/passes.h.
//   OpenFilesBbs(n): shows "Opening FILES.BBS : %s", creates the file and
//     copies the header text whole. A file that cannot be created shows
//     "Enable to create FILES.BBS : %s" and the area is not exported (the
//     other two do nothing for it); a header text that cannot be read ends
//     the run ("Enable to Read RA Header file %s").
//   WriteFilesBbsEntry: the entry of FileBase(ctx).hdr with its layout.
//   FinishFilesBbsArea(n): shows "Updating Files.BBS Statistics", expands
//     the area codes of the header copy with the area's statistics and
//     closes the file. A write that failed anywhere in the file shows
//     "Error in writing FILES.BBS : %s" here; the run goes on.

// The area's FILES.BBS while it is being written.
struct FilesBbsState {
  uint16_t area = 0;
  std::string name;
  std::unique_ptr<Stream> stream;  // null: no FILES.BBS for this area
  int64_t header_length = 0;       // bytes of the header copy at the start
  bool write_failed = false;       // a write of this file did not go through
  // Bytes of the line end that closed the last file entry (CR LF: 2; a
  // description ending in a bare LF: 1), which a text record overwrites.
  int entry_break = 0;
};

// The run's FILES.BBS state, created on first use.
FilesBbsState& FilesBbs(RunContext& ctx);

// The FILES.BBS name of area n from the current area record.
std::string FilesBbsName(const RunContext& ctx, uint16_t n);

// The values the template codes read for the current area and group, the
// run's ULDATE and COUNTDIGIT, today's date from the run's start stamp, and
// `file` for the entry codes (may be null).
TemplateContext RunTemplateContext(const RunContext& ctx, const FileHdrRecord* file);

}  // namespace volken

#endif  // VOLKEN_FILEBASE_FILES_BBS_H_
