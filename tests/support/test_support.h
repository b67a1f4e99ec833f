// Support for tests that run real programs on real files: temporary
// directories, whole-file reads and writes, running build/volken and the
// helper tools as child processes.
#ifndef VOLKEN_TESTS_SUPPORT_TEST_SUPPORT_H_
#define VOLKEN_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace volken::test {

// A fresh directory under the build tree (on the project's disk), removed
// with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // empty when missing
bool FileExists(const std::string& path);

// The build directory and its programs.
std::string BuildDir();
std::string VolkenBinary();                       // build/volken
std::string ToolBinary(const std::string& name);  // build/<name>
// A library to preload into a program (see Preload): every
// child the program forks pauses a while before it goes on, as on a busy
// machine where the parent runs first. What the program does meanwhile must
// not count on the child having done anything yet.
std::string SlowForkLibrary();

struct RunResult {
  int exit_code = -1;  // -1: killed by a signal (see signal)
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;
  std::string stdin_data;
  std::vector<std::string> env;  // extra NAME=VALUE entries
  // A hang is a failure: the program is killed after this long.
  double timeout_seconds = 60;
  // Run as an unprivileged user when the test runs as root (root may write
  // everywhere, so read-only files would not be read-only to it). The
  // program runs from a copy of its own, which needs no path into the
  // checkout (the checkout may lie in a directory that user cannot enter);
  // the working directory is entered before the user changes, so `cwd` and
  // the names relative to it are all the program needs to reach. Check
  // UnprivilegedUserAvailable first.
  bool unprivileged = false;
};

// Whether a run with RunOptions::unprivileged runs without root's rights:
// always when the test does not run as root; as root, when the user nobody
// (uid 65534 without a password entry) can be taken here. False with *why
// saying so (the skip message of a test that needs it).
bool UnprivilegedUserAvailable(std::string* why);

// Preloads the library `lib` into the program (LD_PRELOAD, beside any
// other preloaded there; AddressSanitizer told not to mind the order).
void Preload(RunOptions& options, const std::string& lib);

// Makes a run see the clock start at `when` ("YYYY-MM-DD HH:MM:SS") and run
// on from there: libfaketime preloaded into the program itself (no wrapper
// process between the test and the program, no shared memory left behind
// by a killed run).
void UseFakeTime(RunOptions& options, const std::string& when);

// Runs `argv` (argv[0] the program path) to its end. Like a Child, it
// leads a process group of its own and dies with the test process; one that
// outlives options.timeout_seconds is killed with its group, a test failure.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options);
// Runs build/volken with `args` in `cwd`.
RunResult RunVolken(const std::vector<std::string>& args, const std::string& cwd,
                    const RunOptions& extra = RunOptions());

struct ChildOptions {
  std::string cwd;
  // Standard input on a pseudo-terminal (the child's controlling terminal,
  // in its foreground process group) instead of a pipe; standard output
  // stays a pipe.
  bool pty_stdin = false;
  // With pty_stdin: keys already typed on the terminal when the child
  // starts, so its first reads of the keyboard find them in this order
  // (WaitTypedAheadRead tells when it has read them all).
  std::string typed_ahead;
  std::vector<std::string> env;  // extra NAME=VALUE entries
};

// A child that keeps running while the test works: a node holding a file, or
// a volken run waiting on one.
//
// Nothing outlives its test: the child leads a process group of its own
// (whatever it starts goes with it) and gets SIGKILL when the test process
// ends, however that ends (a crash, or ctest killing it at its time limit).
// The destructor kills the group at once when the test has failed or an
// exception is on its way; otherwise it closes the child's stdin (a node
// lets go) and waits a while for its end before it kills. Either way the
// child is reaped.
class Child {
 public:
  // Starts argv; waits until it prints `ready_line` (when not empty) or ends.
  Child(const std::vector<std::string>& argv, const std::string& ready_line = "ready",
        const std::string& cwd = "");
  Child(const std::vector<std::string>& argv, const ChildOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // Reads its standard output until `needle` has appeared (true) or the time
  // is up or the output ends (false).
  bool WaitFor(const std::string& needle, double seconds = 20);
  // The same for the `count`-th appearance of `needle`.
  bool WaitFor(const std::string& needle, int count, double seconds);
  // Reads its standard output while it runs until `done()` holds (true), or
  // the time is up or the output ends (false: `done()` did not hold before).
  // `done` is asked about every millisecond: a moment of the run marked by
  // the files it leaves.
  bool WaitUntil(const std::function<bool()>& done, double seconds = 20);
  // With typed_ahead: waits until the child has read every key typed ahead
  // (the terminal's input queue is empty); false when the time is up first.
  bool WaitTypedAheadRead(double seconds = 20);
  // Everything it printed so far.
  const std::string& output() const { return output_; }
  // Writes to its standard input (the terminal, with pty_stdin).
  void Send(const std::string& bytes);
  void Signal(int sig);
  // Reads its output to the end and reaps it: the exit code, or -1 when a
  // signal ended it (its group killed after `seconds`).
  int Wait(double seconds = 30);
  // Closes its stdin (a node lets go) and waits for its end.
  int Release();

 private:
  void Start(const std::vector<std::string>& argv, const ChildOptions& options);
  // Reads what the output holds, waiting up to `ms` for it.
  void ReadOutput(int ms);
  void KillGroup();
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int tty_fd_ = -1;  // with pty_stdin: our end of the terminal's input queue
  bool ready_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
};

// A volken-nodesim process, a BBS node holding files (see tools/nodesim),
// started with `args` in `cwd`; ready() once it has taken its holds. It lets
// go when released or destroyed.
std::unique_ptr<Child> StartNode(const std::vector<std::string>& args, const std::string& cwd = "");

// The files every fixture installation needs besides its configuration: the
// strip table "strip.tbl" ('176 223') and a blank 4000-byte "logo.bin".
void WriteStripTableAndLogo(const std::string& dir);

// The three files of area n's file base below `base_dir` (fdb/hdr/fdbN.hdr
// and so on), the records split at their sizes. A header or index file that
// is not a whole number of records is a test failure (a stray byte at the
// end of a new file must not go unseen).
struct FileBaseFiles {
  std::vector<std::string> hdr;  // 194-byte records
  std::vector<std::string> idx;  // 41-byte records
  std::string txt;
};
FileBaseFiles ReadFileBase(const std::string& base_dir, int n);

// A program's output split at its LFs (a last line without LF included).
std::vector<std::string> OutputLines(const std::string& out);

// Writes the Remote Access files of an installation description (see
// tools/mkinst) below `dir`.
void BuildInstallation(const std::string& description, const std::string& dir);

}  // namespace volken::test

#endif  // VOLKEN_TESTS_SUPPORT_TEST_SUPPORT_H_
