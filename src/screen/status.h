// The status screen: the values the run writes into fixed places of the LOGO
// image, and the progress bar.
//
// Places (column, row), all written with attribute 15:
//   area line           18, 2   "%-50.50s" of "%03d %*.*s" (number, name)
//   totals              12, 4 "%6ld"; 28, 4 "%7ld"; 47, 4 "%7ld"; 70, 4 "%6ld"
//   progress bar row     1, 6   78 cells, blanked for each area
//   indicators          27, 8 WRAP; 51, 8 STRIPHIGH; 69, 8 FILES.BBS export;
//                       43, 11 ADDHEADERRA; 64, 11 DOWRAP; 42, 13 update
//   fixed text          58, 13  "***"
//   list counters       40, 16 and 60, 16  "%3d"
//   message area         1..78, 19..23 (written by the message routine)
// A value wider than its field is written whole and runs on to the right.
#ifndef VOLKEN_SCREEN_STATUS_H_
#define VOLKEN_SCREEN_STATUS_H_

#include <cstdint>
#include <string_view>

#include "screen/screen.h"

namespace volken {

inline constexpr uint8_t kStatusValueAttr = 15;
// The bar of the area pass and of the report windows.
inline constexpr uint8_t kBarAttr = 76;
inline constexpr uint8_t kBarChar = 177;

// What ShowAreaStatus shows. Settings are "on" when not 0.
struct AreaStatusValues {
  int area_number = 0;
  std::string_view area_name;  // raw name bytes, as many as the length byte says
  int wrap = 0;
  int strip_high = 0;
  int export_files_bbs = 0;  // for this area
  int add_header_ra = 0;     // as in force for this area
  int do_wrap = 0;
  int update_file_base = 0;  // for this area
  int list_count = 0;        // file lists defined; 0 without /N
  int lists_for_area = 0;    // file lists that take this area; 0 without /N
};

// Area line, indicators, "***", list counters, and a blank progress bar row.
void ShowAreaStatus(Screen& screen, const AreaStatusValues& values);

// The four running totals of the area on row 4.
void ShowAreaTotals(Screen& screen, long files, long size_kb, long dl_kb, long downloads);

// Extends a bar of `width` cells at (column, row) to current * width / total
// cells (quotient cut toward zero), drawing only cells from `drawn` on, and
// returns the new count for the next call (0 starts a new bar). Cells already
// drawn are never redrawn and the bar never grows past `width` (a current
// above total fills it). A total of 0 or below draws nothing and returns
// `drawn`.
int ProgressBar(Screen& screen, int column, int row, uint8_t attribute, int width,
                uint8_t character, int32_t current, int32_t total, int drawn);

}  // namespace volken

#endif  // VOLKEN_SCREEN_STATUS_H_
