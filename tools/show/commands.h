// The commands of volken-show. Each prints to stdout and returns the exit
// code; trouble that stops a command goes to stderr.
#ifndef VOLKEN_TOOLS_SHOW_COMMANDS_H_
#define VOLKEN_TOOLS_SHOW_COMMANDS_H_

#include <cstdint>
#include <string>

#include "installation.h"

namespace volken::show {

// An aligned table for people (a heading row, a line per record), or JSON
// Lines for scripts (json_lines.h: an object per record and nothing else on
// stdout; the notes a table ends with go to stderr).
enum class Output { kTable, kJson };

// The area configuration, one line per record in use: 0, or 1 when the
// area configuration cannot be read.
int ShowAreas(Installation& inst, Output output = Output::kTable);

// Area n's file base, one line per header record: 0, or 1 when the header
// file cannot be read.
int ShowBase(Installation& inst, uint16_t n, Output output = Output::kTable);

// What a run would stumble on, one line per finding, and a last line with
// their number: 0 when there is none, 1 otherwise. `loaded` is false when
// the configuration itself could not be read (`why` says so).
int ShowCheck(Installation& inst, bool loaded, const std::string& why);

// The area and group files of a list's database in the host directory
// `dir` (records.are and records.grp, names found whatever their case), a
// line per record: 0, or 1 when either cannot be opened or read.
int ShowDbFiles(Platform& platform, const std::string& dir, Output output = Output::kTable);

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_COMMANDS_H_
