// What a run may do to an area's file base, checked on the files before and
// after it (issue: a damaged file base is never made worse).
//
// Records are compared without the header text records (the header update
// writes those afresh): the others must be the old whole records in their
// order, byte for byte but for the description offset, and each record's
// description (read as the pass reads it: from its offset to its zero byte
// or the file's end; nothing for an offset outside the file) must be the old
// one, reformatted when the settings reformat file descriptions. Every
// offset of the new files points at a text of the description file, or is
// -1, and the index records carry the header records' offsets.
#ifndef VOLKEN_FUZZ_BASE_CHECK_H_
#define VOLKEN_FUZZ_BASE_CHECK_H_

#include <string>

#include "fuzz_support.h"
#include "text/desc_settings.h"

namespace volken::fuzz {

// The three files of area n in a snapshot of the scratch directory, below
// `dir` (the VOLKENPATH directory as a host path, relative): empty names
// when missing.
struct BaseFiles {
  const std::string* hdr = nullptr;
  const std::string* idx = nullptr;
  const std::string* txt = nullptr;
};
BaseFiles BaseOf(const Bundle& snapshot, const std::string& dir, int n);

// Whether the files of area n are the same in both snapshots (missing in
// both counts as the same).
bool SameBase(const Bundle& a, const Bundle& b, const std::string& dir, int n);

// Empty when `after` is a sound rewrite of `before` (/U), else what is
// wrong. `reformat` says whether file descriptions were reformatted with
// `settings` and `width` (LINELEN).
std::string CheckRewrite(const BaseFiles& before, const BaseFiles& after, bool reformat,
                         const DescSettings& settings, int width);

// Empty when only header text records changed between the two (a run
// without /U that refreshed the header text in place), else what is wrong.
std::string CheckInPlace(const BaseFiles& before, const BaseFiles& after);

// Names of backups and intent files ("fdbN.bak", "fdbN.upd") below `dir`.
std::string Leftovers(const Bundle& snapshot, const std::string& dir);

}  // namespace volken::fuzz

#endif  // VOLKEN_FUZZ_BASE_CHECK_H_
