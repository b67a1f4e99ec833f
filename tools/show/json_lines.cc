/*
 * Turns records into JSON values and writes them as lines. AddFileHeaderFields fills an object
 * field by field, passing texts through JsonText, date-times through JsonDateTime and the
 * attribute byte through FileAttributeNames. PrintJsonLine serialises the finished object with
 * JsonLine and writes it together with its line end.
 */
#include "json_lines.h"

#include <initializer_list>
#include <utility>

#include "screen/cp437.h"
#include "template/dates.h"

namespace volken {

namespace {

Json Names(uint8_t attr, std::initializer_list<std::pair<uint8_t, const char*>> bits) {
  // An explicit array, so that a byte with none of the bits set gives [] and not null.
  Json names = Json::array();
  for (const auto& [mask, name] : bits)
    if ((attr & mask) != 0) names.push_back(name);
  return names;
}

}  // namespace

std::string JsonText(std::string_view cp437) { return Cp437StringToUtf8(cp437); }

std::string JsonDescription(std::string_view cp437) {
  std::string out;
  size_t from = 0;
  while (from < cp437.size()) {
    size_t lf = cp437.find('\n', from);
    const bool last = lf == std::string_view::npos;
    if (last) lf = cp437.size();
    size_t end = lf;
    // Only a CR right before an LF belongs to the line end; one at the end of the text stays and
    // becomes its glyph.
    if (!last && end > from && cp437[end - 1] == '\r') --end;
    // Tests the position, not whether `out` is empty, so an empty first line survives: "\nA" gives
    // "\nA". "a\r\nb\r\n" gives "a\nb", as `from` then equals the size and the loop ends.
    if (from > 0) out += '\n';
    out += Cp437StringToUtf8(cp437.substr(from, end - from));
    from = lf + 1;
  }
  return out;
}

Json JsonDateTime(uint32_t dos_datetime) {
  // 0x202753C0 splits into 0x2027 (16 years after 1980, month 1, day 7) and 0x53C0 (hour 10,
  // minute 30, second 0).
  const unsigned date = dos_datetime >> 16;
  const unsigned time = dos_datetime & 0xFFFF;
  const int year = 1980 + static_cast<int>(date >> 9);
  const int month = static_cast<int>((date >> 5) & 15);
  const int day = static_cast<int>(date & 31);
  // Seconds are stored halved in five bits, so the values 30 and 31 give 60 and 62 and are refused
  // below.
  const unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  if (dos_datetime == 0 || DayOfYear(month, day, year) < 1 || hour > 23 || minute > 59 ||
      second > 59)
    return nullptr;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02u:%02u:%02u", year, month, day, hour, minute,
                second);
  return buf;
}

Json FileAttributeNames(uint8_t attr) {
  return Names(attr, {{FileHdrRecord::kUnlisted, "unlisted"},
                      {FileHdrRecord::kFree, "free"},
                      {FileHdrRecord::kMissing, "missing"},
                      {FileHdrRecord::kFlagN, "N"}});
}

Json AreaAttributeNames(uint8_t attr) {
  return Names(attr, {{AreaRecord::kNewFilesScan, "new"},
                      {AreaRecord::kCdRom, "cdrom"},
                      {AreaRecord::kAllFree, "free"}});
}

void AddFileHeaderFields(const FileHdrRecord& h, Json* j) {
  Json& o = *j;
  o["name"] = JsonText(h.name());
  o["size"] = h.size();
  o["uploader"] = JsonText(h.uploader());
  o["uploaded"] = JsonDateTime(h.upload_datetime());
  o["file_date"] = JsonDateTime(h.file_datetime());
  o["downloads"] = h.downloads();
  o["attributes"] = h.attribute();
  o["attribute_names"] = FileAttributeNames(h.attribute());
  Json keywords = Json::array();
  for (int i = 0; i < 5; ++i)
    if (!h.keyword(i).empty()) keywords.push_back(JsonText(h.keyword(i)));
  o["keywords"] = std::move(keywords);
}

std::string JsonLine(const Json& j) {
  // Every text is UTF-8 already; a byte that were not would be replaced
  // rather than stop the output.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool PrintJsonLine(const Json& j, FILE* out) {
  std::string line = JsonLine(j);
  line += '\n';
  return std::fwrite(line.data(), 1, line.size(), out) == line.size();
}

}  // namespace volken
