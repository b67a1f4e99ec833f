// Helpers of the database library tests: temporary database directories on
// the project's disk, raw views of the four files, and children that open a
// database themselves.
#ifndef VOLKEN_TESTS_DB_LIB_DB_TEST_UTIL_H_
#define VOLKEN_TESTS_DB_LIB_DB_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs `body` in a forked child and returns its exit code (-1: killed).
// The child leaves with _exit, running no test machinery of the parent.
inline pid_t StartChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

inline int WaitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace volken::test

#endif  // VOLKEN_TESTS_DB_LIB_DB_TEST_UTIL_H_
