// An output file (FILES.BBS, a file list, a report) written whole under a
// temporary name beside its final name and put in place only when it is
// complete, so that a failure at any point leaves the old file as it was.
//
// The temporary file is "<name>.vtmp" in the same directory (a leftover of
// a killed run under that name is replaced). Commit flushes and syncs it,
// gives it the old file's mode, owner and group, renames it over the old
// file (waiting, like every guarded rename, while another process has the
// old file open) and flushes the directory. Until then the old file is
// untouched; an output that is dropped, or not committed, leaves no
// temporary file behind.
#ifndef VOLKEN_CORE_OUTPUT_FILE_H_
#define VOLKEN_CORE_OUTPUT_FILE_H_

#include <memory>
#include <string>

#include "core/context.h"
#include "platform/stream.h"

namespace volken {

class OutputFile {
 public:
  // Creates the temporary file for `name` ("wb+", deny-write) through the
  // guarded open. Null when it cannot be created; *err (when given) is the
  // reason.
  static std::unique_ptr<OutputFile> Create(RunContext& ctx, const std::string& name,
                                            int* err = nullptr);
  ~OutputFile();  // not committed: the temporary file goes, the old file stays
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Stream& stream() { return *stream_; }
  const std::string& name() const { return name_; }

  // Puts the file in place; 0, or the error (the old file then stays as it
  // was and the temporary file is gone).
  int Commit();
  // Drops the output: the temporary file goes and the old file stays.
  void Discard();

 private:
  OutputFile(RunContext& ctx, std::string name, std::string temp, std::unique_ptr<Stream> s);

  RunContext& ctx_;
  std::string name_;
  std::string temp_;
  std::unique_ptr<Stream> stream_;
  bool done_ = false;
};

// The temporary name of an output file.
std::string OutputTempName(const std::string& name);

}  // namespace volken

#endif  // VOLKEN_CORE_OUTPUT_FILE_H_
