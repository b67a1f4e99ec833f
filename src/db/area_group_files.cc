#include "db/area_group_files.h"

#include <cstring>
#include <string_view>

namespace volken {

namespace {

// `text` up to its first zero byte, cut to leave room for the terminator of
// a field of `field` bytes that is zero already.
void PutText(uint8_t* field, size_t size, std::string_view text) {
  size_t n = strnlen(text.data(), text.size());
  if (n > size - 1) n = size - 1;
  std::memcpy(field, text.data(), n);
}

}  // namespace

std::array<uint8_t, kDbAreaRecordSize> MakeDbAreaRecord(uint16_t number, const AreaRecord& area) {
  std::array<uint8_t, kDbAreaRecordSize> r{};
  PutU16(&r[0], number);
  PutText(&r[87], 42, area.name());
  PutText(&r[129], 45, area.path());
  PutText(&r[174], 20, area.further_text());
  PutU16(&r[194], area.group());
  for (int i = 0; i < 3; ++i) PutU16(&r[231 + 2 * i], area.other_group(i));
  return r;
}

GroupRecord MakeDbGroupRecord(const GroupRecord& group) {
  GroupRecord r = group;
  const std::string_view name = group.name();
  std::memcpy(&r.b[2], name.data(), name.size());
  r.b[2 + name.size()] = 0;
  return r;
}

bool DbListShowsGroup(const FileListDef& list, const GroupRecord& group) {
  if (int32_t{list.security} < int32_t{group.security()}) return false;
  return list.flags == 0 || (group.flags() & ~list.flags) == 0;
}

}  // namespace volken
