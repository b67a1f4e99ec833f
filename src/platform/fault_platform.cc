#include "platform/fault_platform.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/dos_path.h"

namespace volken {

namespace {

constexpr const char* kOpNames[] = {"open",   "close",  "read",    "write",    "size",    "setsize",
                                    "sync",   "chown",  "test",    "lock",     "unlock",  "unlink",
                                    "rename", "exists", "syncdir", "hostpath", "runlock", "poll"};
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

bool ContainsIgnoringCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (SameNameIgnoringCase(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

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
  size_t c = rest->find(':');
  std::string_view f = rest->substr(0, c);
  *rest = c == std::string_view::npos ? std::string_view() : rest->substr(c + 1);
  return f;
}

bool ParseRule(FaultPlatform& fp, std::string_view rule) {
  std::string_view rest = rule;
  std::string_view head = Field(&rest);
  if (head == "kill") {
    int n;
    if (!ParseCount(rest, &n) || n == 0) return false;
    fp.KillAtMutation(n);
    return true;
  }
  if (head == "keys") {
    int after = 0;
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
    if (rule.size() > head.size() && (!ParseCount(rest, &n) || n == 0)) return false;
    fp.AbortAfter(n);
    return true;
  }
  if (head == "report") {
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
  if (!ParseFaultOp(op_name, &op) || op == FaultOp::kPollKey) return false;
  if (!ParseCount(Field(&rest), &nth) || nth == 0) return false;
  if (!ParseErrno(Field(&rest), &err)) return false;
  if (!rest.empty()) {
    if (rest == "*") {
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
  if (report_path_.empty()) return;
  if (FILE* f = std::fopen(report_path_.c_str(), "w")) {
    std::string r = Report();
    std::fwrite(r.data(), 1, r.size(), f);
    std::fclose(f);
  }
}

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
  for (char c : keys) keys_.emplace_back(polls_ + after_polls, static_cast<unsigned char>(c));
}

int FaultPlatform::Enter(FaultOp op, std::string_view name, std::string_view other) {
  ++calls_[static_cast<size_t>(op)];
  int err = 0;
  for (Rule& r : rules_) {
    if (r.op != op) continue;
    if (!r.name.empty() && !ContainsIgnoringCase(name, r.name) &&
        !ContainsIgnoringCase(other, r.name))
      continue;
    int n = ++r.seen;
    if (err == 0 && n >= r.nth && (r.times < 0 || n < r.nth + r.times)) err = r.err;
  }
  return err;
}

void FaultPlatform::Mutate() {
  ++mutations_;
  if (kill_at_ > 0 && mutations_ == kill_at_) {
    std::fflush(nullptr);
    raise(SIGKILL);
  }
}

std::string FaultPlatform::NameOf(FileId id) const {
  auto it = open_.find(id);
  return it == open_.end() ? std::string() : it->second.name;
}

void FaultPlatform::SetDriveMap(const DriveMap& map) { base_.SetDriveMap(map); }

int FaultPlatform::HostPath(const std::string& name, std::string* host) {
  if (int e = Enter(FaultOp::kHostPath, name)) return e;
  return base_.HostPath(name, host);
}

int FaultPlatform::Open(const std::string& name, const OpenMode& mode, ShareMode share,
                        FileId* out) {
  *out = -1;
  bool writing = mode.write || mode.create || mode.truncate || mode.append;
  if (writing) Mutate();
  if (int e = Enter(FaultOp::kOpen, name)) return e;
  int e = base_.Open(name, mode, share, out);
  if (e == 0) open_[*out] = OpenInfo{name, writing};
  return e;
}

int FaultPlatform::Close(FileId id) {
  auto it = open_.find(id);
  if (it != open_.end() && it->second.writing) Mutate();
  int fault = Enter(FaultOp::kClose, NameOf(id));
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
  Mutate();
  if (int e = Enter(FaultOp::kWriteAt, NameOf(id))) return e;
  return base_.WriteAt(id, off, buf, n);
}

int FaultPlatform::GetSize(FileId id, int64_t* size) {
  if (int e = Enter(FaultOp::kGetSize, NameOf(id))) return e;
  return base_.GetSize(id, size);
}

int FaultPlatform::SetSize(FileId id, int64_t size) {
  Mutate();
  if (int e = Enter(FaultOp::kSetSize, NameOf(id))) return e;
  return base_.SetSize(id, size);
}

int FaultPlatform::Sync(FileId id) {
  Mutate();
  if (int e = Enter(FaultOp::kSync, NameOf(id))) return e;
  return base_.Sync(id);
}

int FaultPlatform::CopyOwnership(FileId id, const std::string& like) {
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
  Mutate();
  if (int e = Enter(FaultOp::kUnlink, name)) return e;
  return base_.Unlink(name);
}

int FaultPlatform::Rename(const std::string& from, const std::string& to) {
  Mutate();
  if (int e = Enter(FaultOp::kRename, from, to)) return e;
  return base_.Rename(from, to);
}

bool FaultPlatform::Exists(const std::string& name) {
  if (Enter(FaultOp::kExists, name) != 0) return false;
  return base_.Exists(name);
}

int FaultPlatform::SyncDir(const std::string& name) {
  Mutate();
  if (int e = Enter(FaultOp::kSyncDir, name)) return e;
  return base_.SyncDir(name);
}

int FaultPlatform::PollKey() {
  ++calls_[static_cast<size_t>(FaultOp::kPollKey)];
  int poll = ++polls_;
  if (keys_.empty()) return base_.PollKey();
  if (poll <= keys_.front().first) return -1;
  int key = keys_.front().second;
  keys_.pop_front();
  return key;
}

bool FaultPlatform::AbortRequested() {
  ++abort_calls_;
  if (abort_at_ > 0 && abort_calls_ >= abort_at_) return true;
  return base_.AbortRequested();
}

void FaultPlatform::SleepMs(int ms) { base_.SleepMs(ms); }

LocalTime FaultPlatform::Now() { return base_.Now(); }

int FaultPlatform::TakeRunLock(const std::string& name) {
  if (int e = Enter(FaultOp::kTakeRunLock, name)) return e;
  return base_.TakeRunLock(name);
}

unsigned long FaultPlatform::MemoryAvailable() { return base_.MemoryAvailable(); }

int FaultPlatform::StackAvailable() { return base_.StackAvailable(); }

}  // namespace volken
