// Helpers of the database library tests: temporary database directories on
// the project's disk, raw views of the four files, and children that open a
// database themselves.
#ifndef VOLKEN_TESTS_DB_LIB_DB_TEST_UTIL_H_
#define VOLKEN_TESTS_DB_LIB_DB_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db/lib/database.h"
#include "db/lib/verify.h"
#include "platform/fault_platform.h"
#include "ra/le_bytes.h"

namespace volken::test {

// A fresh directory under the build tree, removed with its content.
class DbTempDir {
 public:
  DbTempDir() {
    std::string pattern = std::string(VOLKEN_DB_TEST_TMP) + "/dbtest.XXXXXX";
    std::filesystem::create_directories(VOLKEN_DB_TEST_TMP);
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data()) != nullptr ? buf.data() : "";
  }
  ~DbTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  DbTempDir(const DbTempDir&) = delete;
  DbTempDir& operator=(const DbTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline int64_t FileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

inline int32_t I32At(const std::vector<uint8_t>& v, size_t off) {
  return off + 4 <= v.size() ? GetI32(v.data() + off) : INT32_MIN;
}
inline int16_t I16At(const std::vector<uint8_t>& v, size_t off) {
  return off + 2 <= v.size() ? GetI16(v.data() + off) : INT16_MIN;
}

// The problems the verifier finds, joined for a failure message; "" when the
// database is consistent.
inline std::string Problems(DbControl& db, size_t record_size = 0, VerifyReport* out = nullptr) {
  VerifyReport report;
  bool ok = VerifyDatabase(db, &report, record_size);
  std::string text;
  if (!ok && report.problems.empty())
    text = "verify could not run, error " + std::to_string(db.error);
  for (size_t i = 0; i < report.problems.size() && i < 20; ++i) text += report.problems[i] + "\n";
  if (out != nullptr) *out = report;
  return text;
}

// The four files of a database directory, for before-and-after comparisons.
struct DbFiles {
  std::vector<uint8_t> bytes[4];
  bool operator==(const DbFiles& o) const {
    for (int i = 0; i < 4; ++i)
      if (bytes[i] != o.bytes[i]) return false;
    return true;
  }
};
inline DbFiles ReadDbFiles(const std::string& dir) {
  static const char* const kNames[4] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};
  DbFiles f;
  for (int i = 0; i < 4; ++i) f.bytes[i] = ReadBytes(dir + "/" + kNames[i]);
  return f;
}
// The names of the files that differ ("" when none do).
inline std::string DifferingFiles(const DbFiles& a, const DbFiles& b) {
  static const char* const kNames[4] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};
  std::string out;
  for (int i = 0; i < 4; ++i)
    if (a.bytes[i] != b.bytes[i]) out += std::string(out.empty() ? "" : " ") + kNames[i];
  return out;
}

// INDEXES.DAT as the trees see it: for every page reached from the roots
// (entry size `entry_sizes[i]` for index i), its slot, header and entries;
// the bytes behind a page's last entry are left out.
inline std::vector<uint8_t> LiveIndexBytes(const DbFiles& f, const std::vector<int>& entry_sizes) {
  const std::vector<uint8_t>& fat = f.bytes[0];
  const std::vector<uint8_t>& dat = f.bytes[1];
  std::vector<uint8_t> out;
  std::function<void(int32_t, int, int)> walk = [&](int32_t slot, int e, int depth) {
    const int32_t block = I32At(fat, static_cast<size_t>(slot));
    if (depth > 64 || block < 0 || static_cast<size_t>(block) + 4096 > dat.size()) return;
    const uint8_t* page = dat.data() + block;
    const int count = GetI16(page + 12);
    const int n = count < 0 ? -count : count;
    const size_t live =
        std::min<size_t>(4096, 14 + static_cast<size_t>(n) * e + (count > 0 ? 4 : 0));
    uint8_t s[4];
    PutI32(s, slot);
    out.insert(out.end(), s, s + 4);
    out.insert(out.end(), page, page + live);
    if (count > 0)
      for (int j = 0; j <= n; ++j)
        walk(GetI32(page + 14 + static_cast<size_t>(j) * e), e, depth + 1);
  };
  for (size_t i = 0; i < entry_sizes.size(); ++i)
    walk(512 + 4 * static_cast<int32_t>(i), entry_sizes[i], 0);
  return out;
}

// A batch clock the test steps: time passes only by Advance and by the
// library's pauses, which run `on_pause` (when set) instead of sleeping.
class StepClock : public DbClock {
 public:
  int64_t NowMs() override { return now_; }
  void PauseMs(int ms) override {
    pauses.push_back(ms);
    if (on_pause) on_pause(ms);
    now_ += ms;
  }
  void Advance(int64_t ms) { now_ += ms; }

  std::vector<int> pauses;
  std::function<void(int)> on_pause;

 private:
  int64_t now_ = 1000000;
};

// The real platform, telling of every region lock it finds held elsewhere
// (`on_refused`) and pausing between lock tries through `on_pause` (none:
// no time passes) instead of sleeping.
class WatchedPlatform : public FaultPlatform {
 public:
  WatchedPlatform() : FaultPlatform(RealPlatform()) {}
  int LockRegion(FileId id, int64_t off, int64_t len) override {
    const int rc = FaultPlatform::LockRegion(id, off, len);
    if (rc == EACCES || rc == EAGAIN) {
      ++refused;
      if (on_refused) on_refused();
    }
    return rc;
  }
  void SleepMs(int ms) override {
    paused_ms += ms;
    if (on_pause) on_pause(ms);
  }

  int refused = 0;
  int64_t paused_ms = 0;
  std::function<void()> on_refused;
  std::function<void(int)> on_pause;
};

// A one-way signal between processes; Wait is false when no signal came
// within `ms` (the other side failed).
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void Signal() { (void)!write(fd[1], "x", 1); }
  bool Wait(int ms = 30000) {
    struct pollfd p {
      fd[0], POLLIN, 0
    };
    char c;
    return poll(&p, 1, ms) == 1 && read(fd[0], &c, 1) == 1;
  }
};

// Runs `body` in a forked child and returns its exit code (-1: killed).
// The child leaves with _exit, running no test machinery of the parent, and
// dies with the test process (a test killed by its timeout leaves no child).
inline pid_t StartChild(const std::function<int()>& body) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(99);
    _exit(body());
  }
  return pid;
}

// A child that a failing test does not leave behind: killed and reaped when
// the guard goes unless it was waited for.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  int Wait() {
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
};

inline int WaitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace volken::test

#endif  // VOLKEN_TESTS_DB_LIB_DB_TEST_UTIL_H_
