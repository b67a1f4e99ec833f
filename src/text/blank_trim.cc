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

}  // namespace volken
