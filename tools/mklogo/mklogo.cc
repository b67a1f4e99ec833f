// volken-mklogo: builds a 4000-byte screen image (the LOGO file of the status
// screen) from its readable source.
//
//   volken-mklogo <source.txt> <out.bin>
//   volken-mklogo --help | --version
//
// The source format is described in logo_source.h. Exit code 0 when the image
// was written, 1 with a message on stderr otherwise.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "logo_source.h"

namespace {

const char kUsage[] =
    "usage: volken-mklogo <source.txt> <out.bin>\n"
    "       volken-mklogo --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    fputs("volken-mklogo " VOLKEN_VERSION "\n", stdout);
    return 0;
  }
  if (argc != 3) {
    fputs(kUsage, stderr);
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "volken-mklogo: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  volken::ScreenImage image;
  std::string error;
  if (!volken::BuildLogoImage(source, &image, &error)) {
    fprintf(stderr, "volken-mklogo: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (out == nullptr) {
    fprintf(stderr, "volken-mklogo: cannot create %s\n", argv[2]);
    return 1;
  }
  const bool ok = fwrite(image.data(), 1, image.size(), out) == image.size();
  if (fclose(out) != 0 || !ok) {
    fprintf(stderr, "volken-mklogo: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
