/*
 * Lays out rows as aligned columns in two passes: the first finds each column's widest cell, the
 * second pads and writes every line.
 */
#include "table.h"

#include <algorithm>

namespace volken::show {

size_t TextWidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void Table::Print(FILE* out) const {
  const size_t n = columns_.size();
  std::vector<size_t> width(n);
  for (size_t c = 0; c < n; ++c) width[c] = TextWidth(columns_[c].heading);
  // Cells beyond the last column are neither measured nor printed.
  for (const auto& row : rows_)
    for (size_t c = 0; c < n && c < row.size(); ++c)
      width[c] = std::max(width[c], TextWidth(row[c]));

  std::string line;
  auto put = [&](const std::vector<std::string>& cells, bool heading) {
    line.clear();
    for (size_t c = 0; c < n; ++c) {
      const std::string& cell =
          heading ? columns_[c].heading : (c < cells.size() ? cells[c] : std::string());
      // Cannot underflow, since width[c] is at least the width of every cell in the column;
      // "12345" under the heading "Size" gives the heading a pad of 1.
      const size_t pad = width[c] - TextWidth(cell);
      if (c > 0) line += "  ";
      if (columns_[c].align == kRight) line.append(pad, ' ');
      line += cell;
      if (columns_[c].align == kLeft && c + 1 < n) line.append(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    fwrite(line.data(), 1, line.size(), out);
  };
  put({}, true);
  for (const auto& row : rows_) put(row, false);
}

}  // namespace volken::show
