#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace volken {

namespace {

constexpr int kEsc = 27;
constexpr int kEscapeWaitMs = 50;

volatile sig_atomic_t g_abort_signal = 0;

// Terminal state saved by ConsoleMode; written before g_saved_valid is set,
// so a signal handler that sees the flag sees the settings.
struct termios g_saved;
volatile sig_atomic_t g_saved_valid = 0;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_old_crash[sizeof kCrashSignals / sizeof kCrashSignals[0]];

int g_pushback = -1;  // a byte read ahead while deciding about an ESC

void NoteSignal(int sig) {
  if (g_abort_signal == 0) g_abort_signal = sig;
}

// Restores the terminal, then lets the signal take its former course: a
// fault recurs when the handler returns, a sent signal is raised again.
void CrashHandler(int sig, siginfo_t* info, void*) {
  RestoreConsole();
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    if (kCrashSignals[i] == sig) sigaction(sig, &g_old_crash[i], nullptr);
  if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

void AtExitRestore() { RestoreConsole(); }

bool KeyboardIsOurs() { return isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// One byte within timeout_ms, or -1.
int ReadByte(int timeout_ms) {
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR && g_abort_signal == 0);
  if (r <= 0 || (p.revents & POLLIN) == 0) return -1;
  unsigned char b;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &b, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? b : -1;
}

}  // namespace

ConsoleMode::ConsoleMode() {
  if (g_saved_valid || !KeyboardIsOurs()) return;
  struct termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  g_saved = t;
  g_saved_valid = 1;
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    std::atexit(AtExitRestore);
  }
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    struct sigaction sa = {};
    sa.sa_sigaction = CrashHandler;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(kCrashSignals[i], &sa, &g_old_crash[i]);
  }
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) active_ = true;
}

ConsoleMode::~ConsoleMode() {
  if (!active_) return;
  RestoreConsole();
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    sigaction(kCrashSignals[i], &g_old_crash[i], nullptr);
}

void RestoreConsole() {
  if (!g_saved_valid) return;
  g_saved_valid = 0;
  // A background process that sets terminal modes is stopped by SIGTTOU
  // unless it blocks the signal.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

int PollKey() {
  int c = g_pushback;
  g_pushback = -1;
  if (c < 0) {
    if (!KeyboardIsOurs()) return -1;
    c = ReadByte(0);
  }
  if (c != kEsc) return c;
  int next = ReadByte(kEscapeWaitMs);
  if (next < 0) return kEsc;
  if (next == kEsc) {  // ESC pressed twice: the first stands alone
    g_pushback = kEsc;
    return kEsc;
  }
  if (next == '[') {  // CSI: parameters, then a final byte 0x40..0x7E
    for (int b = ReadByte(kEscapeWaitMs); b >= 0 && !(b >= 0x40 && b <= 0x7E);
         b = ReadByte(kEscapeWaitMs)) {
    }
  } else if (next == 'O') {  // SS3: one more byte
    ReadByte(kEscapeWaitMs);
  }
  return 0;
}

void InstallSignalHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = NoteSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool AbortRequested() { return g_abort_signal != 0; }

int AbortSignal() { return g_abort_signal; }

void SleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace volken
