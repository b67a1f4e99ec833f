// The command line: "volken <cfg filename> /F ## /L ## /E /U /R /N /D /?".
#ifndef VOLKEN_RUN_COMMAND_LINE_H_
#define VOLKEN_RUN_COMMAND_LINE_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/settings.h"

namespace volken {

// The configuration file name: the first argument unless there is none or it
// begins with '/', then "tivekcfg.cfg".
std::string ConfigFileName(int argc, const char* const* argv);

// Reads the switches into `settings` (they only ever switch on). Returns false
// when /? asks for the usage text, which the caller prints before ending the
// run with exit code 1. /F or /L as the last argument sets its area to 0.
bool ParseCommandLine(int argc, const char* const* argv, RunSettings& settings);

void PrintUsage(FILE* out);

}  // namespace volken

#endif  // VOLKEN_RUN_COMMAND_LINE_H_
