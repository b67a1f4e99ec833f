/*
 * Turns DOS names into host paths in two stages. TranslateDrive works on the text alone, replacing
 * the drive letter by its mapped directory and backslashes by slashes; ResolveCaseBlind then walks
 * the components and takes over the spelling found on disk. DosToHostPath resolves the whole path,
 * DosToNewHostPath just the directory part. An unmapped drive ends either with ENOENT and leaves
 * *host unchanged.
 */
#include "platform/dos_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/dir_listing.h"

namespace volken {

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Present(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as present even when its target is
  // missing.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

int TranslateDrive(std::string_view name, const DriveMap& drives, std::string* host) {
  std::string out;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43), so the map's keys must be upper case;
    // the range check above keeps other characters out.
    char letter = static_cast<char>(name[0] & ~0x20);
    auto it = drives.find(letter);
    if (it == drives.end()) return ENOENT;
    out = it->second;
    name.remove_prefix(2);
    // "X:name" is relative to the drive's directory, like "X:\name".
    if (!name.empty() && name[0] != '\\' && name[0] != '/' && !out.empty() && out.back() != '/')
      out.push_back('/');
    // With C mapped to "/dos/", "C:\ra" loses its backslash here and becomes "/dos/ra", not
    // "/dos//ra".
    if (!name.empty() && (name[0] == '\\' || name[0] == '/') && !out.empty() && out.back() == '/')
      name.remove_prefix(1);
  }
  for (char c : name) out.push_back(c == '\\' ? '/' : c);
  *host = std::move(out);
  return 0;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

const std::string* PickCaseBlind(std::string_view wanted, const std::vector<std::string>& entries) {
  const std::string* best = nullptr;
  for (const std::string& e : entries) {
    // An exact match wins at once; otherwise the least match is kept, so the order of the entries
    // does not affect the result.
    if (e == wanted) return &e;
    if (SameNameIgnoringCase(e, wanted) && (best == nullptr || e < *best)) best = &e;
  }
  return best;
}

std::string ResolveCaseBlind(const std::string& path) {
  if (path.empty() || Present(path)) return path;  // every component exact
  std::string out;
  size_t i = 0;
  if (path[0] == '/') {
    out = "/";
    i = 1;
  }
  // Cleared at the first component without a match; the remaining ones are then appended as
  // written, with no more disk lookups.
  bool searching = true;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string comp = path.substr(i, j - i);
    bool last = j == path.size();
    if (!comp.empty()) {
      // The directory is passed on without its trailing slash, except for the root; it is empty
      // for the first component of a relative path.
      std::string dir = out;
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
    // After the last component this is one past the path's size, which ends the loop.
    i = j + 1;
  }
  return out;
}

int DosToHostPath(std::string_view name, const DriveMap& drives, std::string* host) {
  std::string translated;
  int err = TranslateDrive(name, drives, &translated);
  if (err != 0) return err;
  *host = ResolveCaseBlind(translated);
  return 0;
}

int DosToNewHostPath(std::string_view name, const DriveMap& drives, std::string* host) {
  std::string translated;
  int err = TranslateDrive(name, drives, &translated);
  if (err != 0) return err;
  // For "/ra/hdr/NEW.BAK" the part "/ra/hdr" is resolved and "/NEW.BAK" is appended as given, even
  // if the directory holds "new.bak".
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

}  // namespace volken
