// Area selection lists (AREALST files): blank-separated tokens.
//
//   5      area 5              1-10   areas 1 to 10 (low > high selects none)
//   G3     every area of group 3 (the number may have a fraction: G3.0)
//
// Characters that start no token are passed over one at a time, so "A12 "
// selects area 12 and "G " the areas of group 0.
#ifndef VOLKEN_TEMPLATE_AREA_LIST_H_
#define VOLKEN_TEMPLATE_AREA_LIST_H_

#include <cstdint>
#include <string_view>

namespace volken {

// True when a token of `list` selects area `area`, whose area record names
// group `group`. Numbers read like atoi (digits up to the first other
// character, 0 for none) and are compared with the whole area number, so
// ranges above 32767 work. A token runs to the next blank or the end of the
// list, whatever its length; nothing outside `list` is read.
bool MatchAreaList(std::string_view list, int area, uint16_t group);

}  // namespace volken

#endif  // VOLKEN_TEMPLATE_AREA_LIST_H_
