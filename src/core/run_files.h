// The files of a run kept apart: no output replaces a file the run reads,
// nor another output.
//
// Before the area loop, and before any output is created, the passes name
// every file the run will read (an input) and every file it will write (an
// output: created, replaced or deleted), each with what it is to the run.
// Check then resolves every name to the file it stands for
// (Platform::QuickIdentify: the DRIVE map, the case-blind lookup, links
// followed; compared by SameFileKey) and refuses, taking the outputs in the order
// they were named:
//   - an output that exists and is not a regular file:
//       "<subject> is a directory", "<subject> is not a regular file";
//   - an output that is a file the run reads:
//       "<subject> is <what the input is>", followed by " (<its name>)"
//       when the input is written otherwise;
//   - an output that an output named before it writes:
//       "<subject> is already written by <that output's writer>".
// The subject is the output's owner and name as its pass gives them
// ("Filelist 002 : all.lst"). A refused output is not written, its file
// stays as it is (its pass asks Refused), and the run ends with exit code 2.
// A name that leads nowhere (a drive without a DRIVE line) is left to the
// pass that uses it, which says why it cannot.
#ifndef VOLKEN_CORE_RUN_FILES_H_
#define VOLKEN_CORE_RUN_FILES_H_

#include <string>
#include <vector>

#include "core/context.h"

namespace volken {

class RunFiles {
 public:
  using Id = int;

  // A file the run reads; `what` names it in a refusal ("the header file of
  // area 3"). An empty name is none.
  void Input(const std::string& name, std::string what);
  // A file the run writes; its refusals read `prefix` + name + why ("Filelist
  // 002 : "), and a later output of the same file is "already written by"
  // `writer` ("filelist 002"). An empty name is none (-1).
  Id Output(const std::string& name, std::string prefix, std::string writer);

  // Resolves the names and refuses what is said above, each refusal shown.
  void Check(RunContext& ctx);
  // Whether output `id` was refused (false for -1, and before Check).
  bool Refused(Id id) const;
  // How many outputs were refused.
  int refusals() const { return refusals_; }

 private:
  struct File {
    std::string name;
    std::string what;    // an input: what it is
    std::string prefix;  // an output: the start of its refusals
    std::string writer;  // an output: who writes it
    bool output = false;
    bool refused = false;
  };
  std::vector<File> files_;
  int refusals_ = 0;
};

}  // namespace volken

#endif  // VOLKEN_CORE_RUN_FILES_H_
