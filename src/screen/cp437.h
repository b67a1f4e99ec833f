// Code page 437, the character set of the text screen, as Unicode.
//
// Every byte has a glyph: 1..31 and 127 are the symbols the PC shows for
// them (☺ ☻ ♥ ... ⌂), 0 is a blank and 255 a no-break space.
#ifndef VOLKEN_SCREEN_CP437_H_
#define VOLKEN_SCREEN_CP437_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace volken {

// The code point shown for `byte`.
char32_t Cp437ToUnicode(uint8_t byte);
// The same as UTF-8 (one to three bytes).
std::string_view Cp437ToUtf8(uint8_t byte);
// The byte showing `code_point`, or -1 when code page 437 has none. A blank
// is 32 (not 0), a no-break space 255.
int UnicodeToCp437(char32_t code_point);
// Bytes shown as UTF-8 text, one glyph per byte.
std::string Cp437StringToUtf8(std::string_view bytes);

}  // namespace volken

#endif  // VOLKEN_SCREEN_CP437_H_
