#include "screen/status.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace volken {

namespace {

void Indicator(Screen& screen, int column, int row, int setting) {
  PutText(screen, column, row, kStatusValueAttr, setting != 0 ? " ON" : "OFF");
}

}  // namespace

void ShowAreaStatus(Screen& screen, const AreaStatusValues& v) {
  // A name holds at most a length byte's worth; "%*.*s" stops at a zero byte
  // and pads on the left, as a C string would.
  const int len = static_cast<int>(std::min<size_t>(v.area_name.size(), 255));
  char line[300];
  snprintf(line, sizeof line, "%03d %*.*s", v.area_number, len, len, v.area_name.data());
  PrintAt(screen, 18, 2, kStatusValueAttr, "%-50.50s", line);

  Indicator(screen, 27, 8, v.wrap);
  Indicator(screen, 51, 8, v.strip_high);
  Indicator(screen, 69, 8, v.export_files_bbs);
  Indicator(screen, 43, 11, v.add_header_ra);
  Indicator(screen, 64, 11, v.do_wrap);
  Indicator(screen, 42, 13, v.update_file_base);
  PutText(screen, 58, 13, kStatusValueAttr, "***");

  PrintAt(screen, 40, 16, kStatusValueAttr, "%3d", v.list_count);
  PrintAt(screen, 60, 16, kStatusValueAttr, "%3d", v.lists_for_area);

  PrintAt(screen, 1, 6, kStatusValueAttr, "%-78.78s", "");
}

void ShowAreaTotals(Screen& screen, long files, long size_kb, long dl_kb, long downloads) {
  PrintAt(screen, 12, 4, kStatusValueAttr, "%6ld", files);
  PrintAt(screen, 28, 4, kStatusValueAttr, "%7ld", size_kb);
  PrintAt(screen, 47, 4, kStatusValueAttr, "%7ld", dl_kb);
  PrintAt(screen, 70, 4, kStatusValueAttr, "%6ld", downloads);
}

int ProgressBar(Screen& screen, int column, int row, uint8_t attribute, int width,
                uint8_t character, int32_t current, int32_t total, int drawn) {
  if (total <= 0) return drawn;
  // The product is taken in 64 bits: in 32 bits a large area would wrap to a
  // negative bar.
  const int64_t n64 = int64_t{current} * width / total;
  const int n = static_cast<int>(std::clamp<int64_t>(n64, INT32_MIN, std::max(width, 0)));
  const long first = static_cast<long>(row) * Screen::kColumns + column;
  for (int k = std::max(drawn, 0); k < n; ++k) screen.PutCell(first + k, character, attribute);
  screen.Touched();
  return n;
}

}  // namespace volken
