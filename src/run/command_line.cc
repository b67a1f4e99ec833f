/*
 * Turns the argument vector into an action, a configuration name, notes and settings, and prints
 * the usage and version texts. Parsing takes two passes: the first looks only for --help, -h and
 * --version and returns before any setting is touched; the second takes an optional configuration
 * argument and then the switches. Nothing is printed while parsing: ignored or doubtful arguments
 * become notes, which the driver shows once the log is open.
 */
#include "run/command_line.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "text/blank_trim.h"

#ifndef VOLKEN_BUILD_VERSION
#define VOLKEN_BUILD_VERSION "unknown"
#endif

namespace volken {

namespace {

bool IsSwitch(const char* a) { return a[0] == '/'; }

// The first argument names the configuration file: anything that is not a
// switch, and on Linux also an absolute path (a further '/' after the first
// character, or an existing file).
bool IsConfigArgument(const char* a) {
  // The file system is asked last: "/etc/v.cfg" is settled by its second slash, while "/E" stays a
  // switch unless a non-directory of that name exists.
  if (!IsSwitch(a)) return true;
  if (std::strchr(a + 1, '/') != nullptr) return true;
  struct stat st;
  return stat(a, &st) == 0 && !S_ISDIR(st.st_mode);
}

// Digits written directly after /F or /L (with an optional sign).
bool HasAttachedNumber(const char* a) {
  // Skips the slash and the letter; for a bare "/F" this is the terminating zero, so the result is
  // false.
  const char* p = a + 2;
  if (*p == '+' || *p == '-') ++p;
  return *p >= '0' && *p <= '9';
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, RunSettings& settings) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      cl.action = CommandLine::Action::kHelp;
      return cl;
    }
    if (a == "--version") {
      cl.action = CommandLine::Action::kVersion;
      return cl;
    }
  }
  int i = 1;
  if (argc > 1 && argv[1] != nullptr && IsConfigArgument(argv[1])) {
    cl.cfg_name = argv[1];
    i = 2;
  }
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (!IsSwitch(a)) {
      cl.notes.push_back(std::string("Argument ") + a + " ignored");
      continue;
    }
    // The cast matters because toupper is undefined for negative char values. A lone "/" gives a
    // zero letter and ends in the default case.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(a[1])));
    switch (letter) {
      case 'F':
      case 'L': {
        uint16_t n = 0;
        if (HasAttachedNumber(a)) {
          n = ReadNumber16(a + 2);
        } else if (i + 1 < argc) {
          // The next argument is consumed even when it is a switch: in "/F /E" the /E sets no
          // export, and only the note tells of it.
          const char* next = argv[++i];
          if (IsSwitch(next))
            cl.notes.push_back(std::string("/") + letter + " reads its number from " + next);
          n = ReadNumber16(next);
        }
        (letter == 'F' ? settings.first_area : settings.last_area) = n;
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

void PrintUsage(FILE* out) {
  static const char* const kLines[] = {
      "",
      "Volken 3.0 - file area maintenance for Remote Access - by Tivek",
      "",
      "Syntax : volken <cfg filename> /F ## /L ## /E /U /R /N",
      "",
      "/F <first area to proceed>",
      "/L <last area to proceed>",
      "/E <Export files.bbs>",
      "/U <Update ra files>",
      "/N <Generate filelists>",
      "/R <Force reformatting setting>",
      "/D <Force Database Generation>",
  };
  for (const char* line : kLines) {
    fputs(line, out);
    fputc('\n', out);
  }
  fflush(out);
}

void PrintVersion(FILE* out) {
  fputs("volken 3.0\n", out);
  fputs("build " VOLKEN_BUILD_VERSION "\n", out);
  fflush(out);
}

}  // namespace volken
