/*
 * Starts the process and hands it to VolkenMain on the real platform, returning its exit code.
 */
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/sysinfo.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  int stack_base = 0;
  volken::NoteStackBase(&stack_base);
  volken::InstallSignalHandlers();
  volken::ConsoleMode console;
  return volken::VolkenMain(argc, argv, volken::RealPlatform());
}
