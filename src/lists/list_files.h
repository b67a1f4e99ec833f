// The files around the file lists: the templates they read whole and the
// last-run stamp file.
//
// Last-run stamp file (FROMLAST), 9 bytes, binary:
//   0 day of month   1 month (1 to 12)   2 year (u16, four digits)
//   4 day of week (0 = Sunday)   5 hour   6 minute   7 second   8 hundredths
// A file shorter than 9 bytes is taken as missing.
#ifndef VOLKEN_LISTS_LIST_FILES_H_
#define VOLKEN_LISTS_LIST_FILES_H_

#include <array>
#include <cstdint>
#include <string>

#include "core/context.h"
#include "platform/platform.h"
#include "ra/le_bytes.h"

namespace volken {

struct LastRunStamp {
  static constexpr size_t kSize = 9;
  std::array<uint8_t, kSize> b{};

  LocalTime time() const {
    LocalTime t;
    t.day = b[0];
    t.month = b[1];
    t.year = GetU16(&b[2]);
    t.weekday = b[4];
    t.hour = b[5];
    t.minute = b[6];
    t.second = b[7];
    t.hundredths = b[8];
    return t;
  }
  void set_time(const LocalTime& t) {
    b[0] = static_cast<uint8_t>(t.day);
    b[1] = static_cast<uint8_t>(t.month);
    PutU16(&b[2], static_cast<uint16_t>(t.year));
    b[4] = static_cast<uint8_t>(t.weekday);
    b[5] = static_cast<uint8_t>(t.hour);
    b[6] = static_cast<uint8_t>(t.minute);
    b[7] = static_cast<uint8_t>(t.second);
    b[8] = static_cast<uint8_t>(t.hundredths);
  }
};

// Reads the template file `name` whole into *text (opened for reading only,
// deny-write), saying once when it has LF line ends. False, after "Cannot
// open %s (%s) : %s", when it cannot be opened or read; the caller ends the
// run with its own message.
bool ReadTemplate(RunContext& ctx, const std::string& name, std::string* text);

}  // namespace volken

#endif  // VOLKEN_LISTS_LIST_FILES_H_
