// The three files of an area's file base: their names, the old base a pass
// reads (the read side) and the new base an update writes (the write side).
//
// Names of area n's files below the VOLKENPATH directory P (DOS names, used
// as they are; the platform translates them):
//   P\hdr\fdbN.hdr  P\idx\fdbN.idx  P\txt\fdbN.txt, each with its backup
//   fdbN.bak beside it, and the intent file P\hdr\fdbN.upd.
#ifndef VOLKEN_FILEBASE_BASE_FILES_H_
#define VOLKEN_FILEBASE_BASE_FILES_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "platform/stream.h"
#include "ra/records.h"

namespace volken {

// The three files, in the order the index is handled first when the
// backups are made.
enum BaseFile { kIndexFile = 0, kHeaderFile = 1, kDescriptionFile = 2, kBaseFiles = 3 };

// The write error message of each new file.
extern const char* const kUpdateErrorText[kBaseFiles];

// The order backups are put back in, and the files' directories listed for
// an update's round of syncs: description first.
inline constexpr BaseFile kRestoreOrder[] = {kDescriptionFile, kHeaderFile, kIndexFile};

struct AreaFileNames {
  std::array<std::string, kBaseFiles> file;
  std::array<std::string, kBaseFiles> backup;
  std::string intent;  // the intent file
};
AreaFileNames AreaFileNamesFor(const std::string& base_path, uint16_t n);
// Flushes the directories of the three files.
void SyncDirs(RunContext& ctx, const AreaFileNames& names);
// Ends the run with "Error in opening RA area : %d".
[[noreturn]] void OpenFailed(RunContext& ctx, uint16_t n);

// A write of the new base: nothing when it went through, else the file
// whose write failed.
using BaseWrite = std::optional<BaseFile>;

// The read side: the area's files as the run found them (under /U their
// backups). The file pass reads them front to back; without /U the header
// text records are refreshed in place through them.
class OldBase {
 public:
  // Opens file k (OpenOrExplain, sharing deny-none, large buffers); false,
  // with the reason shown, when it cannot be opened.
  bool Open(RunContext& ctx, BaseFile k, const std::string& name, const char* mode);
  // Takes file k as the caller opened it (a tool that reads a base its own
  // way; the pass without /U reads the header and description files only).
  void Adopt(BaseFile k, std::unique_ptr<Stream> file) { files_[k] = std::move(file); }
  // REQUIRES: all three open.
  Stream& header() { return *files_[kHeaderFile]; }
  Stream& index() { return *files_[kIndexFile]; }
  Stream& description() { return *files_[kDescriptionFile]; }
  // Closes what is open, errors ignored (the old files are only read, or
  // refreshed through writes that were flushed one by one).
  void Close();

 private:
  std::array<std::unique_ptr<Stream>, kBaseFiles> files_;
};

// The write side: the three files an update creates in place of the old
// ones, written front to back. At the start a room of header text records
// may be reserved, filled in once the area is done (its texts behind every
// description). Writes report the file that failed (BaseWrite); what that
// means for the update is its owner's to decide.
class NewBase {
 public:
  // Creates file k under exactly `name` ("wb+x", the text "wbx"; a
  // case-variant twin of the file is another file and stays), locked whole
  // while it is built (a node that opens it waits for the finished file),
  // written out to the disk as it grows, with the mode, owner and group of
  // `like` when given (BBS nodes running as another user must still use it).
  // False, with the reason shown, when it cannot be created.
  bool Create(RunContext& ctx, BaseFile k, const std::string& name, const std::string* like);

  // Appends one record pair to the room at the start (REQUIRES: nothing
  // appended yet).
  BaseWrite Reserve(RunContext& ctx, const FileHdrRecord& hdr, const FileIdxRecord& idx);
  int room() const { return room_; }
  // Goes back to the start of the room; then each Fill writes the next
  // record pair of it (at most room() of them), its text (with its zero
  // byte) at the end of the description file and its offset in both
  // records. Nothing else is written after.
  BaseWrite Rewind();
  BaseWrite Fill(RunContext& ctx, FileHdrRecord& hdr, FileIdxRecord& idx, const std::string& text);

  // Appends a record: its description, when not empty, with its zero byte
  // at the end of the description file and its offset in both records (-1
  // when empty), then the header record and, when `idx` is given, the
  // index record. REQUIRES: a zero byte follows `desc` in memory (as one
  // follows the text of a std::string).
  BaseWrite Append(RunContext& ctx, FileHdrRecord& hdr, FileIdxRecord* idx, std::string_view desc);
  // The offset the next appended header record gets.
  int64_t header_position() const { return files_[kHeaderFile]->Tell(); }

  // Every write handed to the files (a lock waited for), in the order
  // description, header, index.
  BaseWrite Flush(RunContext& ctx);
  // The background syncs of the files' pieces ended (their errors).
  BaseWrite FinishPieceSyncs();
  // The files' handles, in the order description, header, index.
  std::vector<FileId> ids() const;
  // Closes them in that order; the first that fails.
  BaseWrite Close();
  // Closes what is open, errors ignored (the update is being undone).
  void Abandon();

 private:
  // `text` with the zero byte behind it at the end of the description file;
  // its offset into *offset.
  BaseWrite PutText(RunContext& ctx, std::string_view text, int32_t* offset);
  // The header record and, when given, the index record, with `offset`.
  BaseWrite PutRecords(RunContext& ctx, FileHdrRecord& hdr, FileIdxRecord* idx, int32_t offset);

  std::array<std::unique_ptr<Stream>, kBaseFiles> files_;
  int room_ = 0;
};

}  // namespace volken

#endif  // VOLKEN_FILEBASE_BASE_FILES_H_
