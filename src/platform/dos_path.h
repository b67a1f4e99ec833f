// DOS names to host paths.
//
// Names in configuration files and Remote Access records are DOS paths. They
// are translated when a file is used, never where the program writes them:
// "X:" at the start becomes the host directory mapped to drive X (a DRIVE
// line), and a '\' at the start the root of the current drive; '\'
// separates directories, everything else passes byte for byte. On a drive,
// as on DOS, "." is the directory itself and ".." its parent, which stops at
// the drive's root: no DOS name leaves the directory its drive is mapped to.
// DOS names are case-blind, host names are not: each component is looked up
// on the disk with its exact spelling first, else the first directory entry
// in byte order that matches without regard to ASCII case, else as written
// (a file about to be created).
#ifndef VOLKEN_PLATFORM_DOS_PATH_H_
#define VOLKEN_PLATFORM_DOS_PATH_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace volken {

// DRIVE translation and separators, no disk access. 0; ENOENT for a drive
// letter without a mapping; kNoCurrentDrive for a name that begins with a
// backslash when `current_drive` is 0. Any other name is a host path
// (relative ones stay relative to the working directory; a leading '/' and
// ".." are the host's).
int TranslateDrive(std::string_view name, const DriveMap& drives, std::string* host,
                   char current_drive = 0);
// The drive letter a name begins with ('A'..'Z'), or 0.
char DriveOf(std::string_view name);

// True when a and b are equal with ASCII letters compared case-blind; other
// bytes must be equal.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The entry that `wanted` names among a directory's entries: the exact
// spelling, else the least (in byte order) case-blind match; nullptr when
// there is none.
const std::string* PickCaseBlind(std::string_view wanted, const std::vector<std::string>& entries);

// Resolves every component of a host path case-blind on the disk (see above).
// Components past the first that matches nothing are kept as written.
std::string ResolveCaseBlind(const std::string& path);

// TranslateDrive, then ResolveCaseBlind.
int DosToHostPath(std::string_view name, const DriveMap& drives, std::string* host,
                  char current_drive = 0);
// The same for a file about to be created under exactly its name: the
// directories are resolved case-blind, the last component is kept as written.
int DosToNewHostPath(std::string_view name, const DriveMap& drives, std::string* host,
                     char current_drive = 0);

// The identity of the host path `host` (Platform::Identify): absolute (a
// relative one from the working directory), every symbolic link followed
// as the kernel follows it, "." and ".." resolved, and where it exists its
// device and inode. 0, or the error of a lookup that failed otherwise than
// on a missing name (ELOOP for too many links).
int IdentifyHostPath(const std::string& host, FileIdentity* out);
// The same for Platform::QuickIdentify: an existing file whose name is no
// link by its host path, device and inode; every other name as above.
int QuickIdentifyHostPath(const std::string& host, FileIdentity* out);

}  // namespace volken

#endif  // VOLKEN_PLATFORM_DOS_PATH_H_
