// volken-db's --json: count, list and find as JSON Lines for scripts (see
// tools/show/json_lines.h), one object per record and nothing else on
// standard output.
#ifndef VOLKEN_TOOLS_DB_JSON_OUTPUT_H_
#define VOLKEN_TOOLS_DB_JSON_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "file_record_db.h"

namespace volken {

// Takes every "--json" out of the arguments; true when there was one.
bool TakeJsonOption(std::vector<std::string>* args);

// The commands that print JSON with --json.
bool JsonCommand(const std::string& command);

// The line of count, without its line end: "4", or {"count":4}.
std::string CountOutput(int32_t count, bool json);

// The line of a record, without its line end: RecordLine, or the record's
// fields: address, area, sequence, kind ("file", or "text" for a record
// without a name), the header's name, size, uploader, uploaded, file_date,
// downloads, attributes, attribute_names and keywords, description_length
// (as stored) and the description (the list's layout, lines joined by
// "\n").
std::string RecordOutput(const FileRecordBuffer& r, bool json);

}  // namespace volken

#endif  // VOLKEN_TOOLS_DB_JSON_OUTPUT_H_
