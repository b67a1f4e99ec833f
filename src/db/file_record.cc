#include "db/file_record.h"

#include <algorithm>
#include <cstring>

namespace volken {

FileRecord MakeFileRecord(const FileHdrRecord& hdr, int32_t area, size_t layout_length) {
  FileRecord r;
  std::memcpy(&r.b[kFileRecordHeader], hdr.b.data(), FileHdrRecord::kSize);
  // The name as "%*.*s" of its length byte leaves it: a name cut short by a
  // zero byte is right-aligned with blanks, and a terminator follows. The
  // rest of the name field keeps the header's bytes.
  const std::string_view name = hdr.name();
  const size_t text = strnlen(name.data(), name.size());
  uint8_t* p = &r.b[kFileRecordHeader];
  std::memset(p, ' ', name.size() - text);
  std::memcpy(p + (name.size() - text), name.data(), text);
  p[name.size()] = 0;
  // The password blanked up to its first zero byte, never past its field
  // (the keywords behind it stay).
  for (size_t i = kFileRecordPassword; i < kFileRecordPassword + kFileRecordPasswordSize; ++i) {
    if (r.b[i] == 0) break;
    r.b[i] = 0;
  }
  r.set_area(area);
  PutU32(&r.b[kFileRecordDescLength],
         static_cast<uint32_t>(std::min<size_t>(layout_length, kFileRecordMaxDesc)));
  return r;
}

std::array<uint8_t, kDiffEntrySize> MakeDiffEntry(const FileRecord& r) {
  std::array<uint8_t, kDiffEntrySize> e{};
  std::memcpy(e.data(), &r.b[4], kFileRecordSize - 4);
  return e;
}

}  // namespace volken
