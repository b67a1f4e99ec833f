// volken-show: a look at a Remote Access installation as volken sees it,
// without changing anything.
//   volken-show areas <cfg>       the area configuration
//   volken-show base <cfg> <n>    area n's file base
//   volken-show check <cfg>       what a run would stumble on
//   volken-show site <cfg> <dir>  a static web site of the file areas
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "installation.h"
#include "site.h"

namespace {

const char kUsageHead[] =
    "Usage: volken-show areas <cfg filename>\n"
    "       volken-show base <cfg filename> <area number>\n"
    "       volken-show check <cfg filename>\n";
const char kUsage[] =
    "\n"
    "areas  the area configuration: number, name, path, attributes, group, security\n"
    "       and the host directory the path maps to (or why it maps nowhere)\n"
    "base   one area's file base: a line per record with its name, size, dates,\n"
    "       downloads, flags, kind and first description line\n"
    "check  what a run would stumble on, a line per finding; exit code 1 when it\n"
    "       finds something, 0 when all is well\n"
    "site   a static web site of the file areas (volken-show site --help)\n"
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
bool AreaNumber(const char* text, uint16_t* n) {
  if (*text == '\0' || std::strlen(text) > 5) return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  const long v = std::strtol(text, nullptr, 10);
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
  if (argc >= 2 && std::strcmp(argv[1], "site") == 0) return SiteMain(argc - 2, argv + 2);
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  uint16_t area = 0;
  if (command == "base" ? argc != 4 || !AreaNumber(argv[3], &area)
                        : argc != 3 || (command != "areas" && command != "check"))
    return Usage();

  Installation inst(volken::RealPlatform());
  std::string why;
  const bool loaded = LoadInstallation(argv[2], &inst, &why);
  int code;
  if (command == "check") {
    code = ShowCheck(inst, loaded, why);
  } else if (!loaded) {
    fprintf(stderr, "volken-show: %s\n", why.c_str());
    code = 1;
  } else {
    code = command == "areas" ? ShowAreas(inst) : ShowBase(inst, area);
  }
  if (fflush(stdout) != 0 && code == 0) code = 1;
  return code;
}
