// Blank trimming and configuration-line cleaning, shared by every reader of
// line-oriented files and by the description steps.
//
// A blank is a byte from 1 to 32 (the control characters and the space).
// Bytes 128 to 255 are never blanks, and neither is a zero byte: a
// std::string text is its whole content, a char* text ends at its zero byte.
// All functions work in place, never fail and return their argument.
#ifndef VOLKEN_TEXT_BLANK_TRIM_H_
#define VOLKEN_TEXT_BLANK_TRIM_H_

#include <cstdint>
#include <string>

namespace volken {

inline bool IsBlank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// Removes all trailing blanks. A text of blanks only becomes empty.
std::string& TrimTrailing(std::string& text);
char* TrimTrailing(char* text);

// Removes all leading blanks by moving the rest to the front.
std::string& TrimLeading(std::string& text);
char* TrimLeading(char* text);

// TrimTrailing, then TrimLeading, then cuts the line at its first ';', LF or
// CR. The trim comes first, so 'KEY value ;note' keeps one trailing space
// ('KEY value '). A ';' starts a comment anywhere, inside quotes too.
std::string& CleanCfgLine(std::string& line);
char* CleanCfgLine(char* line);

// Reads a number as C's atoi does (leading blanks and tabs, optional sign,
// digits, 0 when none) and keeps its exact value modulo 65536.
uint16_t ReadNumber16(const char* text);

}  // namespace volken

#endif  // VOLKEN_TEXT_BLANK_TRIM_H_
