// volken-bench-display: what the terminal display costs a run.
//
//   volken-bench-display [--rounds N] [--setup CMD] <volken> <workdir> [args...]
//
// Runs `<volken> args...` in <workdir> N times (default 7) with standard
// output on a pseudo-terminal (80 x 25, TERM=xterm, drained as a terminal
// emulator would read it) and N times with standard output on a drained
// pipe, alternating, and prints the median wall times and their ratio. The
// goal is a ratio of at most 1.10. CMD, when given, runs through /bin/sh in
// <workdir> before every run and is not timed (to restore the installation
// a run changes). Exit code 0 when every run ended with the same exit code
// in both modes, 1 otherwise.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run {
  double seconds;
  int code;
  size_t bytes;
};

void Drain(int fd, size_t* bytes) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      *bytes += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EOF, or EIO once the pty's last user is gone
  }
}

[[noreturn]] void Exec(const std::string& dir, char** argv) {
  if (chdir(dir.c_str()) != 0) {
    perror("chdir");
    _exit(127);
  }
  execv(argv[0], argv);
  perror("execv");
  _exit(127);
}

int Status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Run RunOnTerminal(const std::string& dir, char** argv) {
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  int master = -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    perror("forkpty");
    exit(1);
  }
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    Exec(dir, argv);
  }
  Run r{0, 0, 0};
  Drain(master, &r.bytes);
  r.code = Status(pid);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(master);
  return r;
}

Run RunOnPipe(const std::string& dir, char** argv) {
  int p[2];
  if (pipe(p) != 0) {
    perror("pipe");
    exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  if (pid == 0) {
    // No terminal at all, as under cron.
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    Exec(dir, argv);
  }
  close(p[1]);
  Run r{0, 0, 0};
  Drain(p[0], &r.bytes);
  r.code = Status(pid);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(p[0]);
  return r;
}

void Setup(const std::string& dir, const std::string& cmd) {
  if (cmd.empty()) return;
  // In the working directory when there is one already (the first setup
  // may be the one that makes it).
  const std::string full = "{ cd '" + dir + "' 2>/dev/null || true; } && " + cmd;
  if (system(full.c_str()) != 0) {
    fprintf(stderr, "setup failed: %s\n", cmd.c_str());
    exit(1);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::string setup;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, atoi(argv[++i]));
    } else if (a == "--setup" && i + 1 < argc) {
      setup = argv[++i];
    } else {
      break;
    }
  }
  if (argc - i < 2) {
    fprintf(stderr,
            "usage: volken-bench-display [--rounds N] [--setup CMD] <volken> <workdir> "
            "[args...]\n");
    return 2;
  }
  char resolved[4096];
  if (realpath(argv[i], resolved) == nullptr) {
    perror(argv[i]);
    return 2;
  }
  const std::string dir = argv[i + 1];
  std::vector<char*> child_argv;
  child_argv.push_back(resolved);
  for (int k = i + 2; k < argc; ++k) child_argv.push_back(argv[k]);
  child_argv.push_back(nullptr);

  std::vector<double> tty, plain;
  size_t tty_bytes = 0, plain_bytes = 0;
  bool same = true;
  int tty_code = -1, plain_code = -1;
  for (int round = 0; round < rounds; ++round) {
    Setup(dir, setup);
    const Run t = RunOnTerminal(dir, child_argv.data());
    Setup(dir, setup);
    const Run p = RunOnPipe(dir, child_argv.data());
    tty.push_back(t.seconds);
    plain.push_back(p.seconds);
    tty_bytes = t.bytes;
    plain_bytes = p.bytes;
    if (round == 0) {
      tty_code = t.code;
      plain_code = p.code;
    }
    same = same && t.code == tty_code && p.code == plain_code && t.code == p.code;
  }
  const double mt = Median(tty), mp = Median(plain);
  printf("rounds            %d\n", rounds);
  printf("terminal          %.4f s median, %zu bytes of output, exit code %d\n", mt, tty_bytes,
         tty_code);
  printf("no terminal       %.4f s median, %zu bytes of output, exit code %d\n", mp, plain_bytes,
         plain_code);
  printf("ratio             %.3f (goal: at most 1.10)\n", mp > 0 ? mt / mp : 0.0);
  if (!same) fprintf(stderr, "exit codes differ between runs or modes\n");
  return same ? 0 : 1;
}
