// The strip-character table: the codes that description processing removes
// (STRIPHIGH on) or that keep a description from being reformatted.
//
// The file lists one range of decimal codes per line: a first number from the
// line's start, a second from its fifth character on ('176 223'). A line
// without a first number repeats the current first code. The table holds at
// most 255 codes and a terminating zero; further codes are ignored. Users
// treat it as a string: a code after a zero byte has no effect.
#ifndef VOLKEN_CONFIG_STRIP_TABLE_H_
#define VOLKEN_CONFIG_STRIP_TABLE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"

namespace volken {

struct StripTable {
  std::array<uint8_t, 256> codes{};  // zero-terminated
  // The codes up to the first zero.
  std::string_view view() const;
};

// Builds the table from the file's lines (each as read, up to 255 bytes).
class StripTableBuilder {
 public:
  void AddLine(std::string_view line);
  const StripTable& table() const { return table_; }

 private:
  void Append(uint8_t code);
  StripTable table_;
  size_t count_ = 0;
  int16_t first_ = 0;
};

// Loads the file named by STRIPTABLE; ends the run with "Enable to read Strip
// characters table" when it cannot be opened.
StripTable LoadStripTable(RunContext& ctx);

}  // namespace volken

#endif  // VOLKEN_CONFIG_STRIP_TABLE_H_
