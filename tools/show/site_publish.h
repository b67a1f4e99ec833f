// Where the site is written and how it is put in place.
//
// A site is built in a directory of its own beside the output directory,
// ".<name>.site-XXXXXX" in the same parent, and put in place only when it is
// complete: renameat2(RENAME_EXCHANGE) swaps the new directory with the old
// site in one step, so a reader of the web server finds the old site or the
// new one, never a mix and never nothing; the old site, now under the
// building directory's name, is removed afterwards. Where the file system
// cannot exchange, the old site is renamed aside first and the new one
// renamed into place (a moment without a site, never half of one). A
// missing output directory is made by the rename.
//
// The output directory is volken-show's: it must be missing, empty, or hold
// ".volken-site", the mark every site carries; anything else is refused and
// left alone (a directory of the installation must never be swapped away).
// An output directory that is a symbolic link stands for its target: the
// site is put in place there and the link stays.
//
// Two runs on the same output directory build in two directories and each
// puts its complete site in place; the last one stays. A building directory
// is locked (flock) while its run lives; one whose lock is free is the
// leftover of a killed run and the next run removes it. (It is made as
// ".<name>.new-XXXXXX", locked, and only then renamed, so that no run finds
// another's building directory before its lock.)
#ifndef VOLKEN_TOOLS_SHOW_SITE_PUBLISH_H_
#define VOLKEN_TOOLS_SHOW_SITE_PUBLISH_H_

#include <memory>
#include <string>

namespace volken::show {

// The mark of a site; its presence lets a later run replace the directory.
inline constexpr const char* kSiteMark = ".volken-site";

class SiteDir {
 public:
  // Checks the output directory and makes the building directory. Null
  // with *why set when the site cannot be built there.
  static std::unique_ptr<SiteDir> Begin(const std::string& outdir, std::string* why);
  // The building directory unless Publish ran: it goes with everything in it.
  ~SiteDir();
  SiteDir(const SiteDir&) = delete;
  SiteDir& operator=(const SiteDir&) = delete;

  // A descriptor of the building directory for openat.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Puts the site in place (its files on the disk first) and removes the
  // old one. False with *why when it cannot: the old site then stays.
  bool Publish(std::string* why);

 private:
  SiteDir() = default;

  std::string parent_;  // the directory that holds the output directory
  std::string name_;    // the output directory's name in it
  std::string path_;    // the building directory
  int fd_ = -1;         // open and flocked while the run lives
  bool published_ = false;
};

// Removes `path` and everything below it (links are removed, not followed).
void RemoveTree(const std::string& path);

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_SITE_PUBLISH_H_
