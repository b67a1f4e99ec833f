// JSON Lines for scripts, as volken-show and volken-db print them with
// --json: one object per record and line, keys in snake_case after the
// fields' names, numbers as numbers, keys in a fixed order.
//
// Texts of Remote Access's records and of the database are code page 437
// and become UTF-8 glyph by glyph, as the text output shows them (a control
// byte is its glyph, never a control character of the JSON text); only the
// line ends of a description become "\n". A DOS date-time becomes local
// ISO 8601 time without a zone ("1996-01-07T10:30:00"), and null when it
// is 0 (text records hold no dates) or no calendar date and time.
#ifndef VOLKEN_TOOLS_SHOW_JSON_LINES_H_
#define VOLKEN_TOOLS_SHOW_JSON_LINES_H_

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ra/records.h"

namespace volken {

// Keys stay in the order they are set.
using Json = nlohmann::ordered_json;

// Code page 437 bytes as UTF-8, every byte its glyph.
std::string JsonText(std::string_view cp437);

// A description as the BBS shows it: its lines (each ended by LF, CR LF or
// the end of the text) joined by "\n", every other byte its glyph. A line
// end at the very end ends the last line and adds no empty one.
std::string JsonDescription(std::string_view cp437);

// "YYYY-MM-DDTHH:MM:SS", or null for 0 and for a date-time that is none.
Json JsonDateTime(uint32_t dos_datetime);

// The attribute bits volken reads, by name, in bit order: a file's
// "unlisted" (bit 0 or 1), "free", "missing", "N"; an area's "new",
// "cdrom", "free".
Json FileAttributeNames(uint8_t attr);
Json AreaAttributeNames(uint8_t attr);

// The fields of a header record that a list, a report or the BBS shows:
// name, size, uploader, uploaded, file_date, downloads, attributes (the
// byte), attribute_names and keywords (those not empty, in order). The
// password is left out.
void AddFileHeaderFields(const FileHdrRecord& h, Json* j);

// `j` as one line of text, without its line end.
std::string JsonLine(const Json& j);
// `j` as one line on `out`. False when the write failed.
bool PrintJsonLine(const Json& j, FILE* out);

}  // namespace volken

#endif  // VOLKEN_TOOLS_SHOW_JSON_LINES_H_
