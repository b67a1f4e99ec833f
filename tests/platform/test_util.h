// Temporary directories and node processes for the platform's tests.
#ifndef VOLKEN_TESTS_PLATFORM_TEST_UTIL_H_
#define VOLKEN_TESTS_PLATFORM_TEST_UTIL_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace volken::test {

// A fresh directory in the build tree, removed with its contents.
class Dir {
 public:
  Dir();
  ~Dir();
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& bytes);
std::string Get(const std::string& path);  // "" when missing
bool There(const std::string& path);

// A volken-nodesim process holding files, released on destruction.
class Node {
 public:
  explicit Node(const std::vector<std::string>& args);
  ~Node() { Release(); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  bool ready() const { return ready_; }
  // Its exit code once released (or when it could not take its holds).
  int Release();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  bool ready_ = false;
  int code_ = -1;
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_PLATFORM_TEST_UTIL_H_
