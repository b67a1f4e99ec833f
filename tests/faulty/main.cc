// volken-faulty: the product's run on a FaultPlatform, for the crash and
// failure tests. The faults come from the environment variable VOLKEN_FAULTS
// in the grammar of platform/fault_platform.h (kill points, failed calls,
// keys, aborts); without it the run is the ordinary one.
//
// VOLKEN_HOLD=<file> makes the first lock the faults inject on a region test
// (a "test" rule failing with EACCES) last until <file> is gone, so that a
// test holds the run at that moment for as long as it needs, whatever the
// machine's speed: it makes the file before the run, does its work when the
// lock message shows, and deletes the file to let the run go on.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/fault_platform.h"
#include "platform/platform.h"
#include "platform/sysinfo.h"
#include "run/driver.h"

namespace {

class HeldFaults : public volken::FaultPlatform {
 public:
  HeldFaults(volken::Platform& base, std::string hold)
      : FaultPlatform(base), hold_(std::move(hold)) {}

  int TestRegion(volken::FileId id, int64_t off, int64_t len, bool for_write) override {
    const int e = FaultPlatform::TestRegion(id, off, len, for_write);
    if (e == EACCES && !hold_.empty()) holding_ = true;
    if (!holding_) return e;
    if (access(hold_.c_str(), F_OK) == 0) return EACCES;
    holding_ = false;  // let go, for good
    hold_.clear();
    return e;
  }

 private:
  std::string hold_;
  bool holding_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  int stack_base = 0;
  volken::NoteStackBase(&stack_base);
  volken::InstallSignalHandlers();
  volken::ConsoleMode console;
  const char* hold = std::getenv("VOLKEN_HOLD");
  HeldFaults faults(volken::RealPlatform(), hold != nullptr ? hold : "");
  if (const char* spec = std::getenv("VOLKEN_FAULTS")) {
    std::string error;
    if (!volken::ConfigureFaults(faults, spec, &error)) {
      std::fprintf(stderr, "volken-faulty: VOLKEN_FAULTS: %s\n", error.c_str());
      return 2;
    }
  }
  return volken::VolkenMain(argc, argv, faults);
}
