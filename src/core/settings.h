// The run settings: command-line options and main-configuration values for
// the whole run. Numbers are signed 16-bit, 0 meaning off; texts are kept
// whole (a configuration line holds at most 255 characters).
#ifndef VOLKEN_CORE_SETTINGS_H_
#define VOLKEN_CORE_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace volken {

struct RunSettings {
  // Command line.
  std::string cfg_name = "tivekcfg.cfg";
  uint16_t first_area = 0;
  uint16_t last_area = 0;  // 0: no limit (65535 from the area loop on)
  int16_t export_bbs = 0;  // /E
  int16_t update = 0;      // /U
  int16_t make_lists = 0;  // /N
  int16_t force_db = 0;    // /D

  // Main configuration, in keyword table order.
  std::string ra_area_cfg;   // VOLKENCFGPATH
  std::string ra_base_path;  // VOLKENPATH
  int16_t uploader = 0;
  int16_t uldate = 0;
  int16_t count_digit = 0;
  int16_t firstx = 0;
  int16_t wrap = 0;
  int16_t linelen = 0;
  int16_t strip_high = 0;
  std::string strip_table;  // STRIPTABLE
  int16_t dowrap = 0;       // also /R
  int16_t attrib = 0;
  std::string ra_header;  // RAHEADER
  std::string grp_path;   // GRPPATH
  int16_t desc_begin = 0;
  int16_t add_blank = 0;
  std::string cd_files_bbs;  // CDFILESBBS
  int16_t add_header_ra = 0;
  std::string logo;     // LOGO
  std::string fbbsfmt;  // FBBSFMT file name
  int16_t file_close = 0;
  int16_t full_strip = 0;
  int16_t giga_high = 0;
  // LOCKWAIT: the minutes a wait on a file another program holds may last;
  // 0 (or less): no limit.
  int16_t lock_wait = 0;

  // First line of the FBBSFMT file as read in binary mode, or none.
  std::optional<std::string> fbbs_template;
  // The codes of the strip table (STRIPTABLE), up to its first zero.
  std::string strip_codes;
  // DRIVE lines.
  DriveMap drives;
};

}  // namespace volken

#endif  // VOLKEN_CORE_SETTINGS_H_
