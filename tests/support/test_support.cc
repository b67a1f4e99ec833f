/*
 * Gives the tests temporary directories, file access and child processes. Run starts a program,
 * collects its output until both streams close and returns how it ended; Child keeps one running
 * so that a test can wait for output, send input and signal it in between. Both fork, set up
 * descriptors, directory and environment in the child and then exec. A Child gathers all its
 * output in one string, which WaitFor searches and Wait goes on filling, and it is reaped just
 * once.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "install_builder.h"

namespace volken::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  fs::path base = fs::path(BuildDir()) / "test-tmp";
  fs::create_directories(base);
  std::string templ = (base / "t-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer that ends
  // in a zero.
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The form with an error code doesn't report failures by throwing, which in a destructor would
  // end the test program.
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string, so a caller that must tell missing from
// empty needs FileExists.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string BuildDir() { return VOLKEN_BUILD_DIR; }
std::string VolkenBinary() { return BuildDir() + "/volken"; }
std::string ToolBinary(const std::string& name) { return BuildDir() + "/" + name; }

namespace {

// The pointers lead into the strings of v, which must stay alive and unchanged until the exec.
std::vector<char*> CArgs(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Does a single read, meant to follow poll. Zero bytes mean that the writers have closed the pipe;
// an interrupted or not yet ready read leaves it open for another try.
void ReadAvailable(int fd, std::string* into, bool* open) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into->append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    *open = false;
  }
}

}  // namespace

void UseFakeTime(RunOptions& options, const std::string& when) {
  std::string lib;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
    const std::string candidate = std::string(dir) + "/faketime/libfaketime.so.1";
    if (FileExists(candidate)) {
      lib = candidate;
      break;
    }
  }
  EXPECT_FALSE(lib.empty()) << "libfaketime missing: make test installs it";
  options.env.push_back("LD_PRELOAD=" + lib);
  options.env.push_back("FAKETIME=@" + when);
  // The preloaded library comes ahead of the AddressSanitizer runtime, which would otherwise
  // refuse to start.
  options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's ends out of the program: a child still holding the write end
  // of its own stdin would never see end of file. The copies made by dup2 don't carry the flag and
  // survive the exec.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
    // Groups first, then the group id, the user id last: once the user id is given up, the process
    // may no longer change the others.
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    std::vector<char*> args = CArgs(argv);
    execv(args[0], args.data());
    // _exit leaves out the exit handlers and stream buffers copied from the test process. Code 127
    // means that the directory or the program could not be entered or started.
    _exit(127);
  }
  // While the parent held these write ends open, the pipes would never report end of file and the
  // loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed stdin in one go (small inputs), then close it: no stdin afterwards.
  if (!options.stdin_data.empty()) {
    // A child that exits without reading its input would otherwise end the test process through
    // SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    ssize_t w = write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size());
    (void)w;
  }
  close(in_pipe[1]);
  RunResult r;
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
  bool killed = false;
  // Both streams are read as they fill, since a child blocked on a full pipe would never exit. The
  // 100 ms limit of poll brings the loop back to look at the deadline even when nothing arrives.
  while (out_open || err_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int n = poll(fds, 2, 100);
    if (n > 0) {
      if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        ReadAvailable(out_pipe[0], &r.out, &out_open);
      if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        ReadAvailable(err_pipe[0], &r.err, &err_open);
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The loop goes on after the kill to collect what was already written. The timeout then
      // shows in the result as signal SIGKILL, with the exit code left unset.
      killed = true;
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

RunResult RunVolken(const std::vector<std::string>& args, const std::string& cwd,
                    const RunOptions& extra) {
  std::vector<std::string> argv = {VolkenBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o = extra;
  // The cwd argument wins over one set in extra.
  o.cwd = cwd;
  return Run(argv, o);
}

Child::Child(const std::vector<std::string>& argv, const std::string& ready_line,
             const std::string& cwd) {
  ChildOptions o;
  o.cwd = cwd;
  Start(argv, o);
  // A child that doesn't print the line in time is no exception here; ready_ just stays false for
  // the caller to check.
  ready_ = ready_line.empty() || WaitFor(ready_line);
}

Child::Child(const std::vector<std::string>& argv, const ChildOptions& options) {
  Start(argv, options);
  ready_ = true;
}

// Standard error is not redirected, so the child's messages appear among the test's own.
void Child::Start(const std::vector<std::string>& argv, const ChildOptions& options) {
  int in_pipe[2] = {-1, -1}, out_pipe[2];
  int master = -1;
  if (pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe");
  if (options.pty_stdin) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) || unlockpt(master)) throw std::runtime_error("pty");
  } else if (pipe2(in_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  // Copied before the fork, because ptsname returns a buffer that a later call may overwrite.
  std::string slave_name = options.pty_stdin ? ptsname(master) : "";
  pid_ = fork();
  if (pid_ == 0) {
    if (options.pty_stdin) {
      // Only a session leader without a terminal can take one as its controlling terminal, so this
      // must come before the open and the ioctl.
      setsid();
      int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
      if (slave < 0) _exit(127);
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      if (slave > 2) close(slave);
    } else {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args = CArgs(argv);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  if (options.pty_stdin) {
    in_fd_ = master;
  } else {
    close(in_pipe[0]);
    in_fd_ = in_pipe[1];
  }
}

bool Child::WaitFor(const std::string& needle, double seconds) {
  return WaitFor(needle, 1, seconds);
}

// Counts occurrences in everything received since the start, not since the last call: to wait for
// a second "ready", pass 2. Text already there succeeds at once, and a closed output ends the wait
// early.
bool Child::WaitFor(const std::string& needle, int count, double seconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  auto seen = [&] {
    int n = 0;
    for (size_t at = output_.find(needle); at != std::string::npos;
         at = output_.find(needle, at + 1))
      if (++n >= count) return true;
    return false;
  };
  while (!seen()) {
    if (out_fd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
    pollfd p = {out_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      bool open = true;
      ReadAvailable(out_fd_, &output_, &open);
      if (!open) {
        close(out_fd_);
        out_fd_ = -1;
      }
    }
  }
  return true;
}

void Child::Send(const std::string& bytes) {
  if (in_fd_ >= 0) {
    ssize_t w = write(in_fd_, bytes.data(), bytes.size());
    (void)w;
  }
}

void Child::Signal(int sig) {
  // After reaping, the system may give the number to another process, so it must no longer be
  // signalled.
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

// Reads the output to its end first, so that the child can't block on a full pipe, then waits for
// the exit; both share one deadline, after which the child is killed. A later call finds it reaped
// and returns the same result. Death by a signal gives -1.
int Child::Wait(double seconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (out_fd_ >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      Signal(SIGKILL);
      break;
    }
    pollfd p = {out_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      bool open = true;
      ReadAvailable(out_fd_, &output_, &open);
      if (!open) {
        close(out_fd_);
        out_fd_ = -1;
      }
    }
  }
  if (!reaped_ && pid_ > 0) {
    while (std::chrono::steady_clock::now() <= deadline) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        break;
      }
      usleep(20 * 1000);
    }
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Closing the input is the sign to finish: the child reads end of file from a pipe, or gets a
// hangup from a pseudo-terminal.
int Child::Release() {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  return Wait(10);
}

Child::~Child() {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  // A child never waited for is still reaped here, by force after 5 seconds, so none outlives its
  // test.
  if (!reaped_) Wait(5);
  if (out_fd_ >= 0) close(out_fd_);
}

std::unique_ptr<Child> StartNode(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {ToolBinary("volken-nodesim")};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Child>(argv, "ready", cwd);
}

void WriteStripTableAndLogo(const std::string& dir) {
  WriteFile(dir + "/strip.tbl", "176 223\r\n");
  WriteFile(dir + "/logo.bin", std::string(4000, '\0'));
}

FileBaseFiles ReadFileBase(const std::string& base_dir, int n) {
  auto path = [&](const std::string& kind) {
    return base_dir + "/" + kind + "/fdb" + std::to_string(n) + "." + kind;
  };
  FileBaseFiles b;
  std::string h = ReadFile(path("hdr")), x = ReadFile(path("idx"));
  // A broken tail fails the test here, and the loops below then leave it out. A missing file reads
  // as empty and passes as zero records.
  EXPECT_EQ(h.size() % 194, 0u) << path("hdr") << " is not a whole number of records";
  EXPECT_EQ(x.size() % 41, 0u) << path("idx") << " is not a whole number of records";
  for (size_t p = 0; p + 194 <= h.size(); p += 194) b.hdr.push_back(h.substr(p, 194));
  for (size_t p = 0; p + 41 <= x.size(); p += 41) b.idx.push_back(x.substr(p, 41));
  b.txt = ReadFile(path("txt"));
  return b;
}

std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p < out.size()) {
    size_t e = out.find('\n', p);
    // A last line without a newline still counts, and p then passes the end and stops the loop.
    // "a\n\nb" gives three lines, the middle one empty; a final newline adds none.
    if (e == std::string::npos) e = out.size();
    v.push_back(out.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

void BuildInstallation(const std::string& description, const std::string& dir) {
  std::string error;
  // The qualified name reaches the builder in the outer namespace; without it the lookup would
  // stop at this function.
  if (!volken::BuildInstallation(description, dir, &error))
    throw std::runtime_error("installation description: " + error);
}

}  // namespace volken::test
