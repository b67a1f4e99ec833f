// One file list definition: the settings of its block of the configuration
// file, as the block's lines leave them. What the run does with a list (its
// file, its statistics and top-ten table, the state of the current area) is
// the lists' own (FileLists).
//
// Blocks ("BEGIN" ... "END FILES") are numbered in file order from 0; block 0
// is the defaults block, which never makes a list of its own: every later
// block starts as a copy of it as it stands at that moment. Lists are the
// blocks 1 and up, and "%03d" of that number names them in messages and in
// AREATMP.STC.
#ifndef VOLKEN_LISTS_FILE_LIST_DEF_H_
#define VOLKEN_LISTS_FILE_LIST_DEF_H_

#include <cstdint>
#include <optional>
#include <string>

namespace volken {

struct FileListDef {
  std::string database_dir;  // DATABASE: directory of the list's database
  // The list feeds a database: what the database outputs made of its
  // DATABASE line (ListDatabase, file_lists.h); stays false without them.
  bool database_enabled = false;
  std::string output_name;  // OUTFILE: the list file; empty: no list file
  std::string banner_name;  // TOPBANNER: copied raw to the head of the list file
  std::string header_name;  // HEADER: written before each area's entries
  std::string footer_name;  // FOOTER: written after each area's entries
  std::string bottom_name;  // BOTTOM: appended at the end of the run
  std::string separator;    // SEPARATOR: pattern of the line after each file
  int16_t security = 0;     // SECURITY: highest area security level taken
  // NEWDAYS: files uploaded within so many days; 0 off. A DATABASE line
  // sets it too (DecodeFileListCfg).
  int16_t new_days = 0;
  int16_t old_days = 0;     // OLDDAYS, stored negated: files at least so old; 0 off
  int16_t group = 0;        // GROUP: group the areas must belong to; 0 any
  std::string topdl_cfg;    // TOPDL: stat configuration of the top-ten report
  bool topdl_line = false;  // a TOPDL line was read (with a value or not)
  std::string toparea_cfg;  // TOPAREA: most downloaded areas report
  std::string volume_cfg;   // VOLUME: largest areas report
  int16_t ntopdl = 0;       // NTOPDL: entries of the top-ten table
  int16_t ntoparea = 0;     // NTOPAREA: areas per ranking report; AREATMP.STC records
  bool missing = false;     // MISSING: files with attribute bit 5 are listed too
  uint32_t flags = 0;       // FLAG: flags the list holds; 0 no flag test
  // AREALST: the area list file's cleaned lines, each followed by a blank
  // (MatchAreaList tokens); none: every area passes.
  std::optional<std::string> area_list;
  std::string area_list_name;  // the file they come from
  bool include = false;        // INCLUDE: text records are written too
  // LSTFMT: the first line of the entry template file; none: no entry line.
  std::optional<std::string> entry_template;
  std::string entry_template_name;  // the file it comes from
  bool only_free = false;           // ONLYFREE
  bool add_blank = false;           // ADDBLANK: a blank line after each file entry
  bool path_list = false;           // PATHLIST: one path per file, nothing else
  int16_t buf_size = 0;             // BUFSIZE: accepted (list files have buffers of 64 KiB or more)
  bool since_last_run = false;      // FROMLAST: only files uploaded after the last run
  std::string last_run_name;        // FROMLAST: the last-run stamp file
};

}  // namespace volken

#endif  // VOLKEN_LISTS_FILE_LIST_DEF_H_
