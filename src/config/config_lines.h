// The lines of volken's configuration file as both of its readers take them:
// the main configuration's keyword lines (config/main_config.h) and the
// file-list blocks (lists/file_lists.h), with the keyword tables they share.
//
// Lines. A line is read in pieces of at most 255 characters (a longer line
// gives several pieces, each taken as a line, under the same line number);
// a zero byte ends it, and it is cleaned (CleanCfgLine: blanks trimmed at
// both ends, cut at the first ';', CR or LF). Outside a block a line that
// begins with "BEGIN" (any case) opens one; inside, a line that begins with
// "END" ("END FILES", or anything else that begins so) closes it. Blocks do
// not nest: a BEGIN line inside one is an ordinary line of the block.
//
// Keywords. A line's keyword is the first entry of its table, in table
// order, whose letters begin the line, any case ('WRAPPING 1' is a WRAP
// line). The value is read as the keyword's kind says:
//   number  C-style from the character right after the keyword (blanks and
//           tabs skipped, optional sign, digits, 0 when there are none), its
//           low 16 bits: 'SECURITY 50' gives 50, 'SECURITY=50' 0. A value
//           that is not a plain number ('WRAP ON', 'LINELEN=45', 'WRAP'
//           alone, '45x') is read so all the same, and its reader says
//           "%s in %s line %d is not a number : %s" (the keyword, the file,
//           the line number and the line)
//   switch  a number that is off when 0 and on otherwise
//   text    GetKeywordValue (config/main_config.h): one word or a quoted
//           text; a line without one leaves the setting as it was
//   path    a text that names a file or directory (a DOS path)
//   none    nothing after the keyword is read: the line itself switches on
#ifndef VOLKEN_CONFIG_CONFIG_LINES_H_
#define VOLKEN_CONFIG_CONFIG_LINES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/stream.h"

namespace volken {

// Where a line stands with respect to the file-list blocks.
enum class BlockPlace {
  kOutside,  // a line of the main configuration alone
  kBegin,    // the BEGIN line that opens a block
  kInside,   // a line of a block
  kEnd,      // the END line that closes it
};

struct ConfigLine {
  std::string text;  // cleaned
  int number = 0;    // from 1; the pieces of a long line share theirs
  BlockPlace place = BlockPlace::kOutside;
};

// Reads the lines of an open configuration file in order.
class ConfigLineReader {
 public:
  explicit ConfigLineReader(Stream& f) : f_(f) {}
  // The next line; false at the end of the file.
  bool Next(ConfigLine* line);
  // A block is open: its END line has not come yet.
  bool in_block() const { return in_block_; }

 private:
  Stream& f_;
  std::string piece_;
  int next_number_ = 1;
  bool in_block_ = false;
};

// The line as the readers take it: cut at a zero byte, then cleaned.
std::string& CleanConfigLine(std::string& line);

// `line` begins with `word` (upper case), any case.
bool StartsWithNoCase(std::string_view line, std::string_view word);

enum class ValueKind { kNumber, kSwitch, kText, kPath, kNone };

// The value of a keyword line, read as its kind says.
struct KeywordValue {
  int16_t number = 0;               // kNumber, kSwitch
  bool not_a_number = false;        // kNumber, kSwitch: see above
  std::optional<std::string> text;  // kText, kPath; none: the line holds no value
};

KeywordValue ReadKeywordValue(const std::string& line, std::string_view word, ValueKind kind);

// Blanks, an optional sign, at least one digit, blanks, and nothing else.
bool IsPlainNumber(std::string_view text);

// "%s in %s line %d is not a number : %s".
std::string NotANumberMessage(std::string_view word, const std::string& file, int line,
                              const std::string& text);

// A keyword of a table: its word, the kind of its value and where the value
// goes in `Settings`: a number (kNumber, kSwitch), an on/off (kSwitch: the
// number is not 0; kNone: on) or a text (kText, kPath, kept when the line has
// none). A keyword with none of them is accepted and its value goes nowhere,
// unless its `action` has the reader do more with it.
template <typename Settings, typename Action>
struct Keyword {
  constexpr Keyword(std::string_view w, ValueKind k, Action a = {}) : word(w), kind(k), action(a) {}
  constexpr Keyword(std::string_view w, ValueKind k, int16_t Settings::*n, Action a = {})
      : word(w), kind(k), number(n), action(a) {}
  constexpr Keyword(std::string_view w, ValueKind k, bool Settings::*o, Action a = {})
      : word(w), kind(k), on(o), action(a) {}
  constexpr Keyword(std::string_view w, ValueKind k, std::string Settings::*t, Action a = {})
      : word(w), kind(k), text(t), action(a) {}

  // Stores `v` where the keyword's value goes.
  void Store(const KeywordValue& v, Settings& s) const {
    if (number != nullptr) s.*number = v.number;
    if (on != nullptr) s.*on = kind == ValueKind::kNone || v.number != 0;
    if (text != nullptr && v.text) s.*text = *v.text;
  }
  KeywordValue Read(const std::string& line) const { return ReadKeywordValue(line, word, kind); }

  std::string_view word;
  ValueKind kind;
  int16_t Settings::*number = nullptr;
  bool Settings::*on = nullptr;
  std::string Settings::*text = nullptr;
  Action action{};
};

// The keyword of `table` that the cleaned `line` begins with, or null.
template <typename K>
const K* FindKeyword(std::span<const K> table, std::string_view line) {
  for (const K& k : table)
    if (StartsWithNoCase(line, k.word)) return &k;
  return nullptr;
}

}  // namespace volken

#endif  // VOLKEN_CONFIG_CONFIG_LINES_H_
