// volken-mkinst <description file> <output directory>
// volken-mkinst --synthetic <areas> <files per area> <seed> <output directory>
// Writes the Remote Access files an installation description names (see
// install_builder.h); the second form is the description
// "synthetic areas=A files=F seed=S" alone.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "install_builder.h"

namespace {

const char kUsage[] =
    "usage: volken-mkinst <description> <output directory>\n"
    "       volken-mkinst --synthetic <areas> <files per area> <seed> <output directory>\n"
    "       volken-mkinst --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    fputs("volken-mkinst " VOLKEN_VERSION "\n", stdout);
    return 0;
  }
  std::string text, source, out;
  if (argc == 6 && std::strcmp(argv[1], "--synthetic") == 0) {
    text =
        std::string("synthetic areas=") + argv[2] + " files=" + argv[3] + " seed=" + argv[4] + "\n";
    source = "--synthetic";
    out = argv[5];
  } else if (argc == 3) {
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
      fprintf(stderr, "volken-mkinst: cannot read %s\n", argv[1]);
      return 2;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    source = argv[1];
    out = argv[2];
  } else {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
  if (!volken::BuildInstallation(text, out, &error)) {
    fprintf(stderr, "volken-mkinst: %s: %s\n", source.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
