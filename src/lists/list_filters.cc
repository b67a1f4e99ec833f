/*
 * Area tests run as a chain of refusals, from ListTakesArea's age-filter check into
 * ListMayShowArea, while the file tests split a packed upload stamp into a day number and a time
 * of day to compare.
 */
#include "lists/list_filters.h"

#include "template/area_list.h"
#include "template/dates.h"

namespace volken {

namespace {

int32_t UploadDay(uint32_t upload) {
  const uint16_t date = static_cast<uint16_t>(upload >> 16);
  // A high word of 0x5A21 gives year 45 + 1980 = 2025, month 1, day 1.
  return DayNumber((date >> 5) & 15, date & 31, (date >> 9) + 1980);
}

uint32_t UploadTime(uint32_t upload) { return upload & 0xFFFF; }

}  // namespace

bool ListTakesArea(const FileListDef& list, const AreaRecord& area, uint16_t area_number) {
  if ((list.new_days != 0 || list.old_days != 0) &&
      (area.attribute() & AreaRecord::kNewFilesScan) == 0)
    return false;
  return ListMayShowArea(list, area, area_number);
}

bool ListMayShowArea(const FileListDef& list, const AreaRecord& area, uint16_t area_number) {
  if (list.area_list && !MatchAreaList(*list.area_list, area_number, area.group())) return false;
  if (list.security < area.security()) return false;
  if (list.group != 0) {
    const uint16_t g = static_cast<uint16_t>(list.group);
    if (g != area.group() && g != area.other_group(0) && g != area.other_group(1) &&
        g != area.other_group(2))
      return false;
  }
  // Area flags 5 against list flags 4 leave bit 0 over, so the area is refused; list flags 0 skip
  // the test.
  if (list.flags != 0 && (area.flags() & ~list.flags) != 0) return false;
  return true;
}

uint32_t PackedTime(const LocalTime& t) {
  // 13:45:30 packs to 26624 + 1440 + 15 = 28079; an odd second is rounded down.
  return static_cast<uint32_t>(t.hour * 2048 + t.minute * 32 + t.second / 2);
}

bool IsNewEnough(uint32_t upload, int days, const LocalTime& today, uint32_t now_packed) {
  if (days == 0) return true;
  const int32_t d = DayNumber(today.month, today.day, today.year) - UploadDay(upload);
  if (days > 0) return days > d || (days == d && UploadTime(upload) > now_packed);
  // With days -7 the file needs a d of at least 6.
  return -days <= d + 1;
}

bool IsAfterLastRun(uint32_t upload, const LocalTime& stamp) {
  const int32_t day = UploadDay(upload);
  const int32_t stamp_day = DayNumber(stamp.month, stamp.day, stamp.year);
  if (day != stamp_day) return day > stamp_day;
  return UploadTime(upload) > PackedTime(stamp);
}

}  // namespace volken
