#include "text/desc_layout.h"

#include <cstring>

namespace volken {

namespace {

// Copies `description` with `count` times `fill` before every line, as
// IndentDesc says. It runs for every record of every list: the result is
// written in one piece, its length known from the number of line ends.
void LayOut(std::string_view description, std::string& target, char fill, size_t count) {
  const char* p = description.data();
  const size_t n = description.size();
  // A line end at the very end starts no further line.
  size_t lines = 1;
  if (count != 0 && n > 1) {
    for (const void* lf = std::memchr(p, '\n', n - 1); lf != nullptr;
         lf = std::memchr(static_cast<const char*>(lf) + 1, '\n',
                          n - 1 - static_cast<size_t>(static_cast<const char*>(lf) + 1 - p)))
      ++lines;
  }
  target.resize(lines * count + n + 2);
  char* out = target.data();
  std::memset(out, fill, count);
  size_t w = count;
  size_t from = 0;
  if (count != 0 && n != 0) {
    for (const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
         lf != nullptr && static_cast<size_t>(lf - p) + 1 < n;
         lf = static_cast<const char*>(std::memchr(p + from, '\n', n - from))) {
      const size_t to = static_cast<size_t>(lf - p) + 1;
      std::memcpy(out + w, p + from, to - from);
      w += to - from;
      std::memset(out + w, fill, count);
      w += count;
      from = to;
    }
  }
  if (n != from) std::memcpy(out + w, p + from, n - from);
  w += n - from;
  if (w == 0 || out[w - 1] != '\n') {
    out[w++] = '\r';
    out[w++] = '\n';
  }
  target.resize(w);
}

}  // namespace

void IndentDesc(std::string_view description, std::string& target, const DescSettings& settings) {
  const size_t spaces = settings.firstx > 0 ? static_cast<size_t>(settings.firstx) : 0;
  LayOut(description, target, ' ', spaces);
}

void PrefixDesc(std::string_view description, std::string& target, const DescSettings& settings) {
  const char prefix = static_cast<char>(settings.descbegin & 0xff);
  LayOut(description, target, prefix, prefix == '\0' ? 0 : 1);
}

size_t FillPattern(std::string& target, std::string_view pattern, int count) {
  // An empty pattern would keep the loop below running forever.
  if (pattern.empty() || count <= 0) return target.size();
  size_t left = static_cast<size_t>(count);
  target.reserve(target.size() + left);
  while (left >= pattern.size()) {
    target.append(pattern);
    left -= pattern.size();
  }
  // Pattern "ab" with count 5 goes in twice, then its first character: "ababa".
  target.append(pattern.substr(0, left));
  return target.size();
}

}  // namespace volken
