// The file base's per-run state: the open file set of the area being
// processed and the record the file pass is on. The passes of FILES.BBS, the
// file lists and the header update read it (they are called from the file
// pass and from FinishAreaFiles while it is current); only the file base
// writes it.
#ifndef VOLKEN_FILEBASE_FILEBASE_STATE_H_
#define VOLKEN_FILEBASE_FILEBASE_STATE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"
#include "ra/records.h"
#include "run/context.h"
#include "stats/area_stats.h"

namespace volken {

// The three files of an area, in the order the index is handled first when
// the backups are made.
enum BaseFile { kIndexFile = 0, kHeaderFile = 1, kTextFile = 2, kBaseFiles = 3 };

// Names of area n's files below the VOLKENPATH directory P (DOS names, used
// as they are; the platform translates them):
//   P\hdr\fdbN.hdr  P\idx\fdbN.idx  P\txt\fdbN.txt, each with its backup
//   fdbN.bak beside it, and the intent marker P\hdr\fdbN.upd.
struct AreaFileNames {
  std::array<std::string, kBaseFiles> file;
  std::array<std::string, kBaseFiles> backup;
  std::string marker;
};
AreaFileNames AreaFileNamesFor(const std::string& base_path, uint16_t n);

// The open streams of the area (AreaFiles). Without /U the old streams are
// the files themselves ("rb+") and the new ones are null; under /U the old
// streams are the backups (header and index "rb+", text "rb") and the new
// ones the re-created files (header and index "wb+", text "wb").
struct AreaFiles {
  std::unique_ptr<Stream> old_hdr, new_hdr;
  std::unique_ptr<Stream> old_idx, new_idx;
  std::unique_ptr<Stream> old_txt, new_txt;
  // Closes every stream, errors ignored (a failed update is being undone).
  void CloseAll();
};

struct FileBaseState {
  // --- the area's file set ---
  uint16_t area = 0;  // the area whose files are open (0: none yet)
  AreaFileNames names;
  AreaFiles files;
  // Under /U: the intent marker stands on disk; the area's update is under
  // way and a failure or an abort puts the backups back.
  bool marker = false;
  // Under /U, per BaseFile: the file was renamed to its backup by this run;
  // a new file was created in its place.
  std::array<bool, kBaseFiles> moved{};
  std::array<bool, kBaseFiles> created{};
  // RestoreAreaFiles ran (or is running) for this area: it is never started
  // twice, and one that an abort interrupted leaves the marker for the next run.
  bool restore_started = false;

  // --- the record the file pass is on (read by the hooks) ---
  FileHdrRecord hdr;           // current header record, as read (offset 170 as
                               // written once WriteFileRecord ran)
  FileIdxRecord idx;           // current index record (read under /U only)
  bool idx_read = false;       // WriteFileRecord found an index record for it
  std::string desc;            // its description up to its zero byte, reformatted
                               // and trimmed when the settings ask for it
  std::string layout;          // the description laid out for FILES.BBS or lists
  bool laid_out = false;       // layout holds the IndentDesc form of desc
  bool marker_passed = false;  // a non-marker record was seen in this area
  int prev_name_length = 0;    // file name length of the record before
  int64_t record_pos = 0;      // offset of the current record in the old
                               // header file (lists read it again later)
  int32_t record_count = 0;    // old header length / 194
  int32_t record_counter = 0;  // records read so far in this area
  int bar_drawn = 0;           // cells of the progress bar drawn
  int64_t text_length = 0;     // length of the old description file
  // Header text records: the lines written as placeholders by
  // OpenAreaFiles (under /U with ADDHEADERRA and RAHEADER); the header
  // update counts its own lines in the same field.
  int header_lines = 0;
  AreaStats stats;  // the whole area's statistics, kept after the pass

  // --- scratch and once-per-run notes ---
  std::string work;  // the reformat step's work buffer
  bool linelen_warned = false;
};

// The run's file base state, created on first use.
FileBaseState& FileBase(RunContext& ctx);

}  // namespace volken

#endif  // VOLKEN_FILEBASE_FILEBASE_STATE_H_
