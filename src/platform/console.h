// The keyboard and the signals of a run.
//
// The keyboard is read only when standard input is a terminal and this
// process is in its foreground process group (a background job that read it
// would be stopped). For the run the terminal is put in non-canonical no-echo
// mode, so a key is seen without Enter and not shown; it is restored at every
// exit: by ConsoleMode's destructor, an atexit hook, and a handler of the
// crash signals, since fatal paths may skip destructors.
#ifndef VOLKEN_PLATFORM_CONSOLE_H_
#define VOLKEN_PLATFORM_CONSOLE_H_

namespace volken {

// Key mode for the life of the object; one at a time per process.
class ConsoleMode {
 public:
  ConsoleMode();   // enters key mode when the terminal is ours
  ~ConsoleMode();  // restores the terminal
  ConsoleMode(const ConsoleMode&) = delete;
  ConsoleMode& operator=(const ConsoleMode&) = delete;
  // True when key mode was entered.
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Puts back the terminal settings found by ConsoleMode, if they were changed.
// Idempotent and async-signal-safe.
void RestoreConsole();

// A waiting key without blocking: its byte, or -1 (none, or no keyboard).
// ESC is 27 only when no further byte follows within about 50 ms; an escape
// sequence (arrow or function key) is consumed whole and read as 0.
int PollKey();

// SIGINT, SIGTERM and SIGHUP only note the signal (see AbortRequested);
// SIGPIPE is ignored, so a closed pipe shows as a write error.
void InstallSignalHandlers();

// True once one of the signals above arrived.
bool AbortRequested();
// The first such signal's number, or 0.
int AbortSignal();

// Sleeps `ms` milliseconds; a signal may end the sleep early.
void SleepMs(int ms);

}  // namespace volken

#endif  // VOLKEN_PLATFORM_CONSOLE_H_
