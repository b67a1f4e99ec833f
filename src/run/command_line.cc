#include "run/command_line.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "text/blank_trim.h"

#ifndef VOLKEN_VERSION
#error "VOLKEN_VERSION is the project's version (CMakeLists.txt)"
#endif
#ifndef VOLKEN_BUILD_VERSION
#define VOLKEN_BUILD_VERSION "unknown"
#endif

namespace volken {

namespace {

// A switch: '/' or '-' and what follows ("-" alone included). A number
// such as "-1" counts as a switch where a switch is looked for, not where a
// number is read.
bool IsSwitch(const char* a) { return a[0] == '/' || a[0] == '-'; }

// The first argument names the configuration file: anything that is not a
// switch, and on Linux also an absolute path (a further '/' after the first
// character) or an existing file.
bool IsConfigArgument(const char* a) {
  if (!IsSwitch(a)) return true;
  if (a[0] == '/' && std::strchr(a + 1, '/') != nullptr) return true;
  struct stat st;
  return stat(a, &st) == 0 && !S_ISDIR(st.st_mode);
}

// What /F or /L reads its number from looks like a switch of its own
// ("/F /L20"): a '/', or a '-' that starts no number.
bool LooksLikeSwitch(const char* a) {
  return a[0] == '/' || (a[0] == '-' && !(a[1] >= '0' && a[1] <= '9'));
}

// Digits written directly after /F or /L (with an optional sign).
bool HasAttachedNumber(const char* a) {
  // Skips the slash and the letter; for a bare "/F" this is the terminating zero, so the result is
  // false.
  const char* p = a + 2;
  if (*p == '+' || *p == '-') ++p;
  return *p >= '0' && *p <= '9';
}

bool IsQuiet(std::string_view a) { return a == "-q" || a == "--quiet"; }

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, RunSettings& settings) {
  CommandLine cl;
  // The Linux options first: they may stand anywhere, and take no place
  // among the arguments of the switches.
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      cl.action = CommandLine::Action::kHelp;
      return cl;
    }
    if (a == "--version") {
      cl.action = CommandLine::Action::kVersion;
      return cl;
    }
    if (IsQuiet(a)) {
      cl.quiet = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  const size_t n = args.size();
  size_t i = 0;
  if (n > 0 && IsConfigArgument(args[0])) {
    cl.cfg_name = args[0];
    i = 1;
  }
  for (; i < n; ++i) {
    const char* a = args[i];
    if (!IsSwitch(a)) {
      cl.notes.push_back(std::string("Argument ") + a + " ignored");
      continue;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(a[1])));
    switch (letter) {
      case 'F':
      case 'L': {
        uint16_t number = 0;
        if (HasAttachedNumber(a)) {
          number = ReadNumber16(a + 2);
        } else if (i + 1 < n) {
          const char* next = args[++i];
          if (LooksLikeSwitch(next))
            cl.notes.push_back(std::string(a, 2) + " reads its number from " + next);
          number = ReadNumber16(next);
        }
        (letter == 'F' ? settings.first_area : settings.last_area) = number;
        break;
      }
      case 'E':
        settings.export_bbs = 1;
        break;
      case 'U':
        settings.update = 1;
        break;
      case 'N':
        settings.make_lists = 1;
        break;
      case 'R':
        settings.dowrap = 1;
        break;
      case 'D':
        settings.force_db = 1;
        break;
      case '?':
        cl.action = CommandLine::Action::kUsage;
        return cl;
      default:
        cl.notes.push_back(std::string("Switch ") + a + " ignored");
        break;
    }
  }
  return cl;
}

namespace {

void PrintLines(FILE* out, std::span<const char* const> lines) {
  for (const char* line : lines) {
    fputs(line, out);
    fputc('\n', out);
  }
  fflush(out);
}

constexpr const char* kBanner =
    "Volken " VOLKEN_VERSION " - file area maintenance for Remote Access - by Tivek";

// The head of the usage text: the banner, a syntax line, the switches.
void PrintUsageHead(FILE* out, const char* syntax) {
  const char* const lines[] = {
      "",
      kBanner,
      "",
      syntax,
      "",
      "/F <first area to proceed>",
      "/L <last area to proceed>",
      "/E <Export files.bbs>",
      "/U <Update ra files>",
      "/N <Generate filelists>",
      "/R <Force reformatting setting>",
      "/D <Force Database Generation>",
  };
  PrintLines(out, lines);
}

}  // namespace

void PrintUsage(FILE* out) {
  PrintUsageHead(out, "Syntax : volken <cfg filename> /F ## /L ## /E /U /R /N");
}

void PrintHelp(FILE* out) {
  PrintUsageHead(out, "Syntax : volken <cfg filename> /F ## /L ## /E /U /R /N /D [-q]");
  static const char* const kLines[] = {
      "",
      "A run needs at least one of /E, /U, /N and /D. The switches may be written",
      "with a dash as well (-E -U -N -D -R, -F 3 -L 20), in either case; /F and /L",
      "take the next argument as their number, or the digits written on (/F3).",
      "<cfg filename> is tivekcfg.cfg in the working directory when the first",
      "argument is a switch.",
      "",
      "-q, --quiet   standard output gets only what standard error gets: the",
      "              warnings, failures and fatal errors (no status screen)",
      "-h, --help    this text",
      "--version     the version",
      "/?            the short usage text, exit code 1",
      "",
      "Every message goes to tivek.log in the working directory, with the time",
      "the run started; AREATMP.STC is made there too. Without a terminal every",
      "message is a line on standard output, and every warning, failure and fatal",
      "error a line on standard error as well (what cron mails).",
      "",
      "Exit codes: 0 the run is done; 1 a fatal error, /?, ESC, a signal or a",
      "lock wait beyond LOCKWAIT (the file base as it was); 2 the run went",
      "through but an output could not be written (\"Terminated with errors\").",
      "",
      "The manual page: man volken. Every message: docs/messages.md.",
  };
  PrintLines(out, kLines);
}

void PrintVersion(FILE* out) {
  fputs("volken " VOLKEN_VERSION "\n", out);
  fputs("build " VOLKEN_BUILD_VERSION "\n", out);
  fflush(out);
}

}  // namespace volken
