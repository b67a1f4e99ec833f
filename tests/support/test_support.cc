/*
 * Starts programs for tests, gathers what they print and how they end, and keeps their files in
 * temporary directories. Run and Child both fill a Spawn and hand it to StartProcess: Run reads
 * both output streams to their end and returns one result, while Child leaves the program running
 * so that a test can wait for text, type, signal and finally reap it. The child leads a process
 * group, so a timeout also ends what it forked. Environment changes such as preloaded libraries
 * have to be in the options before the start, since the child's environment is built then. The
 * remaining helpers read and write files and split a file base or printed output into records and
 * lines.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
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
  // mkdtemp writes the chosen name over the X's, so it gets a writable buffer that ends in a zero
  // byte.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal there instead of throwing, which in a
  // destructor would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file; use FileExists
// to tell them apart.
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

// The pointers lead into the strings of `v`, which must stay alive and unchanged until the exec.
// The closing null pointer is how execve finds the end of the list.
std::vector<char*> CArgs(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Makes one read, so call it after poll has reported the descriptor. An interrupted or
// empty-handed read leaves `open` as it was; end of file or another error clears it.
void ReadAvailable(int fd, std::string* into, bool* open) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into->append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    *open = false;
  }
}

std::chrono::steady_clock::time_point Deadline(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// The environment of a child: ours, with `extra` (NAME=VALUE) replacing or
// adding entries.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& x : extra) {
    const size_t eq = x.find('=');
    if (eq == std::string::npos) continue;  // not NAME=VALUE
    // The name keeps its "=", so that only the same variable matches: "TZ=UTC" looks for "TZ=" and
    // leaves "TZDIR=/x" alone.
    const std::string name = x.substr(0, eq + 1);
    bool replaced = false;
    for (std::string& e : env)
      if (e.compare(0, name.size(), name) == 0) {
        e = x;
        replaced = true;
      }
    if (!replaced) env.push_back(x);
  }
  return env;
}

// The unprivileged user: nobody, as the password file names it.
struct Nobody {
  // These numbers stand when the password file has no such user.
  uid_t uid = 65534;
  gid_t gid = 65534;
};

Nobody FindNobody() {
  Nobody n;
  if (const passwd* pw = getpwnam("nobody")) {
    n.uid = pw->pw_uid;
    n.gid = pw->pw_gid;
  }
  return n;
}

// How a child is started, all decided before the fork: between fork and
// exec the child makes system calls only.
struct Spawn {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string cwd;
  int in = -1, out = -1, err = -1;  // -1: keep ours
  std::string tty;                  // a terminal to make the controlling one (stdin)
  std::string program_copy;         // unprivileged: the copy to run
  bool unprivileged = false;
  Nobody nobody;
};

// Forks and execs; the child leads a process group (or, with a terminal, a
// session) of its own and dies with the test process. -1 when fork fails.
pid_t StartProcess(const Spawn& s) {
  // Building the arrays allocates memory, so it is done before the fork: in the child, a lock that
  // another thread held at that moment would never be released.
  std::vector<char*> args = CArgs(s.argv);
  std::vector<char*> envp = CArgs(s.env);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  // With a terminal the parent leaves the group alone: setsid fails in a process that already
  // leads a group, and it makes a new group itself.
  if (pid != 0) {
    if (pid > 0 && s.tty.empty()) setpgid(pid, pid);  // whichever of us is first
    return pid;
  }
  if (!s.tty.empty()) {
    // A new session has no controlling terminal, which is what lets TIOCSCTTY take this one.
    setsid();
    const int t = open(s.tty.c_str(), O_RDWR);  // becomes the controlling terminal
    // _exit rather than exit, so that the child neither runs the test program's exit handlers nor
    // flushes its buffered output a second time.
    if (t < 0) _exit(127);
    ioctl(t, TIOCSCTTY, 0);
    dup2(t, 0);
    if (t > 2) close(t);
  } else {
    setpgid(0, 0);
  }
  // The copies dup2 makes lose the close-on-exec flag, so the program keeps 0, 1 and 2 while the
  // pipe ends they came from close at the exec.
  if (s.in >= 0) dup2(s.in, 0);
  if (s.out >= 0) dup2(s.out, 1);
  if (s.err >= 0) dup2(s.err, 2);
  if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) _exit(127);
  int program = -1;
  if (s.unprivileged) {
    // Opened while we may still reach it; run from the descriptor, so that
    // no directory on its path needs to be open to the user.
    program = open(s.program_copy.c_str(), O_RDONLY | O_CLOEXEC);
    // The user goes last: once root is given up, the groups can no longer be changed.
    if (program < 0 || setgroups(0, nullptr) != 0 || setgid(s.nobody.gid) != 0 ||
        setuid(s.nobody.uid) != 0)
      _exit(126);
  }
  // After the change of user, which clears it. A test process that is gone
  // already does not get a child that outlives it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  if (program >= 0) {
    fexecve(program, args.data(), envp.data());
  } else {
    execve(args[0], args.data(), envp.data());
  }
  // Reached only when the exec failed.
  _exit(127);
}

// Kills the process group a child leads, and the child itself should it
// not lead one yet (it makes its group first thing after the fork).
void KillProcessGroup(pid_t pid) {
  // A pid of 0 would signal the test's own group, and with -1 the second kill would reach every
  // process we may signal.
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

}  // namespace

std::string SlowForkLibrary() { return VOLKEN_SLOW_FORK_LIB; }

// A test that does not run as root is unprivileged already. As root the change is tried in a
// forked child, because it could not be undone here, and the answer is kept for the rest of the
// process.
bool UnprivilegedUserAvailable(std::string* why) {
  if (geteuid() != 0) return true;
  static const int available = [] {
    const Nobody n = FindNobody();
    const pid_t pid = fork();
    if (pid == 0)
      _exit(setgroups(0, nullptr) == 0 && setgid(n.gid) == 0 && setuid(n.uid) == 0 ? 0 : 1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
  }();
  if (!available && why != nullptr)
    *why = "no unprivileged user on this machine: running as root, and the user nobody (uid " +
           std::to_string(FindNobody().uid) + ") cannot be taken";
  return available != 0;
}

void Preload(RunOptions& options, const std::string& lib) {
  bool added = false;
  for (std::string& e : options.env)
    if (e.rfind("LD_PRELOAD=", 0) == 0) {
      // A second library joins the same entry: "LD_PRELOAD=a.so" becomes "LD_PRELOAD=a.so:b.so".
      e += ":" + lib;
      added = true;
    }
  if (!added) options.env.push_back("LD_PRELOAD=" + lib);
  for (const std::string& e : options.env)
    if (e.rfind("ASAN_OPTIONS=", 0) == 0) return;
  // AddressSanitizer refuses to start when another library is loaded before its runtime, as a
  // preloaded one is, so that check is turned off. This entry will replace the inherited variable,
  // so the inherited options go in front: "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0".
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env.push_back(std::string("ASAN_OPTIONS=") +
                        (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                        "verify_asan_link_order=0");
}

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
  Preload(options, lib);
  // The "@" makes the clock start at `when` and run on from there instead of standing still.
  options.env.push_back("FAKETIME=@" + when);
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  Spawn s;
  s.argv = argv;
  s.env = ChildEnvironment(options.env);
  s.cwd = options.cwd;
  // Declared at this level so that the directory with the copy lasts until the child has been
  // reaped.
  std::unique_ptr<TempDir> bin;
  if (options.unprivileged && geteuid() == 0) {
    // The program from a copy of its own, executable by anyone.
    bin = std::make_unique<TempDir>();
    s.program_copy = *bin / fs::path(argv[0]).filename().string();
    fs::copy_file(argv[0], s.program_copy);
    fs::permissions(s.program_copy, fs::perms(0755));
    s.unprivileged = true;
    s.nobody = FindNobody();
  }
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of other programs the test starts; a stray write end there
  // would hold back the end of file.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  s.in = in_pipe[0];
  s.out = out_pipe[1];
  s.err = err_pipe[1];
  const pid_t pid = StartProcess(s);
  // The child's ends must be closed here, or our own write ends would keep the reading loop from
  // ever seeing the end of the output.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult r;
  if (pid < 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    ADD_FAILURE() << "fork failed for " << argv[0];
    return r;
  }
  // Feed stdin in one go (small inputs), then close it: no stdin afterwards.
  if (!options.stdin_data.empty()) {
    // A program that ends without reading its input would otherwise kill the test process through
    // SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    ssize_t w = write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size());
    (void)w;
  }
  close(in_pipe[1]);
  bool out_open = true, err_open = true;
  const auto deadline = Deadline(options.timeout_seconds);
  bool killed = false;
  // Runs until both streams are closed by everyone who holds them, so a process left in the
  // background with the output open counts as still running.
  while (out_open || err_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // The short timeout brings the loop round to the deadline check even when the program prints
    // nothing.
    int n = poll(fds, 2, 100);
    if (n > 0) {
      // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and clears the
      // flag.
      if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        ReadAvailable(out_pipe[0], &r.out, &out_open);
      if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        ReadAvailable(err_pipe[0], &r.err, &err_open);
    }
    // Kills once and keeps looping, so that output written before the kill is still collected.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      KillProcessGroup(pid);
      killed = true;
      ADD_FAILURE() << argv[0] << " did not end within " << options.timeout_seconds
                    << " seconds: killed";
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Only one of the two fields is set: a program that exits with 3 gives exit_code 3, one ended by
  // the timeout's kill gives signal 9.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

RunResult RunVolken(const std::vector<std::string>& args, const std::string& cwd,
                    const RunOptions& extra) {
  std::vector<std::string> argv = {VolkenBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The `cwd` argument wins over a directory set in `extra`.
  RunOptions o = extra;
  o.cwd = cwd;
  return Run(argv, o);
}

Child::Child(const std::vector<std::string>& argv, const std::string& ready_line,
             const std::string& cwd) {
  ChildOptions o;
  o.cwd = cwd;
  Start(argv, o);
  // Stays false when the output ends or the wait runs out before the line appears.
  ready_ = ready_line.empty() || WaitFor(ready_line);
}

Child::Child(const std::vector<std::string>& argv, const ChildOptions& options) {
  Start(argv, options);
  ready_ = true;
}

// Takes over stdin and stdout only: s.err stays -1, so the child's error output goes where the
// test's own goes.
void Child::Start(const std::vector<std::string>& argv, const ChildOptions& options) {
  Spawn s;
  s.argv = argv;
  s.env = ChildEnvironment(options.env);
  s.cwd = options.cwd;
  int in_pipe[2] = {-1, -1}, out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe");
  int master = -1;
  if (options.pty_stdin) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) || unlockpt(master)) throw std::runtime_error("pty");
    s.tty = ptsname(master);
    // Our own end of the terminal (never our controlling one) tells how much
    // input waits to be read. Keys typed ahead go in without echo and
    // without waiting for a line, as the run reads them.
    tty_fd_ = open(s.tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (tty_fd_ < 0 || tcgetattr(tty_fd_, &t) != 0) throw std::runtime_error("pty");
    // Set before anything is typed: while the terminal still collects lines, FIONREAD does not
    // count an unfinished one. The settings belong to the terminal, so the child finds them when
    // it opens it by name.
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(tty_fd_, TCSANOW, &t) != 0) throw std::runtime_error("pty");
    if (!options.typed_ahead.empty()) {
      if (write(master, options.typed_ahead.data(), options.typed_ahead.size()) !=
          static_cast<ssize_t>(options.typed_ahead.size()))
        throw std::runtime_error("pty write");
      // The terminal hands written bytes to its input queue on its own
      // time: they are typed ahead once they are all there.
      const auto deadline = Deadline(10);
      int queued = 0;
      // For "abc" this waits until 3 bytes are queued, so the child finds all of them at its first
      // read.
      while (ioctl(tty_fd_, FIONREAD, &queued) == 0 &&
             queued < static_cast<int>(options.typed_ahead.size())) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pty input");
        usleep(1000);
      }
    }
  } else {
    if (pipe2(in_pipe, O_CLOEXEC)) throw std::runtime_error("pipe");
    s.in = in_pipe[0];
  }
  s.out = out_pipe[1];
  pid_ = StartProcess(s);
  close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  if (options.pty_stdin) {
    // From here on Send types on the terminal.
    in_fd_ = master;
  } else {
    close(in_pipe[0]);
    in_fd_ = in_pipe[1];
  }
  if (pid_ < 0) {
    // There is nothing to signal or wait for, and marking it reaped keeps the later calls from
    // trying.
    reaped_ = true;
    ADD_FAILURE() << "fork failed for " << argv[0];
  }
}

// Waits at most `ms` for output and takes one read of it. At the end of the output it sets out_fd_
// to -1, which the waiting methods take as the sign that no more will come.
void Child::ReadOutput(int ms) {
  if (out_fd_ < 0) return;
  pollfd p = {out_fd_, POLLIN, 0};
  if (poll(&p, 1, ms) > 0) {
    bool open = true;
    ReadAvailable(out_fd_, &output_, &open);
    if (!open) {
      close(out_fd_);
      out_fd_ = -1;
    }
  }
}

bool Child::WaitFor(const std::string& needle, double seconds) {
  return WaitFor(needle, 1, seconds);
}

// Counts in everything read since the start, including text from before the call. Matches may
// overlap, as the search goes on one byte further: "aa" is found twice in "aaa".
bool Child::WaitFor(const std::string& needle, int count, double seconds) {
  const auto deadline = Deadline(seconds);
  auto seen = [&] {
    int n = 0;
    for (size_t at = output_.find(needle); at != std::string::npos;
         at = output_.find(needle, at + 1))
      if (++n >= count) return true;
    return false;
  };
  // The text is checked before the end of output and the deadline, so a match in the very last
  // read still counts.
  while (!seen()) {
    if (out_fd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
    ReadOutput(50);
  }
  return true;
}

bool Child::WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = Deadline(seconds);
  while (!done()) {
    // Asked once more, since the condition may have come true just as the output ended.
    if (out_fd_ < 0) return done();
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Reading while waiting keeps the child from blocking on a full pipe.
    ReadOutput(1);
  }
  return true;
}

bool Child::WaitTypedAheadRead(double seconds) {
  if (tty_fd_ < 0) return false;
  const auto deadline = Deadline(seconds);
  for (;;) {
    int queued = 0;
    if (ioctl(tty_fd_, FIONREAD, &queued) != 0) return false;
    // Nothing queued means the input has been taken from the terminal; Start made sure that all of
    // it was queued before the child ran.
    if (queued == 0) return true;
    if (out_fd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
    ReadOutput(1);
  }
}

void Child::Send(const std::string& bytes) {
  if (in_fd_ >= 0) {
    ssize_t w = write(in_fd_, bytes.data(), bytes.size());
    (void)w;
  }
}

void Child::Signal(int sig) {
  // Once the child is reaped, its number may belong to another process.
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

void Child::KillGroup() {
  if (!reaped_) KillProcessGroup(pid_);
}

// Waits first for the end of the output, then for the exit, both under one deadline, and kills the
// group when that passes. After an earlier reaping it returns the stored status again.
int Child::Wait(double seconds) {
  const auto deadline = Deadline(seconds);
  bool killed = false;
  while (out_fd_ >= 0 && !killed) {
    if (std::chrono::steady_clock::now() > deadline) {
      KillGroup();
      killed = true;
      break;
    }
    ReadOutput(50);
  }
  if (!reaped_ && pid_ > 0) {
    while (!killed) {
      // Polled rather than waited for, because a program can close its output and run on, and a
      // blocking wait would miss the deadline.
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        KillGroup();
        killed = true;
      } else {
        usleep(2000);
      }
    }
    if (!reaped_) {
      // Reached only after a kill; SIGKILL cannot be caught, so this may block.
      waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
  }
  // Whatever it wrote before it went.
  const auto drained = Deadline(2);
  while (out_fd_ >= 0 && std::chrono::steady_clock::now() < drained) ReadOutput(100);
  // A child ended by a signal, the timeout's kill included, gives -1.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Closing stdin shows the program the end of its input, on which it is expected to finish by
// itself.
int Child::Release() {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  return Wait(10);
}

Child::~Child() {
  if (!reaped_) {
    // A failed test does not wait for what it left running.
    if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0) KillGroup();
    // Otherwise it ends as in Release: input closed, then up to ten seconds before the kill.
    if (in_fd_ >= 0) {
      close(in_fd_);
      in_fd_ = -1;
    }
    Wait(10);
  }
  if (in_fd_ >= 0) close(in_fd_);
  if (out_fd_ >= 0) close(out_fd_);
  if (tty_fd_ >= 0) close(tty_fd_);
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
  // A file of 400 bytes gives records at 0 and 194; the last 12 bytes are left out and fail this
  // check. A missing file reads as empty and gives no records.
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
    // The last line needs no line feed: "a\nb" and "a\nb\n" both give "a" and "b". Empty lines
    // between others are kept.
    if (e == std::string::npos) e = out.size();
    v.push_back(out.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

void BuildInstallation(const std::string& description, const std::string& dir) {
  std::string error;
  // Qualified, because the plain name would find this function itself. A bad description throws,
  // so the test stops instead of running on half an installation.
  if (!volken::BuildInstallation(description, dir, &error))
    throw std::runtime_error("installation description: " + error);
}

}  // namespace volken::test
