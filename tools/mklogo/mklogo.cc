// volken-mklogo: builds a 4000-byte screen image (the LOGO file of the status
// screen) from its readable source.
//
//   volken-mklogo <source.txt> <out.bin>
//
// The source format is described in logo_source.h. Exit code 0 when the image
// was written, 1 with a message on stderr otherwise.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "logo_source.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: volken-mklogo <source.txt> <out.bin>\n");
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
