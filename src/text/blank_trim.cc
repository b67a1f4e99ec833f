/*
 * Trims blanks and cuts comments in place, with twin versions for std::string and zero-terminated
 * text, and reads 16-bit numbers. Line cleaning runs both trims before it looks for the cut. The
 * char versions never lengthen the text, so they need no buffer size.
 */
#include "text/blank_trim.h"

#include <cstring>

namespace volken {

std::string& TrimTrailing(std::string& text) {
  size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  text.resize(n);
  return text;
}

char* TrimTrailing(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && IsBlank(text[n - 1])) --n;
  text[n] = '\0';
  return text;
}

std::string& TrimLeading(std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  text.erase(0, i);
  return text;
}

char* TrimLeading(char* text) {
  size_t i = 0;
  while (IsBlank(text[i])) ++i;
  // The ranges overlap, hence memmove; the extra 1 carries the zero byte along.
  if (i > 0) std::memmove(text, text + i, std::strlen(text + i) + 1);
  return text;
}

namespace {

bool EndsCfgLine(char c) { return c == ';' || c == '\n' || c == '\r'; }

}  // namespace

std::string& CleanCfgLine(std::string& line) {
  TrimLeading(TrimTrailing(line));
  for (size_t i = 0; i < line.size(); ++i) {
    if (EndsCfgLine(line[i])) {
      line.resize(i);
      break;
    }
  }
  return line;
}

char* CleanCfgLine(char* line) {
  TrimLeading(TrimTrailing(line));
  for (char* p = line; *p != '\0'; ++p) {
    if (EndsCfgLine(*p)) {
      *p = '\0';
      break;
    }
  }
  return line;
}

uint16_t ReadNumber16(const char* p) {
  // atoi skips every isspace() character, not only blanks and tabs.
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t v = 0;
  // Modulo 65536 at every step keeps the exact low 16 bits of any length.
  while (*p >= '0' && *p <= '9') v = (v * 10 + static_cast<uint32_t>(*p++ - '0')) & 0xFFFFu;
  // "-1" gives 65536 - 1 = 65535; the mask turns the 65536 that "-0" yields back into 0.
  if (negative) v = (0x10000u - v) & 0xFFFFu;
  return static_cast<uint16_t>(v);
}

}  // namespace volken
