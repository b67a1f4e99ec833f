// The area and group files of a list's database, records.are and
// records.grp, and which areas and groups go into them.
//
// records.are: one 251-byte record for every area the list may show, in
// area number order; every byte not listed is zero:
//   0   area number (u16): position in the area configuration file, from 1
//   87  area name, zero-terminated (42 bytes; at most 40 characters)
//   129 the area's file path, zero-terminated (45 bytes; at most 40)
//   174 the further text of area record offset 91, zero-terminated (20
//       bytes; at most 19)
//   194 group number (u16)
//   231 the three further group numbers (u16 each)
// records.grp: one 153-byte record for every group the list may show, in
// group number order: the group record as read, its name (at most 40
// characters) moved to offset 2 as zero-terminated text; the bytes of the
// name field behind the terminator, the security level at 43 and the flags
// at 45 keep their values.
#ifndef VOLKEN_DB_AREA_GROUP_FILES_H_
#define VOLKEN_DB_AREA_GROUP_FILES_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "lists/file_list_def.h"
#include "ra/records.h"

namespace volken {

inline constexpr size_t kDbAreaRecordSize = 251;

std::array<uint8_t, kDbAreaRecordSize> MakeDbAreaRecord(uint16_t number, const AreaRecord& area);
GroupRecord MakeDbGroupRecord(const GroupRecord& group);

// The list may show the group (in use): its SECURITY is not lower than the
// group's level (offset 43), and its FLAG set (none: any) holds every flag
// of the group (offset 45).
bool DbListShowsGroup(const FileListDef& list, const GroupRecord& group);

}  // namespace volken

#endif  // VOLKEN_DB_AREA_GROUP_FILES_H_
