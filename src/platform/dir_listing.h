// Case-blind lookups of names in a directory without reading the whole
// directory each time.
//
// Looking up a DOS name that does not exist as written (a backup about to be
// made, the intent file, a new file) reads its whole directory; an
// installation with thousands of areas in one hdr/ directory would pay for
// that with the square of its area count. The first lookup in a directory
// reads it once and keeps its names; from then on the kernel reports every
// change to it (inotify: creations, deletions and renames, this process's
// own and every other program's), and the kept listing is brought up to date
// from those reports before each lookup, so a lookup is as exact as a fresh
// read of the directory. Where the kernel cannot report (no inotify, too many
// watches, a lost report) the directory is read afresh every time.
#ifndef VOLKEN_PLATFORM_DIR_LISTING_H_
#define VOLKEN_PLATFORM_DIR_LISTING_H_

#include <string>

namespace volken {

// The spelling of `wanted` among the entries of directory `dir` ("" is the
// working directory): the exact name when there is such an entry, else the
// least entry in byte order that matches without regard to ASCII case;
// empty when none matches.
std::string FindInDirectory(const std::string& dir, const std::string& wanted);

// Lets every kept listing go, and its watch: from now on each lookup reads
// its directory afresh. The kernel lets go of the watches while the process
// goes on; at its end (or at the close of the reports' descriptor) it would
// wait for that, some milliseconds.
void EndDirectoryListings();

}  // namespace volken

#endif  // VOLKEN_PLATFORM_DIR_LISTING_H_
