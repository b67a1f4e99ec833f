// FILES.BBS: the plain text file list of an area, written under /E.
//
// Layout of the file, all line ends CR LF:
//   the RAHEADER file copied byte for byte (its area codes filled in at the
//   end of the area, in the same columns), then per record of the file pass
//   (from the first record that is not a header text record on):
//     file record  the name "%-12.12s ", the expanded FBBSFMT template, the
//                  laid-out description, and CR LF when ADDBLANK is on;
//     text record  CR LF, the text, CR LF; after a file record it first
//                  steps back over the line end that closed that entry,
//                  so the text follows the entry's last line directly.
// Areas with attribute bit 3 (CD-ROM) write "<CDFILESBBS>\files.NNN", the
// others "<area path>\files.bbs" (a path "\" is the root of the current
// drive, VOLKENCFGPATH's). The file is written beside the old one and
// replaces it when complete, with its mode, owner and group.
#ifndef VOLKEN_FILEBASE_FILES_BBS_H_
#define VOLKEN_FILEBASE_FILES_BBS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/area.h"
#include "core/context.h"
#include "core/output_file.h"
#include "core/run_files.h"
#include "filebase/area_consumer.h"
#include "platform/stream.h"
#include "stats/area_stats.h"

namespace volken {

// The FILES.BBS name of an area.
std::string FilesBbsName(const RunSettings& settings, const Area& area);
// Whether the area has a directory for its FILES.BBS: a path (CDFILESBBS
// for a CD-ROM area), and a current drive when it begins with a backslash.
bool HasFilesBbsDirectory(RunContext& ctx, const Area& area);
// The files of an area for the check of a run's files (core/run_files.h):
// its file base, and its FILES.BBS, an output when `exported`, else a file
// the BBS reads. The FILES.BBS output, or -1.
RunFiles::Id AddAreaRunFiles(RunContext& ctx, const Area& area, bool exported, RunFiles& files);

// The area's FILES.BBS while it is being written: a consumer of the area
// pass.
class FilesBbsExport : public AreaConsumer {
 public:
  // Shows "Opening FILES.BBS : %s", creates the file (under
  // its temporary name, see core/output_file.h) and copies the header text
  // whole. A file that cannot be created shows "Enable to create FILES.BBS :
  // %s" and the area is not exported (the other calls do nothing for it),
  // as is an area without a directory for it ("Area %d has no directory for
  // FILES.BBS"); both make the run end with exit code 2. A header text that
  // cannot be read ends the run ("Enable to Read RA Header file %s").
  FilesBbsExport(RunContext& ctx, const Area& area);
  ~FilesBbsExport() override;  // unfinished: the old FILES.BBS stays

  // The entry of one record with its layout.
  void Take(RunContext& ctx, const PassRecord& record) override;

  // Shows "Updating Files.BBS Statistics", expands the
  // area codes of the header copy with the area's statistics and puts the
  // file in place of the old one. A write that failed anywhere in the file
  // keeps the old file, shows "Error in writing FILES.BBS : %s" here, and
  // the run goes on to end with exit code 2. An area that fails before this
  // leaves the old FILES.BBS as it was.
  void Finish(RunContext& ctx, const AreaStats& stats);

  // A FILES.BBS is being written for the area.
  bool active() const { return out_ != nullptr; }

 private:
  int64_t CopyHeaderText(RunContext& ctx, Stream& in, const std::string& name);

  const Area& area_;
  std::string name_;
  std::unique_ptr<OutputFile> out_;  // null: no FILES.BBS for this area
  int64_t header_length_ = 0;        // bytes of the header copy at the start
  // Bytes of the line end that closed the last file entry (CR LF: 2; a
  // description ending in a bare LF: 1), which a text record overwrites.
  int entry_break_ = 0;
  std::string line_;  // the expanded template line
};

}  // namespace volken

#endif  // VOLKEN_FILEBASE_FILES_BBS_H_
