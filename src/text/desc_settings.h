// The settings the description steps read, handed in by the caller.
//
// Numbers are the run settings as configured (0 means off); the switches are
// the settings tested for "not 0".
#ifndef VOLKEN_TEXT_DESC_SETTINGS_H_
#define VOLKEN_TEXT_DESC_SETTINGS_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace volken {

// The strip table as a set of byte values, for a lookup per character.
struct StripSet {
  std::array<bool, 256> in{};
  bool low_members = false;  // a member below 128 (tables usually hold only high ones)
  // The members from 128 on by their low four bits: bit k of high_rows[b]
  // says whether 128 + 16 * k + b is one.
  std::array<uint8_t, 16> high_rows{};

  bool Has(char c) const { return in[static_cast<unsigned char>(c)]; }
  // Whether `text` holds a member. It runs for every description of a base:
  // without low members sixteen bytes are looked up at a time.
  bool HoldsAny(std::string_view text) const;
};

// Builds the set from a strip table: the codes up to its first zero byte
// (or to the end of `table` when it holds none). Byte 0 is never a member,
// so a loaded 256-byte table can be passed whole.
StripSet MakeStripSet(std::string_view table);

// Whether the processor has the byte shuffle (SSSE3) that the description
// steps use sixteen bytes at a time; asked once per run.
bool HasByteShuffle();

struct DescSettings {
  bool dowrap = false;     // DOWRAP, also set by /R: reformat descriptions
  bool wrap = false;       // WRAP: word-wrap reformatted descriptions
  bool striphigh = false;  // STRIPHIGH: drop strip-table characters
  bool fullstrip = false;  // FULLSTRIP: punctuation clean-up
  int linelen = 0;         // LINELEN: the width the file pass wraps to
  int firstx = 0;          // FIRSTX: spaces before each laid-out line
  int descbegin = 0;       // DESCBEGIN: its low byte prefixes FILES.BBS lines
  StripSet strip;          // the strip table
};

}  // namespace volken

#endif  // VOLKEN_TEXT_DESC_SETTINGS_H_
