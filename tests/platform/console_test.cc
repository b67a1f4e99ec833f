// The keyboard on a real terminal (a pseudo-terminal whose slave is the
// child's controlling terminal) and the signal flag, in child processes.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace volken {
namespace {

// Runs `body` in a child whose stdin is the slave of a new pseudo-terminal,
// in the foreground; `parent` talks to the master meanwhile. The child's
// exit code is returned.
template <typename Body, typename Parent>
int OnTerminal(Body body, Parent parent) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -2;
  std::string slave = ptsname(master);
  int report[2];
  if (pipe(report) != 0) return -2;
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    close(report[0]);
    setsid();
    int fd = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (fd < 0) _exit(90);
    dup2(fd, 0);
    _exit(body(report[1]));
  }
  close(report[1]);
  parent(master, report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  close(report[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One key as the child's PollKey reads it, or -1 after 30 seconds (a key
// that never comes; a busy machine may take a while to deliver one).
int AwaitKey() {
  for (int i = 0; i < 6000; ++i) {
    int k = PollKey();
    if (k >= 0) return k;
    SleepMs(5);
  }
  return -1;
}

int ReadInt(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 30000) <= 0) return -100;
  int v = -100;
  return read(fd, &v, sizeof v) == sizeof v ? v : -100;
}

TEST(Console, KeysWithoutEchoAndEscapeSequencesAsZero) {
  int keys[6] = {};
  bool echo_off = false;
  int code = OnTerminal(
      [](int out) {
        int e = 0;
        {
          ConsoleMode mode;
          if (!mode.active()) return 10;
          struct termios t;
          tcgetattr(0, &t);
          e = (t.c_lflag & (ICANON | ECHO)) == 0 ? 1 : 0;
          if (write(out, &e, sizeof e) != sizeof e) return 11;
          for (int i = 0; i < 6; ++i) {
            int k = AwaitKey();
            if (write(out, &k, sizeof k) != sizeof k) return 11;
          }
        }
        struct termios t;
        tcgetattr(0, &t);
        return (t.c_lflag & ICANON) != 0 ? 0 : 12;  // restored
      },
      [&](int master, int in) {
        echo_off = ReadInt(in) == 1;
        // The last key is the second ESC of the pair before it.
        const char* sends[] = {"q", "\x1b", "\x1b[A", "\x1b[15~", "\x1b\x1b", ""};
        for (int i = 0; i < 6; ++i) {
          if (write(master, sends[i], strlen(sends[i])) < 0) return;
          keys[i] = ReadInt(in);
        }
      });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(echo_off);
  EXPECT_EQ(keys[0], 'q');
  EXPECT_EQ(keys[1], 27);  // alone for 50 ms
  EXPECT_EQ(keys[2], 0);   // an arrow key
  EXPECT_EQ(keys[3], 0);   // F5
  EXPECT_EQ(keys[4], 27);  // ESC ESC: the first stands alone,
  EXPECT_EQ(keys[5], 27);  // and so does the second
}

TEST(Console, SignalsOnlySetTheFlag) {
  pid_t pid = fork();
  if (pid == 0) {
    InstallSignalHandlers();
    if (AbortRequested()) _exit(1);
    raise(SIGTERM);
    raise(SIGPIPE);
    _exit(AbortRequested() && AbortSignal() == SIGTERM ? 0 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Console, NoKeyboardWithoutATerminal) {
  pid_t pid = fork();
  if (pid == 0) {
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1) _exit(3);
    dup2(fds[0], 0);
    ConsoleMode mode;
    _exit(!mode.active() && PollKey() == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace volken
