#include "platform/dir_listing.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/dos_path.h"
#include "platform/platform.h"

namespace volken {

namespace {

std::string Folded(std::string_view name) {
  std::string f(name);
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return f;
}

// Every name of a directory, by its case-folded form; each set is ordered
// by byte order, so its first element is the case-blind match.
using Listing = std::unordered_map<std::string, std::set<std::string>>;

void Add(Listing& l, std::string_view name) { l[Folded(name)].emplace(name); }

void Remove(Listing& l, std::string_view name) {
  auto it = l.find(Folded(name));
  if (it == l.end()) return;
  it->second.erase(std::string(name));
  if (it->second.empty()) l.erase(it);
}

// Reads a directory into `l`; false when it cannot be read.
bool ReadDirectory(const std::string& dir, Listing* l) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  if (!d) return false;
  while (dirent* e = readdir(d.get())) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    Add(*l, n);
  }
  return true;
}

std::string Pick(const Listing& l, const std::string& wanted) {
  auto it = l.find(Folded(wanted));
  if (it == l.end()) return {};
  if (it->second.count(wanted) != 0) return wanted;
  return *it->second.begin();
}

class Listings {
 public:
  // The instance lasts as long as the process, which closes it.
  Listings() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  // The descriptor stays open, without a watch: closing it now would wait.
  void End() {
    if (fd_ < 0) return;
    Drain();
    ForgetAll();
    ended_ = true;
  }

  std::string Find(const std::string& dir, const std::string& wanted) {
    if (fd_ < 0 || ended_) return FindFresh(dir, wanted);
    Drain();
    auto known = wd_of_.find(dir);
    if (known != wd_of_.end()) {
      auto l = listings_.find(known->second);
      if (l != listings_.end()) return Pick(l->second, wanted);
      wd_of_.erase(known);
    }
    // The watch comes first: a change made while the directory is read is
    // reported as well, and applying it again changes nothing.
    const int wd = inotify_add_watch(fd_, dir.empty() ? "." : dir.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return FindFresh(dir, wanted);
    Listing& l = listings_[wd];
    l.clear();
    if (!ReadDirectory(dir, &l)) {
      Forget(wd);
      return {};
    }
    wd_of_[dir] = wd;
    Drain();
    auto again = listings_.find(wd);
    return again == listings_.end() ? FindFresh(dir, wanted) : Pick(again->second, wanted);
  }

 private:
  static std::string FindFresh(const std::string& dir, const std::string& wanted) {
    Listing l;
    if (!ReadDirectory(dir, &l)) return {};
    return Pick(l, wanted);
  }

  // Applies every change the kernel has reported so far.
  void Drain() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;  // EAGAIN: nothing more for now
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          // Reports were lost: nothing kept can be trusted.
          ForgetAll();
          continue;
        }
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          Forget(e->wd);
          continue;
        }
        auto l = listings_.find(e->wd);
        if (l == listings_.end() || e->len == 0) continue;
        const std::string_view name(e->name);  // zero-padded
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) Add(l->second, name);
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) Remove(l->second, name);
      }
    }
  }

  void Forget(int wd) {
    listings_.erase(wd);
    for (auto it = wd_of_.begin(); it != wd_of_.end();)
      it = it->second == wd ? wd_of_.erase(it) : std::next(it);
    inotify_rm_watch(fd_, wd);
  }

  void ForgetAll() {
    for (auto& [wd, l] : listings_) inotify_rm_watch(fd_, wd);
    listings_.clear();
    wd_of_.clear();
  }

  int fd_;
  bool ended_ = false;                          // End: no more watches
  std::unordered_map<std::string, int> wd_of_;  // directory as looked up -> watch
  std::unordered_map<int, Listing> listings_;   // watch -> names
};

Listings& TheListings() {
  // One per process, never destroyed (lookups may run during exit).
  static Listings* listings = new Listings;
  return *listings;
}

}  // namespace

std::string FindInDirectory(const std::string& dir, const std::string& wanted) {
  return TheListings().Find(dir, wanted);
}

void EndDirectoryListings() { TheListings().End(); }

}  // namespace volken
