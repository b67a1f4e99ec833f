// Preloaded into a program by a test (test_support.h, SlowForkLibrary):
// every child the program forks sleeps a while before fork returns in it,
// as on a busy machine where the parent runs on and the child waits for a
// processor. A program that counts on a child having done something by the
// time it goes on shows it then, every time.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

extern "C" pid_t fork() {
  using Fork = pid_t (*)();
  static const Fork next = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
  const pid_t pid = next();
  if (pid == 0) {
    struct timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return pid;
}
