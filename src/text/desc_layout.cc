/*
 * Builds description layouts and separator lines in a caller's string. Both description functions
 * only choose a fill character and a count, and one shared routine does the copying.
 */
#include "text/desc_layout.h"

namespace volken {

namespace {

// Copies `description` with `count` times `fill` before every line, as
// IndentDesc says.
void LayOut(std::string_view description, std::string& target, char fill, size_t count) {
  // The target is emptied first, so the description must not be a view into it.
  target.clear();
  target.append(count, fill);
  size_t from = 0;
  // An LF at the very end starts no new line. With two spaces, "a\nb" becomes "  a\n  b\r\n".
  for (size_t lf = description.find('\n');
       lf != std::string_view::npos && lf + 1 < description.size();
       lf = description.find('\n', from)) {
    target.append(description.substr(from, lf + 1 - from));
    target.append(count, fill);
    from = lf + 1;
  }
  target.append(description.substr(from));
  if (target.empty() || target.back() != '\n') target.append("\r\n");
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
