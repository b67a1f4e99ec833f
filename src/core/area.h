// The area the run is on, as the driver hands it to the per-area passes:
// its number, its Remote Access records and the jobs chosen for it.
#ifndef VOLKEN_CORE_AREA_H_
#define VOLKEN_CORE_AREA_H_

#include <cstdint>

#include "ra/records.h"

namespace volken {

// Which jobs run in one area. The run options say what the run does; the
// /F../L range and the file lists decide it per area, so an area outside the
// range that a list takes is read, never rewritten.
struct AreaJobs {
  bool export_bbs = false;   // FILES.BBS (/E, area in range)
  bool update = false;       // rewrite the file base (/U, area in range)
  bool header_text = false;  // header text records (ADDHEADERRA, area in range)
  int lists = 0;             // file lists that take the area

  bool any() const { return export_bbs || update || lists > 0; }
};

struct Area {
  uint16_t number = 0;
  AreaRecord record;
  // The group record (all zeros for an area without a group, or a group
  // the group file does not hold).
  GroupRecord group;
  AreaJobs jobs;
};

}  // namespace volken

#endif  // VOLKEN_CORE_AREA_H_
