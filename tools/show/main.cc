// volken-show: a look at a Remote Access installation as volken sees it,
// without changing anything.
//   volken-show areas <cfg>       the area configuration
//   volken-show base <cfg> <n>    area n's file base
//   volken-show check <cfg>       what a run would stumble on
//   volken-show dbfiles <dir>     records.are and records.grp of a database
//   volken-show site <cfg> <dir>  a static web site of the file areas
// areas, base and dbfiles take --json (anywhere on the line): JSON Lines
// instead of a table. --help and --version alone print the usage and the
// version.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "installation.h"
#include "site.h"

namespace {

const char kUsageHead[] =
    "Usage: volken-show areas <cfg filename>\n"
    "       volken-show base <cfg filename> <area number>\n"
    "       volken-show check <cfg filename>\n"
    "       volken-show dbfiles <database directory>\n";
const char kUsage[] =
    "\n"
    "areas    the area configuration: number, name, path, attributes, group, security\n"
    "         and the host directory the path maps to (or why it maps nowhere)\n"
    "base     one area's file base: a line per record with its name, size, dates,\n"
    "         downloads, flags, kind and first description line\n"
    "check    what a run would stumble on, a line per finding; exit code 1 when it\n"
    "         finds something, 0 when all is well\n"
    "dbfiles  records.are and records.grp of a file list's database (DATABASE)\n"
    "site     a static web site of the file areas (volken-show site --help)\n"
    "\n"
    "--json   with areas, base and dbfiles: JSON Lines for scripts, one object per\n"
    "         record and nothing else on standard output\n"
    "\n"
    "\n"
    "--help   this text; --version the version\n"
    "\n"
    "Every file is opened for reading only; nothing is changed.\n";

void PrintUsage(FILE* out) {
  fputs(kUsageHead, out);
  fputs(volken::show::kSiteUsage, out);
  fputs(kUsage, out);
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

// An area number from 1 to 65535, digits only.
bool AreaNumber(const std::string& text, uint16_t* n) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < 1 || v > 65535) return false;
  *n = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace volken::show;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    fputs("volken-show " VOLKEN_VERSION "\n", stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "site") == 0) return SiteMain(argc - 2, argv + 2);
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto json_at = std::find(args.begin(), args.end(), "--json");
  const Output output = json_at != args.end() ? Output::kJson : Output::kTable;
  if (json_at != args.end()) args.erase(json_at);
  if (args.empty()) return Usage();
  const std::string command = args.front();
  args.erase(args.begin());
  if (output == Output::kJson && command == "check") return Usage();
  uint16_t area = 0;
  const size_t want = command == "base" ? 2 : 1;
  if ((command != "areas" && command != "base" && command != "check" && command != "dbfiles") ||
      args.size() != want || (command == "base" && !AreaNumber(args[1], &area)))
    return Usage();

  int code;
  if (command == "dbfiles") {
    code = ShowDbFiles(volken::RealPlatform(), args[0], output);
  } else {
    Installation inst(volken::RealPlatform());
    std::string why;
    const bool loaded = LoadInstallation(args[0], &inst, &why);
    if (command == "check") {
      code = ShowCheck(inst, loaded, why);
    } else if (!loaded) {
      fprintf(stderr, "volken-show: %s\n", why.c_str());
      code = 1;
    } else {
      code = command == "areas" ? ShowAreas(inst, output) : ShowBase(inst, area, output);
    }
  }
  if (fflush(stdout) != 0 && code == 0) code = 1;
  return code;
}
