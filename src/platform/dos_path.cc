/*
 * Turns DOS-style names into host paths and tells whether two paths mean one file. A name first
 * goes through TranslateDrive, which maps the drive and turns the backslashes; ResolveCaseBlind
 * then gives components that do not exist as written the spelling FindInDirectory finds on the
 * disk. Separately, IdentifyHostPath follows a host path through its symbolic links and fills a
 * FileIdentity, which SameFile and SameFileKey work on. Failures come back as errno values or
 * kNoCurrentDrive, success as 0.
 */
#include "platform/dos_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/dir_listing.h"

namespace volken {

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// lstat does not follow links, so a dangling symbolic link counts as present and its name is kept
// as spelled.
bool Present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// An identity's file, as stat found it.
void Found(const struct stat& st, FileIdentity* out) {
  out->exists = true;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->regular = S_ISREG(st.st_mode);
  out->directory = S_ISDIR(st.st_mode);
}

}  // namespace

// Clearing bit 0x20 makes the letter a capital, so c: and C: meet the same map entry; 0 means the
// name has no drive prefix.
char DriveOf(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return static_cast<char>(name[0] & ~0x20);
  return 0;
}

int TranslateDrive(std::string_view name, const DriveMap& drives, std::string* host,
                   char current_drive) {
  char letter = DriveOf(name);
  if (letter != 0) {
    name.remove_prefix(2);
  } else if (!name.empty() && name[0] == '\\') {
    // The root of the current drive, as on DOS.
    if (current_drive == 0) return kNoCurrentDrive;
    letter = current_drive;
  } else {
    // A host path.
    std::string out;
    // Without a drive only the separators change; "." and ".." stay in the path for the system to
    // interpret.
    for (char c : name) out.push_back(c == '\\' ? '/' : c);
    *host = std::move(out);
    return 0;
  }
  auto it = drives.find(letter);
  if (it == drives.end()) return ENOENT;
  // "X:name" is from the drive's root like "X:\name"; ".." stops there.
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const size_t cut = name.find_first_of("\\/");
    const std::string_view part = name.substr(0, cut);
    name.remove_prefix(cut == std::string_view::npos ? name.size() : cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // D:\a\..\..\b leaves just b, since a ".." with nothing before it is dropped and cannot
      // climb out of the drive's directory.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // Trailing slashes go so that the join below adds exactly one: a drive mapped to /bbs/ turns
  // D:\x into /bbs/x, one mapped to / gives /x.
  std::string out = it->second;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  for (std::string_view part : parts) {
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(part);
  }
  *host = std::move(out);
  return 0;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// The result points into `entries` and lasts only as long as that vector is unchanged; null means
// no match. An exact name wins even after a case-blind match was found.
const std::string* PickCaseBlind(std::string_view wanted, const std::vector<std::string>& entries) {
  const std::string* best = nullptr;
  for (const std::string& e : entries) {
    if (e == wanted) return &e;
    if (SameNameIgnoringCase(e, wanted) && (best == nullptr || e < *best)) best = &e;
  }
  return best;
}

// Walks the path from the left and looks up only components absent as spelled. With only
// /bbs/files on the disk, /BBS/Files/x.txt becomes /bbs/files/x.txt; after the first miss the rest
// is kept as written.
std::string ResolveCaseBlind(const std::string& path) {
  if (path.empty() || Present(path)) return path;  // every component exact
  std::string out;
  size_t i = 0;
  if (path[0] == '/') {
    out = "/";
    i = 1;
  }
  bool searching = true;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string comp = path.substr(i, j - i);
    bool last = j == path.size();
    if (!comp.empty()) {
      std::string dir = out;
      // The kept listings are keyed by the directory's spelling, so the trailing slash is dropped;
      // "/" stays, and "" stands for the working directory.
      if (!dir.empty() && dir != "/" && dir.back() == '/') dir.pop_back();
      std::string joined = out + comp;
      if (searching && comp != "." && comp != ".." && !Present(joined)) {
        std::string found = FindInDirectory(dir, comp);
        if (found.empty()) {
          searching = false;  // nothing below a missing directory exists
        } else {
          joined = out + found;
        }
      }
      out = joined;
      if (!last) out.push_back('/');
    } else if (!last && !out.empty() && out.back() != '/') {
      out.push_back('/');
    }
    i = j + 1;
  }
  return out;
}

int DosToHostPath(std::string_view name, const DriveMap& drives, std::string* host,
                  char current_drive) {
  std::string translated;
  int err = TranslateDrive(name, drives, &translated, current_drive);
  if (err != 0) return err;
  *host = ResolveCaseBlind(translated);
  return 0;
}

// Only the directory part is matched to the disk. The last component keeps the caller's case even
// when a differently cased file exists, which is how this differs from DosToHostPath.
int DosToNewHostPath(std::string_view name, const DriveMap& drives, std::string* host,
                     char current_drive) {
  std::string translated;
  int err = TranslateDrive(name, drives, &translated, current_drive);
  if (err != 0) return err;
  const size_t slash = translated.find_last_of('/');
  if (slash == std::string::npos) {
    *host = translated;
  } else if (slash == 0) {
    *host = translated;  // a file in the root directory
  } else {
    *host = ResolveCaseBlind(translated.substr(0, slash)) + translated.substr(slash);
  }
  return 0;
}

// Existing files are the same by device and inode, so hard links match under different paths. For
// two absent files the existing directory part must match exactly and only the rest is compared
// without case.
bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists || b.exists)
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
  return a.existing == b.existing && a.path.compare(0, a.existing, b.path, 0, b.existing) == 0 &&
         SameNameIgnoringCase(std::string_view(a.path).substr(a.existing),
                              std::string_view(b.path).substr(b.existing));
}

// Two keys are equal exactly when SameFile holds. An absent /bbs/New.TXT below an existing /bbs
// gives n4:/bbs/new.txt; the leading letter keeps such keys apart from inode keys.
std::string SameFileKey(const FileIdentity& id) {
  if (id.exists) return "i" + std::to_string(id.device) + ":" + std::to_string(id.inode);
  std::string rest = id.path.substr(std::min(id.existing, id.path.size()));
  for (char& c : rest) c = AsciiLower(c);
  return "n" + std::to_string(id.existing) + ":" + id.path.substr(0, id.existing) + rest;
}

// A path that does not exist is still a success: 0 is returned with `exists` false and `existing`
// marking where the part found on the disk ends.
int IdentifyHostPath(const std::string& host, FileIdentity* out) {
  *out = FileIdentity{};
  std::string start = host;
  if (start.empty() || start[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return errno;
    start = std::string(cwd) + "/" + start;
    std::free(cwd);
  }
  // The components still to walk, the next one last.
  std::vector<std::string> todo;
  auto push = [&todo](const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = path.find('/', i);
      if (j == std::string::npos) j = path.size();
      parts.push_back(path.substr(i, j - i));
      i = j + 1;
    }
    // Parts go in reversed because the walk takes from the back; a link's target is thus walked
    // before what followed the link.
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(start);
  std::string resolved;              // existing, links followed; "" is the root
  std::vector<std::string> missing;  // the components behind it that do not exist
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (!missing.empty()) {
      // Nothing on the disk to follow: ".." takes the last missing one back.
      if (part == "..") {
        // Once the last missing component is taken back, the walk checks the disk again.
        missing.pop_back();
      } else {
        missing.push_back(part);
      }
      continue;
    }
    if (part == "..") {
      // At the root `resolved` is empty and find_last_of gives npos; min makes that 0, so ".."
      // stays at the root and erase does not throw.
      resolved.erase(std::min(resolved.size(), resolved.find_last_of('/')));
      continue;
    }
    const std::string candidate = resolved + "/" + part;
    struct stat st;
    if (lstat(candidate.c_str(), &st) != 0) {
      // Other errors, such as a directory that may not be searched, leave open whether the name
      // exists, so they end the walk.
      if (errno != ENOENT && errno != ENOTDIR) return errno;
      missing.push_back(part);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // Symbolic links nest at most as deep as the kernel follows them.
      constexpr int kMaxLinks = 40;
      if (++links > kMaxLinks) return ELOOP;
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = readlink(candidate.c_str(), target.data(), target.size());
      if (n < 0) return errno;
      target.resize(static_cast<size_t>(n));
      // A relative target goes on from the link's own directory, which `resolved` still holds:
      // /a/l pointing to ../b leads to /b.
      if (!target.empty() && target[0] == '/') resolved.clear();
      push(target);
      continue;
    }
    resolved = candidate;
  }
  out->path = resolved.empty() ? "/" : resolved;
  out->existing = out->path.size();
  if (missing.empty()) {
    struct stat st;
    if (stat(out->path.c_str(), &st) != 0) return errno;
    Found(st, out);
    return 0;
  }
  for (const std::string& part : missing) {
    if (out->path.back() != '/') out->path.push_back('/');
    out->path += part;
  }
  return 0;
}

// Spares the component walk for an existing name that is no link itself. The path is then stored
// as given, with links in its directories unresolved, which does not affect SameFile because it
// compares existing files by device and inode.
int QuickIdentifyHostPath(const std::string& host, FileIdentity* out) {
  *out = FileIdentity{};
  // A name that is a link (or none) is followed the long way.
  struct stat st;
  if (lstat(host.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? IdentifyHostPath(host, out) : errno;
  if (S_ISLNK(st.st_mode)) return IdentifyHostPath(host, out);
  out->path = host;
  out->existing = host.size();
  Found(st, out);
  return 0;
}

}  // namespace volken
