#include "run/command_line.h"

#include <cctype>

#include "text/blank_trim.h"

namespace volken {

std::string ConfigFileName(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '/') return "tivekcfg.cfg";
  return argv[1];
}

bool ParseCommandLine(int argc, const char* const* argv, RunSettings& settings) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '/') continue;
    switch (std::toupper(static_cast<unsigned char>(a[1]))) {
      case 'F':
        settings.first_area = (i + 1 < argc) ? ReadNumber16(argv[++i]) : 0;
        break;
      case 'L':
        settings.last_area = (i + 1 < argc) ? ReadNumber16(argv[++i]) : 0;
        break;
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
        return false;
      default:
        break;
    }
  }
  return true;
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

}  // namespace volken
