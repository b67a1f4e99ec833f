/*
 * Wraps another platform and passes operations on to it, with scripted failures, key presses, an
 * abort, a kill or a simulated power loss put in between. A spec text is split into rules, and
 * each parsed rule calls one of the public setters. A call that changes the disk goes through
 * Mutate first, which may end the process, then Enter, which may return a scripted errno, and only
 * then reaches the wrapped platform. While the power-loss model is armed, such calls also take
 * snapshots of directory listings and file bytes before the disk changes, and successful syncs
 * replace them. PowerLoss rebuilds the tracked directories from those snapshots.
 */
#include "platform/fault_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/dos_path.h"

namespace volken {

namespace {

// Indexed by the value of FaultOp, so the order must be that of the enum. The assertion below
// compares the counts only; two swapped names would still compile and would steer rules to the
// wrong operation.
constexpr const char* kOpNames[] = {
    "open",    "close",    "read",     "write",   "size",    "setsize", "sync",
    "chown",   "test",     "lock",     "unlock",  "unlink",  "rename",  "exists",
    "syncdir", "hostpath", "identify", "runlock", "written", "poll",    "abortcheck"};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == static_cast<size_t>(FaultOp::kCount));

struct ErrName {
  const char* name;
  int value;
};
constexpr ErrName kErrNames[] = {{"EIO", EIO},       {"EACCES", EACCES},   {"ENOSPC", ENOSPC},
                                 {"ENOENT", ENOENT}, {"EPERM", EPERM},     {"EAGAIN", EAGAIN},
                                 {"EBADF", EBADF},   {"EINVAL", EINVAL},   {"EEXIST", EEXIST},
                                 {"EROFS", EROFS},   {"EDQUOT", EDQUOT},   {"EFBIG", EFBIG},
                                 {"EBUSY", EBUSY},   {"EMFILE", EMFILE},   {"ENOMEM", ENOMEM},
                                 {"EISDIR", EISDIR}, {"ENOTDIR", ENOTDIR}, {"EXDEV", EXDEV}};

// An empty needle matches anything, so callers test for an empty rule name first.
bool ContainsIgnoringCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (SameNameIgnoringCase(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

// Decimal digits only, no sign or blank. The limit of nine digits keeps the value at 999999999 or
// below, which fits a 32-bit int. Zero is accepted here; callers that need at least 1 check for it
// themselves.
bool ParseCount(std::string_view s, int* out) {
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Names must match in upper case as in the table; anything else must be a number. Zero is refused
// because Enter returns 0 for "no fault", so such a rule could not fail a call.
bool ParseErrno(std::string_view s, int* out) {
  for (const ErrName& e : kErrNames) {
    if (s == e.name) {
      *out = e.value;
      return true;
    }
  }
  return ParseCount(s, out) && *out > 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False for an unknown escape, a backslash at the end, or \x without two hex digits; *out then
// holds the part decoded so far. Example: \x41 gives hi 4 and lo 1, so 4 * 16 + 1 = 65, the letter
// A.
bool Unescape(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out->push_back(s[i]);
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case 'e':
        out->push_back('\x1b');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 't':
        out->push_back('\t');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case 'x': {
        int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own increment then passes the second one.
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next ':'-separated field of `rest`, consumed.
std::string_view Field(std::string_view* rest) {
  // With no ':' left the whole rest is the field and *rest becomes empty. A missing field
  // therefore reads as an empty one, which ParseCount and ParseErrno both refuse.
  size_t c = rest->find(':');
  std::string_view f = rest->substr(0, c);
  *rest = c == std::string_view::npos ? std::string_view() : rest->substr(c + 1);
  return f;
}

// --- the power-loss model's disk access (raw calls: none of it counts) ---

// Beside the files of a tracked directory: inodes parked until the end.
constexpr const char* kTrash = ".powerloss-trash";

using Key = std::pair<uint64_t, uint64_t>;

// The inode and permission bits of the regular file at `path` (a symbolic
// link is none).
bool RegularFileAt(const std::string& path, Key* key, unsigned* mode = nullptr) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (mode != nullptr) *mode = st.st_mode & 07777;
  return true;
}

// Reads with pread from offset 0, so the descriptor's position plays no part and the same reader
// can be used again at every Sync. On an error *out may hold part of the file.
bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buf[64 * 1024];
  off_t off = 0;
  for (;;) {
    ssize_t r = pread(fd, buf, sizeof buf, off);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    out->append(buf, static_cast<size_t>(r));
    off += r;
  }
}

bool ReadAll(const std::string& path, std::string* out) {
  // O_NOFOLLOW agrees with RegularFileAt, which does not count a symbolic link as a file.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ReadAll(fd, out);
  close(fd);
  return ok;
}

void WriteAll(const std::string& path, const std::string& bytes, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  // The mode given to open is subject to the umask and applies only to a new file, so the recorded
  // bits are set explicitly. Doing it last also lets a file recorded as read-only be written
  // first.
  fchmod(fd, mode);
  close(fd);
}

// The real path of the directory holding the host path `host`; empty when
// there is none.
std::string DirectoryOf(const std::string& host) {
  // "a.dat" gives ".", "/a.dat" gives "/", and "/x/y/a.dat" gives "/x/y". The result of realpath
  // serves as the key of synced_dirs_, so one directory reached by several spellings is tracked
  // once.
  size_t slash = host.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  char* real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// The regular files of `dir` by name, the trash left out.
std::map<std::string, Key> Entries(const std::string& dir) {
  std::map<std::string, Key> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The trash must stay out of the listings: its links are the model's own and not part of what
    // the disk would hold.
    if (name == "." || name == ".." || name == kTrash) continue;
    Key key;
    if (RegularFileAt(dir + "/" + name, &key)) out[name] = key;
  }
  closedir(d);
  return out;
}

// The word before the first ':' selects the form, and what is none of the fixed words is read as
// an operation. Each branch checks its whole rule before it calls a setter, so a bad rule changes
// nothing in fp.
bool ParseRule(FaultPlatform& fp, std::string_view rule) {
  std::string_view rest = rule;
  std::string_view head = Field(&rest);
  if (head == "kill") {
    int n;
    if (!ParseCount(rest, &n) || n == 0) return false;
    fp.KillAtMutation(n);
    return true;
  }
  if (head == "powerloss" || head.substr(0, 10) == "powerloss@") {
    // "powerloss@" is ten characters long. The minimum keeps substr in range for the bare
    // nine-letter word, which then yields an empty name; the next line refuses an '@' with nothing
    // after it.
    std::string_view name = head.substr(std::min<size_t>(head.size(), 10));
    if (head.size() > 9 && name.empty()) return false;
    int n;
    if (!ParseCount(rest, &n) || n == 0) return false;
    fp.PowerLossAtMutation(n, std::string(name));
    return true;
  }
  if (head == "keys") {
    int after = 0;
    // For "keys:@20:\e" the field is "@20", after becomes 20 and the text left is "\e". Text that
    // itself begins with '@' has to write it as \x40. Later colons stay in the text, but blanks at
    // the end of the rule are already trimmed and need \x20.
    if (!rest.empty() && rest[0] == '@') {
      std::string_view m = Field(&rest);
      if (!ParseCount(m.substr(1), &after)) return false;
    }
    std::string keys;
    if (!Unescape(rest, &keys) || keys.empty()) return false;
    fp.QueueKeys(keys, after);
    return true;
  }
  if (head == "abort") {
    int n = 1;
    // Comparing the lengths tells "abort", which keeps the default of 1, from "abort:", whose
    // empty count is refused.
    if (rule.size() > head.size() && (!ParseCount(rest, &n) || n == 0)) return false;
    fp.AbortAfter(n);
    return true;
  }
  if (head == "report") {
    // Everything after the first ':' is the path, further colons included. Fewer than two
    // characters means that no path was given.
    std::string_view path = rule.substr(head.size());
    if (path.size() < 2) return false;
    fp.ReportTo(std::string(path.substr(1)));
    return true;
  }
  std::string_view op_name = head, name;
  size_t at = head.find('@');
  if (at != std::string_view::npos) {
    op_name = head.substr(0, at);
    name = head.substr(at + 1);
    if (name.empty()) return false;
  }
  FaultOp op;
  int nth, err, times = 1;
  // These two have names for the report only. Their calls do not pass through Enter, so a rule on
  // them would have no effect and is refused.
  if (!ParseFaultOp(op_name, &op) || op == FaultOp::kPollKey || op == FaultOp::kAbortCheck)
    return false;
  if (!ParseCount(Field(&rest), &nth) || nth == 0) return false;
  if (!ParseErrno(Field(&rest), &err)) return false;
  if (!rest.empty()) {
    if (rest == "*") {
      // A negative count means without end; see the test in Enter.
      times = -1;
    } else if (!ParseCount(rest, &times) || times == 0) {
      return false;
    }
  }
  fp.FailCall(op, nth, err, times, std::string(name));
  return true;
}

}  // namespace

const char* FaultOpName(FaultOp op) { return kOpNames[static_cast<size_t>(op)]; }

bool ParseFaultOp(std::string_view name, FaultOp* op) {
  for (size_t i = 0; i < static_cast<size_t>(FaultOp::kCount); ++i) {
    if (name == kOpNames[i]) {
      *op = static_cast<FaultOp>(i);
      return true;
    }
  }
  return false;
}

bool ConfigureFaults(FaultPlatform& fp, std::string_view spec, std::string* error) {
  while (!spec.empty()) {
    size_t semi = spec.find(';');
    std::string_view rule = Trim(spec.substr(0, semi));
    spec = semi == std::string_view::npos ? std::string_view() : spec.substr(semi + 1);
    // Empty rules are skipped, so a trailing ';' or a doubled one does no harm.
    if (rule.empty()) continue;
    if (!ParseRule(fp, rule)) {
      if (error != nullptr) *error = "bad fault rule \"" + std::string(rule) + "\"";
      return false;
    }
  }
  return true;
}

FaultPlatform::FaultPlatform(Platform& base) : base_(base) {}

FaultPlatform::~FaultPlatform() {
  // These are the model's own descriptors. Files still open in the wrapped platform are not closed
  // here.
  for (auto& [id, info] : open_)
    if (info.reader >= 0) close(info.reader);
  DropTrash();
  WriteReport();
}

void FaultPlatform::WriteReport() const {
  if (report_path_.empty()) return;
  if (FILE* f = std::fopen(report_path_.c_str(), "w")) {
    std::string r = Report();
    std::fwrite(r.data(), 1, r.size(), f);
    std::fclose(f);
  }
}

// KillAtMutation compares with mutations_, so a reset also restarts the count towards a kill. The
// progress of fault rules, key polls, the abort and the power loss is kept in separate counters
// and goes on unchanged.
void FaultPlatform::ResetCounters() {
  calls_.fill(0);
  mutations_ = 0;
}

std::string FaultPlatform::Report() const {
  std::string r;
  for (size_t i = 0; i < calls_.size(); ++i)
    r += std::string(kOpNames[i]) + " " + std::to_string(calls_[i]) + "\n";
  r += "mutations " + std::to_string(mutations_) + "\n";
  return r;
}

void FaultPlatform::FailCall(FaultOp op, int nth, int err, int times, std::string name) {
  rules_.push_back(Rule{op, std::move(name), nth, times, err});
}

void FaultPlatform::QueueKeys(std::string_view keys, int after_polls) {
  // The threshold is relative to the polls already made. With 5 polls so far and after_polls 20,
  // every byte gets 25: polls 6 to 25 find nothing and the 26th returns the first key. The
  // unsigned cast keeps bytes above 0x7F from turning negative, since -1 means no key.
  for (char c : keys) keys_.emplace_back(polls_ + after_polls, static_cast<unsigned char>(c));
}

// Every matching rule counts the call, even when an earlier one has already chosen the error, so
// each rule's numbering is independent of the others. Among rules that fire on the same call the
// one added first wins.
int FaultPlatform::Enter(FaultOp op, std::string_view name, std::string_view other) {
  ++calls_[static_cast<size_t>(op)];
  int err = 0;
  for (Rule& r : rules_) {
    if (r.op != op) continue;
    if (!r.name.empty() && !ContainsIgnoringCase(name, r.name) &&
        !ContainsIgnoringCase(other, r.name))
      continue;
    int n = ++r.seen;
    // With nth 3 and times 2, calls 3 and 4 fail and call 5 passes, as 5 < 3 + 2 is false.
    if (err == 0 && n >= r.nth && (r.times < 0 || n < r.nth + r.times)) err = r.err;
  }
  return err;
}

// Runs before Enter in each mutating call, so a call that a rule then fails is counted and traced
// as well. The trace also gets the call at which the process is killed.
void FaultPlatform::Mutate(FaultOp op, std::string_view name, std::string_view other) {
  ++mutations_;
  if (trace_ != nullptr) {
    std::string line = std::string(FaultOpName(op)) + " " + std::string(name);
    if (!other.empty()) line += " " + std::string(other);
    trace_->push_back(std::move(line));
  }
  if (kill_at_ > 0 && mutations_ == kill_at_) {
    // SIGKILL runs no exit handlers or destructors, so buffered output and the report must be
    // written out now.
    std::fflush(nullptr);
    WriteReport();
    raise(SIGKILL);
  }
  // The order of the tests matters: power_loss_seen_ goes up only for a call that passes the name
  // filter. It is a count of its own, started when the mode is armed, unlike the kill, which uses
  // mutations_.
  if (power_loss_at_ > 0 &&
      (power_loss_name_.empty() || ContainsIgnoringCase(name, power_loss_name_) ||
       ContainsIgnoringCase(other, power_loss_name_)) &&
      ++power_loss_seen_ == power_loss_at_) {
    std::fflush(nullptr);
    PowerLoss();
    WriteReport();  // after the loss, which would drop it
    raise(SIGKILL);
  }
}

void FaultPlatform::PowerLossAtMutation(int nth, std::string name) {
  power_model_ = true;
  power_loss_at_ = nth;
  power_loss_seen_ = 0;
  power_loss_name_ = std::move(name);
}

// Must run before the change it is called for, or the change would become part of the baseline. It
// asks base_ directly, so this lookup is neither counted nor failed by a hostpath rule.
std::string FaultPlatform::Touch(const std::string& name) {
  std::string host;
  if (base_.HostPath(name, &host) != 0) return {};
  std::string dir = DirectoryOf(host);
  if (dir.empty()) return {};
  TouchDir(dir);
  return host;
}

void FaultPlatform::TouchDir(const std::string& dir) {
  // Only the first touch takes a listing. Taking it again later would make unsynced entries count
  // as synced; only SyncDir may replace it.
  if (synced_dirs_.find(dir) == synced_dirs_.end()) synced_dirs_[dir] = ListDir(dir);
}

FaultPlatform::Listing FaultPlatform::ListDir(const std::string& dir) {
  Listing out = Entries(dir);
  // An inode already known keeps its older bytes. Syncing a directory thus makes a name durable
  // but not data written to the file since its last Sync.
  for (const auto& [name, key] : out) KeepBytesIfNew(key, dir + "/" + name);
  return out;
}

void FaultPlatform::KeepBytesIfNew(const InodeKey& key, const std::string& path) {
  if (synced_bytes_.find(key) != synced_bytes_.end()) return;
  Synced s;
  InodeKey now;
  // The path is checked against the key again, since the name may lead to another file by now. On
  // failure an entry with known false is stored all the same, so later listings do not try again.
  s.known = RegularFileAt(path, &now, &s.mode) && now == key && ReadAll(path, &s.bytes);
  synced_bytes_[key] = std::move(s);
}

// The extra link keeps the inode in use after its name is gone, so a new file cannot get the same
// number and be taken for the old one. The trash lies in the file's own directory because hard
// links cannot cross file systems. An empty result does not stop the caller's operation.
std::string FaultPlatform::Park(const std::string& host) {
  InodeKey key;
  std::string dir = DirectoryOf(host);
  if (dir.empty() || !RegularFileAt(host, &key)) return {};
  std::string trash = dir + "/" + kTrash;
  if (mkdir(trash.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (std::find(trash_dirs_.begin(), trash_dirs_.end(), trash) == trash_dirs_.end())
    trash_dirs_.push_back(trash);
  // The process id and a running number, such as "1234-1", keep the links of several processes in
  // one directory apart.
  std::string link_path = trash + "/" + std::to_string(getpid()) + "-" + std::to_string(++parked_);
  if (link(host.c_str(), link_path.c_str()) != 0) return {};
  return link_path;
}

void FaultPlatform::DropTrash() {
  for (const std::string& trash : trash_dirs_) {
    if (DIR* d = opendir(trash.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") unlink((trash + "/" + name).c_str());
      }
      closedir(d);
    }
    rmdir(trash.c_str());
  }
  trash_dirs_.clear();
}

void FaultPlatform::PowerLoss() {
  // Example: a.tmp is created, written, synced and renamed over a.dat without a SyncDir. The
  // listing still has a.dat with its old inode and no a.tmp, so a.tmp's new data goes and a.dat
  // returns with its old synced bytes.
  if (!power_model_) return;
  // Every entry goes first, then the synced listings come back as new
  // files: no inode is written through two names.
  for (const auto& [dir, synced] : synced_dirs_) {
    for (const auto& [name, key] : Entries(dir)) {
      auto it = synced.find(name);
      auto bytes = synced_bytes_.find(key);
      if (it != synced.end() && it->second == key &&
          (bytes == synced_bytes_.end() || !bytes->second.known))
        continue;  // nothing to write it back from: left as it stands
      unlink((dir + "/" + name).c_str());
    }
  }
  for (const auto& [dir, synced] : synced_dirs_) {
    for (const auto& [name, key] : synced) {
      auto bytes = synced_bytes_.find(key);
      if (bytes != synced_bytes_.end() && bytes->second.known)
        WriteAll(dir + "/" + name, bytes->second.bytes, bytes->second.mode);
    }
  }
  DropTrash();
  // The readers refer to inodes that are no longer the files on disk. With -1, a Sync on a file
  // still open records nothing more in the model.
  for (auto& [id, info] : open_) {
    if (info.reader >= 0) close(info.reader);
    info.reader = -1;
  }
  // The model stays armed, and the next mutating call takes what is now on disk as its baseline.
  // The bytes must go too, as the freed inode numbers may be used again.
  synced_dirs_.clear();
  synced_bytes_.clear();
}

std::string FaultPlatform::NameOf(FileId id) const {
  auto it = open_.find(id);
  // An unknown id yields an empty name, which only rules without a name can match.
  return it == open_.end() ? std::string() : it->second.name;
}

void FaultPlatform::SetDriveMap(const DriveMap& map) { base_.SetDriveMap(map); }

int FaultPlatform::HostPath(const std::string& name, std::string* host) {
  if (int e = Enter(FaultOp::kHostPath, name)) return e;
  return base_.HostPath(name, host);
}

int FaultPlatform::Identify(const std::string& name, FileIdentity* out) {
  *out = FileIdentity{};
  if (int e = Enter(FaultOp::kIdentify, name)) return e;
  return base_.Identify(name, out);
}

int FaultPlatform::QuickIdentify(const std::string& name, FileIdentity* out) {
  *out = FileIdentity{};
  if (int e = Enter(FaultOp::kIdentify, name)) return e;
  return base_.QuickIdentify(name, out);
}

// The snapshot has to be taken between the fault check and the real open: earlier, a call failed
// by a rule would be tracked for nothing; later, a truncation or creation would already show in
// it.
int FaultPlatform::Open(const std::string& name, const OpenMode& mode, ShareMode share,
                        FileId* out) {
  *out = -1;
  bool writing = mode.write || mode.create || mode.truncate || mode.append;
  if (writing) Mutate(FaultOp::kOpen, name);
  if (int e = Enter(FaultOp::kOpen, name)) return e;
  const bool model = writing && power_model_;
  std::string host;
  InodeKey key;
  bool existed = false;
  if (model) {
    host = Touch(name);
    existed = !host.empty() && RegularFileAt(host, &key);
    if (existed) KeepBytesIfNew(key, host);  // before a truncation
  }
  int e = base_.Open(name, mode, share, out);
  if (e != 0) return e;
  OpenInfo info{name, writing};
  unsigned file_mode = 0;
  // Looked up again after the open, since only now does a created file have an inode.
  if (model && RegularFileAt(host, &key, &file_mode)) {
    if (!existed) synced_bytes_[key] = Synced{true, {}, file_mode};  // created: empty on disk
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // The path is opened a second time here, so the descriptor is kept only if it is the inode
    // just recorded. Otherwise the reader stays -1 and Sync leaves the model's bytes alone.
    if (fd >= 0 && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == key.first &&
        static_cast<uint64_t>(st.st_ino) == key.second) {
      info.inode = key;
      info.reader = fd;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  open_[*out] = std::move(info);
  return 0;
}

int FaultPlatform::Close(FileId id) {
  auto it = open_.find(id);
  if (it != open_.end() && it->second.writing) Mutate(FaultOp::kClose, it->second.name);
  // The fault is only remembered, so that the descriptor, the table entry and the wrapped file are
  // released in any case. A scripted error takes precedence over a real one.
  int fault = Enter(FaultOp::kClose, NameOf(id));
  if (it != open_.end() && it->second.reader >= 0) close(it->second.reader);
  open_.erase(id);
  int e = base_.Close(id);  // a close that fails still closes
  return fault != 0 ? fault : e;
}

int FaultPlatform::ReadAt(FileId id, int64_t off, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (int e = Enter(FaultOp::kReadAt, NameOf(id))) return e;
  return base_.ReadAt(id, off, buf, n, got);
}

int FaultPlatform::WriteAt(FileId id, int64_t off, const void* buf, size_t n) {
  Mutate(FaultOp::kWriteAt, NameOf(id));
  if (int e = Enter(FaultOp::kWriteAt, NameOf(id))) return e;
  return base_.WriteAt(id, off, buf, n);
}

int FaultPlatform::GetSize(FileId id, int64_t* size) {
  if (int e = Enter(FaultOp::kGetSize, NameOf(id))) return e;
  return base_.GetSize(id, size);
}

int FaultPlatform::SetSize(FileId id, int64_t size) {
  Mutate(FaultOp::kSetSize, NameOf(id));
  if (int e = Enter(FaultOp::kSetSize, NameOf(id))) return e;
  return base_.SetSize(id, size);
}

int FaultPlatform::Sync(FileId id) {
  Mutate(FaultOp::kSync, NameOf(id));
  if (int e = Enter(FaultOp::kSync, NameOf(id))) return e;
  int e = base_.Sync(id);
  auto it = open_.find(id);
  // Only a successful sync moves the durable state forward; after a failed one the older bytes
  // still stand. The whole file is read back, so writes made through other handles on the same
  // inode are included.
  if (e == 0 && power_model_ && it != open_.end() && it->second.reader >= 0) {
    Synced s;
    struct stat st;
    s.known = ReadAll(it->second.reader, &s.bytes) && fstat(it->second.reader, &st) == 0;
    if (s.known) s.mode = st.st_mode & 07777;
    synced_bytes_[it->second.inode] = std::move(s);
  }
  return e;
}

int FaultPlatform::StartSync(std::vector<FileId> files, std::vector<std::string> dirs) {
  // Nothing is synced yet. Tickets start at 1 and are not reused.
  pending_syncs_[++last_sync_] = SyncJob{std::move(files), std::move(dirs)};
  return last_sync_;
}

int FaultPlatform::FinishSync(int ticket, size_t* failed) {
  auto it = pending_syncs_.find(ticket);
  if (it == pending_syncs_.end()) return EINVAL;
  // The job is taken out before any sync runs, so the ticket is used up even on failure and a
  // second FinishSync returns EINVAL.
  const SyncJob job = std::move(it->second);
  pending_syncs_.erase(it);
  // One index runs through the files and then the directories: with two files, a failure at the
  // second directory sets *failed to 3. The syncs after the first failure are not made.
  size_t i = 0;
  for (FileId id : job.files) {
    if (int e = Sync(id)) {
      *failed = i;
      return e;
    }
    ++i;
  }
  for (const std::string& d : job.dirs) {
    if (int e = SyncDir(d)) {
      *failed = i;
      return e;
    }
    ++i;
  }
  return 0;
}

int FaultPlatform::CopyOwnership(FileId id, const std::string& like) {
  // A rule's name may match either the open file or the one whose ownership is copied. The call
  // does not count as a mutation.
  if (int e = Enter(FaultOp::kCopyOwnership, NameOf(id), like)) return e;
  return base_.CopyOwnership(id, like);
}

int FaultPlatform::TestRegion(FileId id, int64_t off, int64_t len, bool for_write) {
  if (int e = Enter(FaultOp::kTestRegion, NameOf(id))) return e;
  return base_.TestRegion(id, off, len, for_write);
}

int FaultPlatform::LockRegion(FileId id, int64_t off, int64_t len) {
  if (int e = Enter(FaultOp::kLockRegion, NameOf(id))) return e;
  return base_.LockRegion(id, off, len);
}

int FaultPlatform::UnlockRegion(FileId id, int64_t off, int64_t len) {
  if (int e = Enter(FaultOp::kUnlockRegion, NameOf(id))) return e;
  return base_.UnlockRegion(id, off, len);
}

int FaultPlatform::Unlink(const std::string& name) {
  Mutate(FaultOp::kUnlink, name);
  if (int e = Enter(FaultOp::kUnlink, name)) return e;
  std::string parked;
  if (power_model_) {
    std::string host = Touch(name);
    if (!host.empty()) parked = Park(host);
  }
  int e = base_.Unlink(name);
  // The file is still there under its own name, so the extra link is not needed.
  if (e != 0 && !parked.empty()) unlink(parked.c_str());
  return e;
}

int FaultPlatform::Rename(const std::string& from, const std::string& to) {
  Mutate(FaultOp::kRename, from, to);
  if (int e = Enter(FaultOp::kRename, from, to)) return e;
  std::string parked;
  if (power_model_) {
    // Both directories are tracked before the rename, since the entry leaves one and appears in
    // the other.
    std::string host_from = Touch(from), host_to = Touch(to);
    InodeKey a, b;
    // The file it replaces (not itself, under another spelling).
    if (!host_to.empty() && RegularFileAt(host_to, &b) && !(RegularFileAt(host_from, &a) && a == b))
      parked = Park(host_to);
  }
  int e = base_.Rename(from, to);
  if (e != 0 && !parked.empty()) unlink(parked.c_str());
  return e;
}

int FaultPlatform::WatchWrites(const std::string& name) {
  const int token = base_.WatchWrites(name);
  if (token >= 0) watched_[token] = name;
  return token;
}

bool FaultPlatform::WrittenSince(int token) {
  // The token is forgotten here, so a "written" rule counts a watch once. A token not in the table
  // goes to the wrapped platform without being counted.
  const auto it = watched_.find(token);
  if (it == watched_.end()) return base_.WrittenSince(token);
  const std::string name = it->second;
  watched_.erase(it);
  const bool forced = Enter(FaultOp::kWritten, name) != 0;
  // The wrapped platform stands first in the expression, so it is asked even when a rule already
  // forces the answer.
  return base_.WrittenSince(token) || forced;
}

bool FaultPlatform::Exists(const std::string& name) {
  // Whatever errno the rule carries, the answer is just false.
  if (Enter(FaultOp::kExists, name) != 0) return false;
  return base_.Exists(name);
}

int FaultPlatform::SyncDir(const std::string& name) {
  Mutate(FaultOp::kSyncDir, name);
  if (int e = Enter(FaultOp::kSyncDir, name)) return e;
  std::string dir;
  if (power_model_) {
    // The name stands for an entry, and the directory holding it is the one synced. Touch comes
    // before the sync so that, if it fails, the earlier listing remains the baseline.
    std::string host = Touch(name);
    if (!host.empty()) dir = DirectoryOf(host);
  }
  int e = base_.SyncDir(name);
  if (e == 0 && !dir.empty()) synced_dirs_[dir] = ListDir(dir);
  return e;
}

int FaultPlatform::PollKey() {
  ++calls_[static_cast<size_t>(FaultOp::kPollKey)];
  int poll = ++polls_;
  if (keys_.empty()) return base_.PollKey();
  // Only the front key is looked at. Keys queued later wait behind it even if their own threshold
  // has passed, and each poll takes one key at most.
  if (poll <= keys_.front().first) return -1;
  int key = keys_.front().second;
  keys_.pop_front();
  return key;
}

bool FaultPlatform::AbortRequested() {
  ++calls_[static_cast<size_t>(FaultOp::kAbortCheck)];
  // Separate from the reported counter, so ResetCounters does not move the point of the abort.
  ++abort_calls_;
  if (abort_at_ > 0 && abort_calls_ >= abort_at_) return true;
  return base_.AbortRequested();
}

void FaultPlatform::SleepMs(int ms) { base_.SleepMs(ms); }

LocalTime FaultPlatform::Now() { return base_.Now(); }

int64_t FaultPlatform::SteadyMs() {
  const int64_t real = base_.SteadyMs();
  // The first reading becomes the origin; -1 marks that there is none yet. With origin 1000, speed
  // 60 and a wrapped clock of 1500 the result is 1000 + 500 * 60 = 31000.
  if (clock_start_ < 0) clock_start_ = real;
  return clock_start_ + (real - clock_start_) * clock_speed_ + clock_ahead_;
}

void FaultPlatform::SetClockSpeed(int times) {
  // From now on: the time so far is kept as it stands.
  const int64_t now = SteadyMs();
  // Moves the origin so that the new speed applies only from here. Continuing the example in
  // SteadyMs, 31000 at a wrapped 1500 gives origin 1500 and 29500 ahead; at speed 0 the clock then
  // stays at 31000. The old reading must be taken before these fields change.
  clock_start_ = base_.SteadyMs();
  clock_ahead_ = now - clock_start_;
  clock_speed_ = times;
}

int FaultPlatform::TakeRunLock(const std::string& name) {
  if (int e = Enter(FaultOp::kTakeRunLock, name)) return e;
  return base_.TakeRunLock(name);
}

unsigned long FaultPlatform::MemoryAvailable() { return base_.MemoryAvailable(); }

int FaultPlatform::StackAvailable() { return base_.StackAvailable(); }

}  // namespace volken
