// The readable source of a screen image (the LOGO file).
//
// A source is UTF-8 text in three sections, each opened by a line holding
// only its name:
//
//   [legend]      one line per attribute letter: the letter (any ASCII
//                 letter or digit), blanks, the attribute in decimal or 0x
//                 hex; the rest of the line is a comment. Blank lines and
//                 lines starting with '#' are ignored, here and before the
//                 first section.
//   [text]        exactly 25 lines, the rows of the screen: up to 80 glyphs
//                 each, shorter lines end in blanks. Every glyph must have a
//                 code page 437 byte (box drawing, blocks, ☺ ♥ ... included).
//   [attributes]  exactly 25 lines of exactly 80 legend letters, the
//                 attribute of every cell.
//
// The result is the 4000-byte image: per cell the character, then the
// attribute, row by row.
#ifndef VOLKEN_TOOLS_MKLOGO_LOGO_SOURCE_H_
#define VOLKEN_TOOLS_MKLOGO_LOGO_SOURCE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace volken {

using ScreenImage = std::array<uint8_t, 4000>;

// Builds the image from `source`. False with a message naming the line when
// the source is not well formed.
bool BuildLogoImage(std::string_view source, ScreenImage* image, std::string* error);

}  // namespace volken

#endif  // VOLKEN_TOOLS_MKLOGO_LOGO_SOURCE_H_
