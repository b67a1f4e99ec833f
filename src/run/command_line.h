// The command line: "volken <cfg filename> /F ## /L ## /E /U /R /N /D /?".
//
// The first argument is the configuration file unless it is a switch: an
// argument that begins with '/' or '-' is a switch, except (on Linux) when it
// names an existing file or begins with '/' and holds a further '/' (an
// absolute path such as /etc/volken/volken.cfg). Only the letter after a
// switch's '/' or '-' counts, in either case: -E is /E, -F 3 is /F 3. /F and
// /L take the digits written directly after them (/F3), or else the next
// argument (/F 3), whatever it is. --help, -h and --version anywhere ask for
// the usage text or the version and nothing else; -q and --quiet anywhere
// make the run quiet, and are no argument of the rules above (so
// "volken -q my.cfg /E" reads my.cfg).
#ifndef VOLKEN_RUN_COMMAND_LINE_H_
#define VOLKEN_RUN_COMMAND_LINE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/settings.h"

namespace volken {

struct CommandLine {
  enum class Action {
    kRun,
    kUsage,    // /?: the usage text, exit code 1
    kHelp,     // --help or -h: the usage text, exit code 0
    kVersion,  // --version: the version, exit code 0
  };
  Action action = Action::kRun;
  std::string cfg_name = "tivekcfg.cfg";
  // -q, --quiet: standard output gets only what standard error gets.
  bool quiet = false;
  // What the run says about its command line once the log is open:
  // "Argument %s ignored", "Switch %s ignored", "/F reads its number from %s"
  // (the switch as written: "-F reads ...").
  std::vector<std::string> notes;
};

// Reads the arguments; the switches go into `settings` (they only ever
// switch on; a repeated /F or /L keeps the last number). /F or /L as the
// last argument sets its area to 0.
CommandLine ParseCommandLine(int argc, const char* const* argv, RunSettings& settings);

// The usage text of /?, line for line as it always was.
void PrintUsage(FILE* out);
// The usage text of --help: the switches (/D in the syntax line too), the
// dash forms and -q, the log, the exit codes and the manual page.
void PrintHelp(FILE* out);
// "volken <version>" and the build's version, one per line.
void PrintVersion(FILE* out);

}  // namespace volken

#endif  // VOLKEN_RUN_COMMAND_LINE_H_
