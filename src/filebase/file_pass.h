// The per-area file pass: every header record of the area in order, with
// its description, reformatted when the settings ask for it, counted into
// the area's statistics, handed to the consumers the driver chose for the
// area (FILES.BBS, the file lists) and under /U written into the new file
// base.
#ifndef VOLKEN_FILEBASE_FILE_PASS_H_
#define VOLKEN_FILEBASE_FILE_PASS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/area.h"
#include "core/context.h"
#include "filebase/area_consumer.h"
#include "filebase/area_files.h"
#include "stats/area_stats.h"
#include "text/desc_settings.h"
#include "text/desc_wrap.h"

namespace volken {

// The pass over one area after another; it keeps its buffers and its
// once-per-run notes from area to area.
//
// The records are read a batch ahead of the one the pass hands on and
// writes, and while it does the description steps of the next batch run on
// a helper thread: the pass goes on in record order, and what it shows,
// hands on and writes is what one record after another gives. A read that
// fails ends the pass where it stands in that order.
class FilePass {
 public:
  FilePass();
  ~FilePass();
  FilePass(const FilePass&) = delete;
  FilePass& operator=(const FilePass&) = delete;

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
  // A record read ahead: its header record (offset 170 as written once
  // WriteFileRecord ran) and its position in the old header file.
  struct Record {
    FileHdrRecord hdr;
    int64_t position = 0;
  };
  // What the description steps need of a record and what they give: where
  // its description lies in the batch's text, and where the reformatted one
  // lies in the batch's output (kept apart from the records, so that the
  // helper touches only these and the two texts).
  struct Steps {
    uint32_t text_at = 0, text_length = 0;
    bool file_record = false;
    ReformatResult result = ReformatResult::kUnchanged;
    uint8_t out_part = 0;  // the part of the output it lies in
    uint32_t out_at = 0, out_length = 0;
  };
  // The description steps of a batch are shared among this many helper
  // threads, each with its part of the output.
  static constexpr size_t kReformatHelpers = 3;
  // Records in file order, their descriptions one after another in `text`,
  // each with its zero byte behind it, as the reformatted ones in `out`'s
  // parts. A
  // read that failed under /U stops the batch: the pass ends with the error
  // once the records before it are done.
  struct Batch {
    std::vector<Record> records;
    std::vector<Steps> steps;
    size_t size = 0;  // records in use (the vectors keep their room)
    std::string text;
    std::array<std::string, kReformatHelpers> out;
    bool read_failed = false;
    // The record's description as the pass hands it on and writes it,
    // followed by its zero byte.
    std::string_view desc(size_t k) const;
  };
  class Reformatter;

  // Reads records into `b` up to its limits (with `first_read` the header
  // record of its first one is read already); false once the area's
  // records are all read (or a read failed).
  bool Fill(RunContext& ctx, AreaFiles& f, const Area& area, Batch& b, bool first_read);
  bool ReadHeader(RunContext& ctx, AreaFiles& f, const Area& area, Record& r, bool* failed);
  bool ReadDescription(RunContext& ctx, AreaFiles& f, const Area& area, Record& r, Batch& b,
                       Steps& st);
  bool ReadIndex(RunContext& ctx, AreaFiles& f, const Area& area);
  void WriteFileRecord(RunContext& ctx, AreaFiles& f, const Area& area, Record& r,
                       std::string_view desc);

  std::unique_ptr<Reformatter> reformatter_;
  std::array<Batch, 2> batches_;
  FileIdxRecord idx_;        // the current record's index record (read under /U only)
  std::string layout_;       // the consumers' shared layout buffer
  std::string desc_, work_;  // the description steps' buffers (on this thread)
  int64_t text_length_ = 0;  // length of the old description file
  bool linelen_warned_ = false;
};

// The description settings of the run.
DescSettings DescSettingsOf(const RunSettings& settings);

}  // namespace volken

#endif  // VOLKEN_FILEBASE_FILE_PASS_H_
