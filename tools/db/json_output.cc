/*
 * Turns counts and file records into volken-db's output lines, as plain text or as one JSON
 * object, and takes the --json switch out of the arguments.
 */
#include "json_output.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "json_lines.h"

namespace volken {

bool TakeJsonOption(std::vector<std::string>* args) {
  const auto end = std::remove(args->begin(), args->end(), "--json");
  // Compared before the erase, which invalidates this iterator.
  const bool found = end != args->end();
  args->erase(end, args->end());
  return found;
}

bool JsonCommand(const std::string& command) {
  return command == "count" || command == "list" || command == "find";
}

std::string CountOutput(int32_t count, bool json) {
  if (!json) return std::to_string(count);
  Json j;
  j["count"] = count;
  return JsonLine(j);
}

std::string RecordOutput(const FileRecordBuffer& r, bool json) {
  if (!json) return RecordLine(r);
  FileRecord f;
  f.b = r.bytes;
  // The header as the record holds it; its name is the record's text.
  FileHdrRecord h;
  // The file header starts kFileRecordHeader bytes into the database record, behind the record's
  // own leading fields.
  std::memcpy(h.b.data(), f.b.data() + kFileRecordHeader, FileHdrRecord::kSize);
  Json j;
  j["address"] = f.address();
  j["area"] = f.area();
  j["sequence"] = f.sequence();
  j["kind"] = f.name().empty() ? "text" : "file";
  AddFileHeaderFields(h, &j);
  j["name"] = JsonText(f.name());
  const std::vector<uint8_t>& d = r.description;
  j["description_length"] = f.desc_length();
  // The explicit size keeps a zero byte from cutting the description short.
  j["description"] =
      JsonDescription(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  return JsonLine(j);
}

}  // namespace volken
