#include "template/area_list.h"

#include <charconv>
#include <cstdint>

namespace volken {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// atoi on a token: leading white space, a sign, digits. Saturates instead of
// overflowing, far beyond any area number.
int64_t ReadInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (v < (int64_t{1} << 40)) v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// atof on a token: leading white space, then a decimal number with an
// optional fraction and exponent; 0 when there is none.
double ReadReal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i < s.size() && s[i] == '+') ++i;
  double v = 0;
  const char* first = s.data() + i;
  std::from_chars(first, s.data() + s.size(), v, std::chars_format::general);
  return v;
}

bool TokenSelects(std::string_view token, int area, uint16_t group) {
  if (token[0] == 'G' || token[0] == 'g')
    return ReadReal(token.substr(1)) == static_cast<double>(group);
  size_t dash = token.find('-');
  if (dash == std::string_view::npos) return ReadInt(token) == area;
  int64_t low = ReadInt(token.substr(0, dash));
  int64_t high = ReadInt(token.substr(dash + 1));
  return low <= area && area <= high;
}

}  // namespace

bool MatchAreaList(std::string_view list, int area, uint16_t group) {
  size_t i = 0;
  while (i < list.size()) {
    char c = list[i];
    if (!IsDigit(c) && c != 'G' && c != 'g') {
      ++i;
      continue;
    }
    size_t end = list.find(' ', i);
    if (end == std::string_view::npos) end = list.size();
    if (TokenSelects(list.substr(i, end - i), area, group)) return true;
    i = end;
  }
  return false;
}

}  // namespace volken
