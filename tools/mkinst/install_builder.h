// Builds Remote Access installations from a readable text description, for
// the tests, the demo and the benchmarks (no binary fixtures are kept).
//
// The description is line-oriented; '#' starts a comment line. Each line is a
// directive followed by key=value pairs. Values are bare words or double-
// quoted texts with the escapes \\ \" \r \n \t \0 and \xNN; numbers are
// decimal, negative, or 0x hexadecimal.
//
//   areas <file>        the file-area configuration file to write (default FILES.RA)
//   groups <file>       the file-group configuration file (default FGROUPS.RA)
//   area name=.. path=.. attr=N group=N groups=a,b,c as=N security=N flags=N text=..
//   area unused         a record not in use (name length 0)
//   group name=.. value=N
//   raw <file> <hex>    appends raw bytes to a file (a trailing partial record)
//
// Any area or group line also takes set=OFFSET:HEX (repeatable) to patch raw
// bytes of its record after the fields are laid (damaged length bytes).
// File names are relative to the output directory; missing directories are
// created.
#ifndef VOLKEN_TOOLS_MKINST_INSTALL_BUILDER_H_
#define VOLKEN_TOOLS_MKINST_INSTALL_BUILDER_H_

#include <string>

namespace volken {

// Writes the installation described by `text` below `out_dir`. Returns false
// with *error set (line number and reason) on a description it cannot read.
bool BuildInstallation(const std::string& text, const std::string& out_dir, std::string* error);

}  // namespace volken

#endif  // VOLKEN_TOOLS_MKINST_INSTALL_BUILDER_H_
