// volken-faulty: the product's run on a FaultPlatform, for the crash and
// failure tests. The faults come from the environment variable VOLKEN_FAULTS
// in the grammar of platform/fault_platform.h (kill points, failed calls,
// keys, aborts); without it the run is the ordinary one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/fault_platform.h"
#include "platform/platform.h"
#include "platform/sysinfo.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  int stack_base = 0;
  volken::NoteStackBase(&stack_base);
  volken::InstallSignalHandlers();
  volken::ConsoleMode console;
  volken::FaultPlatform faults(volken::RealPlatform());
  if (const char* spec = std::getenv("VOLKEN_FAULTS")) {
    std::string error;
    if (!volken::ConfigureFaults(faults, spec, &error)) {
      std::fprintf(stderr, "volken-faulty: VOLKEN_FAULTS: %s\n", error.c_str());
      return 2;
    }
  }
  return volken::VolkenMain(argc, argv, faults);
}
