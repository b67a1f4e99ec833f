// An output file (FILES.BBS, a file list, a last-run stamp, a report, a
// database side file) written whole under a temporary name beside its final
// name and put in place only when it is complete, so that a failure at any
// point leaves the old file as it was.
//
// The temporary file is "<name>.vtmp" in the same directory (a leftover of
// a killed run under that name is replaced). Commit flushes and syncs it,
// gives it the old file's mode, owner and group, renames it over the old
// file (waiting, like every guarded rename, while another process has the
// old file open: "Rename : file locked %s" names the old file) and flushes
// the directory. A name that is a symbolic link to a regular file (or to
// none, yet) is written at the link's target, beside it, and the link
// stays. Until then the old file is
// untouched; an output that is dropped, or not committed, leaves no
// temporary file behind.
//
// The output is checked: Put writes through the guarded write and notes the
// first write that does not go through, after which nothing more is
// written; Finish then drops the output instead of putting it in place,
// tells the user which file it was, and makes the run end with exit code 2.
#ifndef VOLKEN_CORE_OUTPUT_FILE_H_
#define VOLKEN_CORE_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "platform/stream.h"

namespace volken {

class OutputFile {
 public:
  // Creates the temporary file for `name` ("wb+", deny-write) through the
  // guarded open, writing through a buffer of `buffer_size` bytes. Null when
  // it cannot be created; *err (when given) is the reason.
  static std::unique_ptr<OutputFile> Create(RunContext& ctx, const std::string& name,
                                            int* err = nullptr,
                                            size_t buffer_size = Stream::kDefaultBuffer);
  // Create, and when it fails "Cannot open %s (%s) : %s" for the temporary
  // name; the caller then says what could not be made.
  static std::unique_ptr<OutputFile> CreateOrExplain(RunContext& ctx, const std::string& name,
                                                     size_t buffer_size = Stream::kDefaultBuffer);
  // Deletes the old file of an output that has nothing to hold this run (a
  // list without files): a link's target, the link kept. 0 when it is gone
  // or was not there, -1 when it cannot be deleted.
  static int Remove(RunContext& ctx, const std::string& name);
  ~OutputFile();  // not committed: the temporary file goes, the old file stays
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The open temporary file, until Commit, Discard or Finish. Reads, seeks
  // and writes that bypass Put are the caller's to check (MarkFailed).
  Stream& stream() { return *stream_; }
  const std::string& name() const { return name_; }

  // Writes `n` bytes (nothing for none, or once a write has failed); false
  // when the output has failed.
  bool Put(const void* bytes, size_t n);
  bool Put(std::string_view bytes) { return Put(bytes.data(), bytes.size()); }
  // Writes out what the stream buffers (FILECLOSE: the file as a close
  // would leave it), waiting like Put while the region is locked; a failure
  // counts as a failed write.
  void Flush();
  // Something the caller did on the stream went wrong (a seek, a read back,
  // a copy from a file that could not be read whole): the output fails.
  void MarkFailed() { failed_ = true; }
  bool failed() const { return failed_; }

  // Puts the file in place; 0, or the error (the old file then stays as it
  // was and the temporary file is gone). Whatever failed() says.
  int Commit();
  // Drops the output: the temporary file goes and the old file stays.
  void Discard();
  // Puts the file in place unless the output has failed; when it has, or
  // the commit fails, the old file stays, `failure` is shown with the name
  // behind it ("Error in writing FILES.BBS : " + name) and the run ends
  // with exit code 2 (RunContext::output_failed). True when in place and
  // flushed to the disk.
  // Once the output is committed or dropped it only says whether it is in
  // place.
  bool Finish(std::string_view failure);

 private:
  OutputFile(RunContext& ctx, std::string name, std::string target, std::string temp,
             std::unique_ptr<Stream> s);

  RunContext& ctx_;
  std::string name_;    // as the configuration has it, for the messages
  std::string target_;  // the file it replaces: the name, or a link's target
  std::string temp_;
  std::unique_ptr<Stream> stream_;
  enum class State { kOpen, kCommitted, kDropped };
  State state_ = State::kOpen;
  bool failed_ = false;  // a write of this output did not go through
};

// The temporary name of an output file.
std::string OutputTempName(const std::string& name);

}  // namespace volken

#endif  // VOLKEN_CORE_OUTPUT_FILE_H_
