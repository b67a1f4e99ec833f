#include "site_publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace volken::show {

namespace {

std::string Errno(int err) { return std::strerror(err); }

// Whether the directory `path` may be replaced by a site: empty, or marked.
bool Replaceable(const std::string& path, std::string* why) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) {
    *why = "Cannot read " + path + " : " + Errno(errno);
    return false;
  }
  bool empty = true, marked = false;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    empty = false;
    if (std::strcmp(e->d_name, kSiteMark) == 0) marked = true;
  }
  closedir(d);
  if (empty || marked) return true;
  *why = path + " holds files but no " + kSiteMark + ": it is no site of volken-show and is " +
         "left alone";
  return false;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// The leftovers of killed runs beside the output directory: building
// directories whose lock nobody holds, and directories a run made but
// never locked (killed at once), once they are old enough to be sure.
void RemoveLeftovers(const std::string& parent, const std::string& building,
                     const std::string& unlocked) {
  DIR* d = opendir(parent.c_str());
  if (d == nullptr) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    const std::string path = parent + "/" + e->d_name;
    if (std::strncmp(e->d_name, unlocked.c_str(), unlocked.size()) == 0) {
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && now - st.st_mtime > 600)
        RemoveTree(path);
      continue;
    }
    if (std::strncmp(e->d_name, building.c_str(), building.size()) != 0) continue;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveTree(path);
    close(fd);
  }
  closedir(d);
}

void SyncDirectory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::unique_ptr<SiteDir> SiteDir::Begin(const std::string& outdir, std::string* why) {
  std::string out = outdir;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty() || out == "/" || out == "." || out == "..") {
    *why = "\"" + outdir + "\" cannot hold a site: name a directory of its own";
    return nullptr;
  }
  struct stat st;
  bool exists = lstat(out.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // A link stands for its target; the link stays as it is.
    char real[PATH_MAX];
    if (realpath(out.c_str(), real) == nullptr) {
      *why = "Cannot follow " + out + " : " + Errno(errno);
      return nullptr;
    }
    out = real;
    exists = lstat(out.c_str(), &st) == 0;
  } else if (!exists && errno != ENOENT) {
    *why = "Cannot look at " + out + " : " + Errno(errno);
    return nullptr;
  }
  if (exists && !S_ISDIR(st.st_mode)) {
    *why = out + " is not a directory";
    return nullptr;
  }
  if (exists && !Replaceable(out, why)) return nullptr;

  std::unique_ptr<SiteDir> dir(new SiteDir());
  const size_t slash = out.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : out.substr(0, slash);
  if (parent.empty()) parent = "/";
  dir->name_ = slash == std::string::npos ? out : out.substr(slash + 1);
  char real[PATH_MAX];
  if (realpath(parent.c_str(), real) == nullptr) {
    *why = "Cannot use the directory " + parent + " : " + Errno(errno);
    return nullptr;
  }
  dir->parent_ = real;
  if (dir->name_ == "." || dir->name_ == "..") {
    *why = "\"" + outdir + "\" cannot hold a site: name a directory of its own";
    return nullptr;
  }

  // Made under a name no other run touches, locked, then given the name
  // every run knows: a building directory is never seen unlocked.
  const std::string building = "." + dir->name_ + ".site-";
  const std::string unlocked = "." + dir->name_ + ".new-";
  RemoveLeftovers(dir->parent_, building, unlocked);
  std::string made = dir->parent_ + "/" + unlocked + "XXXXXX";
  if (mkdtemp(made.data()) == nullptr) {
    *why = "Cannot create a directory in " + dir->parent_ + " : " + Errno(errno);
    return nullptr;
  }
  dir->fd_ = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir->fd_ < 0 || flock(dir->fd_, LOCK_EX | LOCK_NB) != 0) {
    *why = "Cannot use " + made + " : " + Errno(errno);
    rmdir(made.c_str());
    return nullptr;
  }
  const std::string path = dir->parent_ + "/" + building + made.substr(made.size() - 6);
  if (rename(made.c_str(), path.c_str()) != 0) {
    *why = "Cannot rename " + made + " : " + Errno(errno);
    rmdir(made.c_str());
    return nullptr;
  }
  dir->path_ = path;
  // The new site gets the old one's mode, owner and group, so that the web
  // server reads it as before; a first site the mode of a new directory.
  if (exists) {
    fchmod(dir->fd_, st.st_mode & 07777);
    if (fchown(dir->fd_, st.st_uid, st.st_gid) != 0) {
      // Only root may give a directory away; the mode still holds.
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(dir->fd_, 0777 & ~mask);
  }
  return dir;
}

SiteDir::~SiteDir() {
  if (!published_ && !path_.empty()) RemoveTree(path_);
  if (fd_ >= 0) close(fd_);
}

bool SiteDir::Publish(std::string* why) {
  // The files on the disk before their names can be found.
  if (syncfs(fd_) != 0) {
    *why = "Cannot write " + path_ + " to the disk : " + Errno(errno);
    return false;
  }
  const std::string target = parent_ + "/" + name_;
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    if (rename(path_.c_str(), target.c_str()) == 0) {
      published_ = true;
      SyncDirectory(parent_);
      return true;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
      *why = "Cannot rename " + path_ + " to " + target + " : " + Errno(errno);
      return false;
    }
    // Another run put its site there meanwhile: this one replaces it.
  } else if (!S_ISDIR(st.st_mode) || !Replaceable(target, why)) {
    if (why->empty()) *why = target + " is not a directory";
    return false;
  }
  if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    published_ = true;
    SyncDirectory(parent_);
    RemoveTree(path_);  // the old site, under the building directory's name now
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    *why = "Cannot put " + path_ + " in place of " + target + " : " + Errno(errno);
    return false;
  }
  // No exchange on this file system: the old site aside, then the new one in.
  const std::string old = path_ + "-old";
  if (rename(target.c_str(), old.c_str()) != 0) {
    *why = "Cannot rename " + target + " : " + Errno(errno);
    return false;
  }
  if (rename(path_.c_str(), target.c_str()) != 0) {
    const int err = errno;
    rename(old.c_str(), target.c_str());
    *why = "Cannot rename " + path_ + " to " + target + " : " + Errno(err);
    return false;
  }
  published_ = true;
  SyncDirectory(parent_);
  RemoveTree(old);
  return true;
}

}  // namespace volken::show
