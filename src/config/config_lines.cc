/*
 * Splits an open configuration file into cleaned lines, places each one relative to the list
 * blocks and reads keyword values. The line number and the open-block flag carry over between
 * calls of Next, so one reader has to take the whole file in order. ReadKeywordValue skips
 * word.size() characters unchecked, so its line must already have matched that word.
 */
#include "config/config_lines.h"

#include <cctype>
#include <cstring>

#include "config/main_config.h"
#include "text/blank_trim.h"

namespace volken {

namespace {
// The longest piece of a line read at once.
constexpr size_t kLinePiece = 255;
}  // namespace

std::string& CleanConfigLine(std::string& line) {
  // A line is a C string: a zero byte ends it.
  line.resize(strnlen(line.c_str(), line.size()));
  return CleanCfgLine(line);
}

bool StartsWithNoCase(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
  return true;
}

bool ConfigLineReader::Next(ConfigLine* line) {
  if (!f_.GetLine(&piece_, kLinePiece)) return false;
  line->number = next_number_;
  // Tested on the raw piece, since cleaning cuts the LF off; a piece without one leaves the number
  // for the next piece.
  if (piece_.back() == '\n') ++next_number_;
  line->text = piece_;
  CleanConfigLine(line->text);
  if (!in_block_) {
    in_block_ = StartsWithNoCase(line->text, "BEGIN");
    line->place = in_block_ ? BlockPlace::kBegin : BlockPlace::kOutside;
  } else if (StartsWithNoCase(line->text, "END")) {
    in_block_ = false;
    line->place = BlockPlace::kEnd;
  } else {
    line->place = BlockPlace::kInside;
  }
  return true;
}

bool IsPlainNumber(std::string_view text) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  const size_t digits = p;
  while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
  // A sign alone, as in 'WRAP -', stops here: p has not moved past digits.
  if (p == digits) return false;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  return p == text.size();
}

KeywordValue ReadKeywordValue(const std::string& line, std::string_view word, ValueKind kind) {
  KeywordValue v;
  switch (kind) {
    case ValueKind::kNumber:
    case ValueKind::kSwitch:
      // Values above 32767 wrap: 40000 is kept as 40000 - 65536 = -25536.
      v.number = static_cast<int16_t>(ReadNumber16(line.c_str() + word.size()));
      v.not_a_number = !IsPlainNumber(std::string_view(line).substr(word.size()));
      break;
    case ValueKind::kText:
    case ValueKind::kPath:
      // Takes the whole line, as the value is sought after the first space: 'LOGOS A.TXT' matches
      // LOGO and gives A.TXT.
      v.text = GetKeywordValue(line);
      break;
    case ValueKind::kNone:
      break;
  }
  return v;
}

std::string NotANumberMessage(std::string_view word, const std::string& file, int line,
                              const std::string& text) {
  std::string shown = text;
  return std::string(word) + " in " + file + " line " + std::to_string(line) +
         " is not a number : " + TrimTrailing(shown);
}

}  // namespace volken
