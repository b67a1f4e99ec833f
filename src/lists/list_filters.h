// Which areas and which files a file list takes: pure tests on the list's
// settings, Remote Access's records and the run's dates.
//
// Dates are DOS packed date-times (date in the high 16 bits). Day numbers
// come from DayNumber, whose error codes (negative) take part in the
// differences as they are: a record without a valid date is far in the past.
// Packed times are compared as unsigned numbers.
#ifndef VOLKEN_LISTS_LIST_FILTERS_H_
#define VOLKEN_LISTS_LIST_FILTERS_H_

#include <cstdint>

#include "core/area.h"
#include "lists/file_list_def.h"
#include "platform/platform.h"
#include "ra/records.h"

namespace volken {

// Tests 2 to 6 of SelectListsForArea: the area list (AREALST), attribute
// bit 0 for an age-filtered list (NEWDAYS or OLDDAYS), the security level,
// the group among the area's four and the flags (every flag the area
// requires must be among the list's).
bool ListTakesArea(const FileListDef& list, const AreaRecord& area, uint16_t area_number);
// The same without the age filter's attribute test: whether the list may
// show the area at all.
bool ListMayShowArea(const FileListDef& list, const AreaRecord& area, uint16_t area_number);

// The packed time of a moment: hour * 2048 + minute * 32 + second / 2.
uint32_t PackedTime(const LocalTime& t);

// IsNewEnough for the age filters, with D the days from the upload date to
// `today`: days 0 passes every file; NEWDAYS k (> 0) takes a file when
// k > D, or k = D and its upload time is later than `now_packed` (the files
// of the last k x 24 hours before the run's start); OLDDAYS m (stored as
// -m) takes a file when m <= D + 1.
bool IsNewEnough(uint32_t upload, int days, const LocalTime& today, uint32_t now_packed);

// IsAfterLastRun: uploaded on a later day than `stamp`, or on its day at a
// later packed time (an equal time is not after).
bool IsAfterLastRun(uint32_t upload, const LocalTime& stamp);

}  // namespace volken

#endif  // VOLKEN_LISTS_LIST_FILTERS_H_
