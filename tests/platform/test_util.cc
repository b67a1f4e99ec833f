/*
 * Makes temporary directories, reads and writes whole files, and runs a helper process for the
 * tests. The Node constructor starts the helper and blocks until its first output line or end of
 * file. Release closes the helper's stdin, waits for it to end and keeps the exit code, which
 * later calls return.
 */
#include "test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace volken::test {

Dir::Dir() {
  std::string tmpl = std::string(VOLKEN_TEST_TMP) + "/tmp.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

Dir::~Dir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool There(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

Node::Node(const std::vector<std::string>& args) {
  int in[2], out[2];
  // dup2 leaves the child's 0 and 1 open across exec, while the original ends close. A child that
  // kept the write end of its own stdin would see no end of file when Release closes in_.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> argv = {VOLKEN_NODESIM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  std::string got;
  char c;
  while (read(out[0], &c, 1) == 1) {
    got.push_back(c);
    if (c == '\n') break;
  }
  close(out[0]);
  ready_ = got == "ready\n";
  if (!ready_) Release();
}

int Node::Release() {
  if (pid_ < 0) return code_;
  close(in_);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return code_;
}

}  // namespace volken::test
