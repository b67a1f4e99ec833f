// volken-mkinst <description file> <output directory>
// Writes the Remote Access files an installation description names.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "install_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: volken-mkinst <description> <output directory>\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    fprintf(stderr, "volken-mkinst: cannot read %s\n", argv[1]);
    return 2;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  std::string error;
  if (!volken::BuildInstallation(ss.str(), argv[2], &error)) {
    fprintf(stderr, "volken-mkinst: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
