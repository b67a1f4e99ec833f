// The main configuration file: keyword lines read into RunSettings.
//
// Lines and keywords follow the rules of config/config_lines.h: a line is
// cleaned (blanks trimmed, cut at ';', CR or LF); its keyword is the first of
// the 23 keywords, in table order, whose letters begin the line, case alike
// ('WRAPPING 1' is a WRAP line). Numbers are read C-style and kept as their
// low 16 bits; text values are one word or a double-quoted text. A keyword
// given twice keeps its last value. Besides the 23, "DRIVE X <dir>" maps a
// DOS drive letter to a host directory, for the whole file, and "LOCKWAIT
// <minutes>" ends a wait on a file another program holds once it has lasted
// longer (0 or none: no limit).
#ifndef VOLKEN_CONFIG_MAIN_CONFIG_H_
#define VOLKEN_CONFIG_MAIN_CONFIG_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/run_files.h"
#include "core/settings.h"
#include "platform/stream.h"

namespace volken {

// Reads the file named by settings.cfg_name; ends the run with "Enable to open
// Configuration File" when it cannot be opened. Sets the platform's DRIVE map.
// Warnings, each with the file, the line number and the cleaned line: a line
// outside the file-list blocks (BEGIN ... END FILES) that holds no keyword
// shows "Unknown keyword in %s line %d : %s" and is ignored; a number
// keyword whose value is not a plain number (read as C's atoi reads it all
// the same) "%s in %s line %d is not a number : %s", with the keyword first;
// a DRIVE line without its letter or directory "Bad DRIVE line in %s line %d
// : %s" (wherever they stand: the main keywords in the blocks count too).
void ReadMainConfig(RunContext& ctx);

// Applies one raw line (as read, up to 255 characters) to the settings;
// the values of FBBSFMT lines are added to *fbbsfmt (to be loaded by the
// caller) instead of loaded. False for a line that holds no keyword (an
// empty line or a comment is not such a line). Used by ReadMainConfig and
// by tests.
bool ApplyConfigLine(std::string line, RunSettings& s, std::vector<std::string>* fbbsfmt);

// Applies every line of the open configuration file `f`, named `name`, to
// `s` as ReadMainConfig does, handing each of its warnings to `warn` (may
// be empty).
void ApplyConfigFile(Stream& f, const std::string& name, RunSettings& s,
                     std::vector<std::string>* fbbsfmt,
                     const std::function<void(const std::string&)>& warn);

// Whether a cleaned line is a main configuration line: one of the 23
// keywords (by its first letters, in any case) or a DRIVE line, good or bad.
// The list reader uses it for the lines inside the list blocks, which the
// main reader applies and warns of.
bool IsMainConfigLine(std::string_view cleaned);

// The text value of a keyword line: after the first space, blanks and tabs
// skipped; a double-quoted text (to the next quote or the end), else the word
// up to the next space or tab. None when there is no space or nothing follows.
std::optional<std::string> GetKeywordValue(std::string_view line);

// A "DRIVE" line: its letter (upper case) and directory; false when the line
// is not one or lacks either.
bool ParseDriveLine(std::string_view cleaned, char* letter, std::string* dir);

// The files the main configuration names that a run reads, for the check
// of its files (core/run_files.h): the configuration file itself,
// STRIPTABLE, LOGO, RAHEADER, FBBSFMT and the Remote Access configuration
// files.
void AddMainConfigFiles(const RunSettings& s, RunFiles& files);

// The first line of the template file (up to 255 characters with its LF), or
// none for an empty file or line. The file is opened for reading only. Ends
// the run with "Enable to Open tmplt file : %s" when it cannot be opened.
std::optional<std::string> LoadTemplateFile(RunContext& ctx, const std::string& name);

}  // namespace volken

#endif  // VOLKEN_CONFIG_MAIN_CONFIG_H_
