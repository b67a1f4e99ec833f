// The per-area file pass: every header record of the area in order, with
// its description, reformatted when the settings ask for it, counted into
// the area's statistics, handed to the consumers the driver chose for the
// area (FILES.BBS, the file lists) and under /U written into the new file
// base.
#ifndef VOLKEN_FILEBASE_FILE_PASS_H_
#define VOLKEN_FILEBASE_FILE_PASS_H_

#include <cstdint>
#include <span>

#include "core/area.h"
#include "core/context.h"
#include "filebase/area_consumer.h"
#include "filebase/area_files.h"
#include "stats/area_stats.h"
#include "text/desc_settings.h"

namespace volken {

// The pass over one area after another; it keeps its buffers and its
// once-per-run notes from area to area.
class FilePass {
 public:
  // ProcessAreaFiles: the pass over the open `files` of `area`; returns the
  // area's statistics. Shows "Decoding Area .... : %d %*.*s" and the memory
  // line, the progress bar and the running totals. Records before the first
  // one that is not a header text record go to no consumer; under /U with
  // header text they are dropped (the header update writes them afresh).
  // The pass ends at the first read that does not deliver a whole header
  // record; under /U a read error (not the end of the file) ends the run with
  // "Error in reading RA area : %d" and the backups back, so that an
  // unreadable base is never cut short. A failed write of the new base shows
  // "Error in updating description file", "... header file" or "... index
  // file", puts the backups back and ends the run with exit code 1.
  // LINELEN below 1 with reformatting on shows "LINELEN below 1 :
  // descriptions are not wrapped" once per run.
  AreaStats ProcessAreaFiles(RunContext& ctx, const Area& area, AreaFiles& files,
                             std::span<AreaConsumer* const> consumers);

 private:
  bool ReadHeader(RunContext& ctx, AreaFiles& f, const Area& area);
  bool ReadIndex(RunContext& ctx, AreaFiles& f, const Area& area);
  void ReadDescription(RunContext& ctx, AreaFiles& f, const Area& area);
  void WriteFileRecord(RunContext& ctx, AreaFiles& f, const Area& area);

  FileHdrRecord hdr_;  // the current header record (offset 170 as written
                       // once WriteFileRecord ran)
  FileIdxRecord idx_;  // its index record (read under /U only)
  bool idx_read_ = false;
  std::string desc_;         // its description up to its zero byte
  std::string work_;         // the reformat step's work buffer
  std::string layout_;       // the consumers' shared layout buffer
  int64_t text_length_ = 0;  // length of the old description file
  bool linelen_warned_ = false;
};

// The description settings of the run.
DescSettings DescSettingsOf(const RunSettings& settings);

}  // namespace volken

#endif  // VOLKEN_FILEBASE_FILE_PASS_H_
