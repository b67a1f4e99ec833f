/*
 * Turns one fuzz input into files on disk and confines the code under test to them. ParseBundle
 * splits the input into named files, Scratch writes them below a directory it makes current, and
 * SandboxPlatform passes opens, renames and deletes on only for names that Inside places below its
 * root. Snapshot reads the files back as a Bundle, so the state before and after a run can be
 * compared. Broken expectations end in Fail, which aborts. All Scratch objects use the same path,
 * so only one may exist at a time.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

// Weak, so the program links without a sanitizer; the address is then null and must be tested
// before the call.
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace volken::fuzz {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMark = "=== ";
// No file of a scratch directory grows beyond this.
constexpr int64_t kDiskLimit = int64_t{8} << 20;

// Colon, backslash and space are not in the set, so a bundle name cannot carry a drive letter or a
// DOS path.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// A relative name of at most three components, none of them "." or "..".
bool SafeName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  int parts = 0;
  size_t start = 0;
  // The bound includes name.size() so that a trailing slash yields one more, empty part: "a/" is
  // refused there, as "/a" is at its first part.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!NameChar(c)) return false;
    if (++parts > 3) return false;
    start = end + 1;
  }
  return true;
}

// The directory every scratch directory of the process goes below, removed
// at exit (never destroyed itself: the exit handler still reads it).
const std::string& ProcessRoot() {
  // The lambda runs once, at the first call; later calls return the same directory.
  static const std::string* root = [] {
    std::string base;
    if (const char* t = std::getenv("VOLKEN_FUZZ_TMP")) {
      base = t;
    } else if (access("/dev/shm", W_OK) == 0) {
      base = "/dev/shm";
    } else if (const char* t2 = std::getenv("TMPDIR")) {
      base = t2;
    } else {
      base = "/tmp";
    }
    std::string pattern = base + "/volken-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch directory in " + base);
    auto* made = new std::string(pattern);
    // abort does not run exit handlers, so after Fail the files of the failing input stay on disk.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(ProcessRoot(), ec);
    });
    return made;
  }();
  return *root;
}

}  // namespace

// Input that does not start with a mark gives an empty bundle. A file with a refused name is
// dropped together with its content, and of two files with the same name the later one wins. For
// example "=== a\nx\n=== b\ny\n" gives a = "x" and b = "y": the newline before a mark, or at the
// very end, belongs to the format.
Bundle ParseBundle(std::string_view in) {
  Bundle files;
  if (in.substr(0, kMark.size()) != kMark) return files;
  size_t pos = 0;  // at a mark
  while (pos < in.size()) {
    const size_t name_start = pos + kMark.size();
    size_t name_end = in.find('\n', name_start);
    if (name_end == std::string_view::npos) name_end = in.size();
    std::string_view name = in.substr(name_start, name_end - name_start);
    std::string_view content;
    const size_t body = std::min(name_end + 1, in.size());
    // The search starts after the name's newline, so an empty file needs a newline of its own. In
    // "=== a\n=== b\n" no second mark is found, and a holds "=== b". The literal must stay in step
    // with kMark.
    const size_t next = in.find("\n=== ", body);
    if (next == std::string_view::npos) {
      content = in.substr(body);
      if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
      pos = in.size();
    } else {
      content = in.substr(body, next - body);
      pos = next + 1;
    }
    if (SafeName(name)) files[std::string(name)] = std::string(content);
  }
  return files;
}

// ParseBundle reads the result back unchanged as long as SafeName accepts the names and no content
// has a mark at the start of a later line. The newline added after each content is the one
// ParseBundle takes off.
std::string MakeBundle(const Bundle& files) {
  std::string out;
  for (const auto& [name, bytes] : files) {
    out += kMark;
    out += name;
    out += '\n';
    out += bytes;
    out += '\n';
  }
  return out;
}

// The pointer goes into b, so it must not be used after b or that entry is gone.
const std::string* Find(const Bundle& b, const std::string& name) {
  auto it = b.find(name);
  return it == b.end() ? nullptr : &it->second;
}

// Does not return, so callers need no error path after it.
void Fail(const std::string& what) {
  const std::string text = "volken fuzz: " + what;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  // Under the fuzzer standard error may be closed: the sanitizers' own
  // report goes where the fuzzer's does.
  if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(text.c_str());
  std::abort();
}

Scratch::Scratch() {
  path_ = ProcessRoot() + "/run";
  std::error_code ec;
  // A directory left by an earlier run must go first: create_directory returns false for one that
  // exists, and that would count as a failure.
  fs::remove_all(path_, ec);
  if (!fs::create_directory(path_, ec)) Fail("cannot make " + path_);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
  if (chdir(path_.c_str()) != 0) Fail("cannot enter " + path_);
  // The first lookup of a name opens the directory watches the process
  // keeps: before any input is measured.
  static const bool warm = [this] {
    std::string host;
    RealPlatform().HostPath(path_ + "/warm/up", &host);
    return true;
  }();
  (void)warm;
}

Scratch::~Scratch() {
  // Leaves the directory before deleting it, so the process does not stay in one that no longer
  // exists. old_cwd_ is empty when getcwd failed.
  if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) Fail("cannot go back to " + old_cwd_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void Scratch::Write(const Bundle& files) const {
  for (const auto& [name, bytes] : files) Write(name, bytes);
}

// Errors are passed over, since inputs may contradict themselves: with "a" already a file, "a/b"
// can get neither its directory nor its stream and is simply not written.
void Scratch::Write(const std::string& name, std::string_view bytes) const {
  const fs::path p = fs::path(path_) / name;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // A name that is a directory already (a/b after a/b/c) is passed over.
  if (fs::is_directory(p, ec)) return;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Scratch::Read(const std::string& name, std::string* bytes) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Names stay relative to the scratch directory even when sub is given: a file x below sub "fdb"
// appears as "fdb/x", the same key as in a full snapshot. A missing sub gives an empty bundle.
Bundle Scratch::Snapshot(const std::string& sub) const {
  Bundle out;
  const fs::path root = sub.empty() ? fs::path(path_) : fs::path(path_) / sub;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string bytes;
    const std::string rel = fs::relative(it->path(), path_, ec).string();
    if (Read(rel, &bytes)) out[rel] = std::move(bytes);
  }
  return out;
}

// Starts with an empty drive map and drive 0, so what a name resolves to does not depend on
// settings made before.
SandboxPlatform::SandboxPlatform(std::string root) : base_(RealPlatform()), root_(std::move(root)) {
  base_.SetDriveMap({});
  base_.SetCurrentDrive(0);
}

// A constant clock makes a run repeatable. The weekday fits the date: 15 March 2024 was a Friday,
// 5 when Sunday is 0.
LocalTime SandboxPlatform::FixedTime() {
  LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 15;
  t.weekday = 5;
  t.hour = 12;
  return t;
}

// Resolves the name through HostPath, so the check sees the path the real call would use, then
// removes "." and ".." from the text. The slash after the root matters: with root "/t/run",
// "/t/run/a" is inside but "/t/run2/a" is not, although the prefix matches. The root itself does
// not count as inside.
bool SandboxPlatform::Inside(const std::string& name) {
  std::string host;
  if (base_.HostPath(name, &host) != 0 || host.empty()) return false;
  std::error_code ec;
  fs::path p = fs::path(host);
  if (p.is_relative()) p = fs::current_path(ec) / p;
  const std::string normal = p.lexically_normal().string();
  return normal.size() > root_.size() && normal.compare(0, root_.size(), root_) == 0 &&
         normal[root_.size()] == '/';
}

void SandboxPlatform::SetDriveMap(const DriveMap& map) { base_.SetDriveMap(map); }

int SandboxPlatform::HostPath(const std::string& name, std::string* host) {
  return base_.HostPath(name, host);
}

int SandboxPlatform::Identify(const std::string& name, FileIdentity* out) {
  *out = FileIdentity{};
  // A name outside the root looks like a missing file, an answer the calling code has to cope with
  // anyway.
  if (!Inside(name)) return ENOENT;
  return base_.Identify(name, out);
}

int SandboxPlatform::Open(const std::string& name, const OpenMode& mode, ShareMode share,
                          FileId* out) {
  *out = -1;
  if (!Inside(name)) return ENOENT;
  return base_.Open(name, mode, share, out);
}

// Calls that take a FileId have no name check of their own; Open has already checked the name the
// id came from.
int SandboxPlatform::Close(FileId id) { return base_.Close(id); }

int SandboxPlatform::ReadAt(FileId id, int64_t off, void* buf, size_t n, size_t* got) {
  return base_.ReadAt(id, off, buf, n, got);
}

// The offset is bounded before the subtraction, so off + n is never formed and cannot overflow.
// The limit is 8388608 bytes: at offset 8388600 a write of 8 bytes passes and one of 9 gets EFBIG.
int SandboxPlatform::WriteAt(FileId id, int64_t off, const void* buf, size_t n) {
  // The scratch disk is small: a damaged record that points far into a file
  // meets a full disk instead of making a file of gigabytes.
  if (off < 0 || off > kDiskLimit || n > static_cast<size_t>(kDiskLimit - off)) return EFBIG;
  return base_.WriteAt(id, off, buf, n);
}

int SandboxPlatform::GetSize(FileId id, int64_t* size) { return base_.GetSize(id, size); }

int SandboxPlatform::SetSize(FileId id, int64_t size) {
  if (size > kDiskLimit) return EFBIG;
  return base_.SetSize(id, size);
}

int SandboxPlatform::CopyOwnership(FileId id, const std::string& like) {
  if (!Inside(like)) return ENOENT;
  return base_.CopyOwnership(id, like);
}

int SandboxPlatform::TestRegion(FileId id, int64_t off, int64_t len, bool for_write) {
  return base_.TestRegion(id, off, len, for_write);
}

int SandboxPlatform::LockRegion(FileId id, int64_t off, int64_t len) {
  return base_.LockRegion(id, off, len);
}

int SandboxPlatform::UnlockRegion(FileId id, int64_t off, int64_t len) {
  return base_.UnlockRegion(id, off, len);
}

int SandboxPlatform::Unlink(const std::string& name) {
  if (!Inside(name)) return ENOENT;
  return base_.Unlink(name);
}

// Both names are checked, so a file can be moved neither out of the root nor into it.
int SandboxPlatform::Rename(const std::string& from, const std::string& to) {
  if (!Inside(from) || !Inside(to)) return ENOENT;
  return base_.Rename(from, to);
}

bool SandboxPlatform::Exists(const std::string& name) { return Inside(name) && base_.Exists(name); }

// Only counts the time and returns at once. A wait of 0 counts as 1 ms, so a loop that never
// really waits reaches the limit too; with waits of 100 ms the 6001st call fails.
void SandboxPlatform::SleepMs(int ms) {
  // Nothing else holds a lock here: a wait that goes on is one without end.
  slept_ms_ += ms > 0 ? ms : 1;
  if (slept_ms_ > 600000) Fail("a retry loop waited ten minutes of its own time");
}

int SandboxPlatform::TakeRunLock(const std::string& name) {
  if (!Inside(name)) return ENOENT;
  return base_.TakeRunLock(name);
}

void SilenceStdout() {
  // Text buffered so far must go out before descriptor 1 changes its target.
  std::fflush(stdout);
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    n -= 3;  // ".", ".." and the listing's own
  }
  return n;
}

}  // namespace volken::fuzz

namespace volken::fuzz {

// The first call sets the number to compare with and returns true; it is not changed afterwards.
// Call it at the same point after each input, with the same things open.
bool NoDescriptorLeft() {
  // The first inputs open what the process keeps (the directory watches);
  // from then on an input must leave as many descriptors as it found. The
  // last descriptors of deleted files are closed by a helper thread.
  static int kept = -1;
  int n = OpenDescriptors();
  // Gives the helper thread up to 500 waits of 1 ms, and stops as soon as the count is back.
  for (int i = 0; i < 500 && kept >= 0 && n > kept; ++i) {
    usleep(1000);
    n = OpenDescriptors();
  }
  if (kept < 0 || n <= kept) {
    if (kept < 0) kept = n;
    return true;
  }
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char link[4096];
      const std::string p = std::string("/proc/self/fd/") + e->d_name;
      // readlink does not end the text with a zero byte, so the length goes into the format.
      // Entries that are no links, such as "." and "..", return -1 and are not printed.
      const ssize_t k = readlink(p.c_str(), link, sizeof link - 1);
      if (k > 0) std::fprintf(stderr, "open: %s -> %.*s\n", e->d_name, static_cast<int>(k), link);
    }
    closedir(d);
  }
  return false;
}

}  // namespace volken::fuzz
