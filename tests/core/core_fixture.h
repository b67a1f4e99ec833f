// The core's pieces in-process: a run context on the fault-injecting
// platform over a temporary directory, its messages kept, its pauses
// counted instead of slept.
#ifndef VOLKEN_TESTS_CORE_CORE_FIXTURE_H_
#define VOLKEN_TESTS_CORE_CORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/fault_platform.h"
#include "platform/platform.h"
#include "test_support.h"

namespace volken::test {

// The fault platform, pausing not at all: the pauses of a retry loop are
// kept (their lengths) instead, and its steady clock moves by them alone.
class PausesCounted : public FaultPlatform {
 public:
  PausesCounted() : FaultPlatform(RealPlatform()) { SetClockSpeed(0); }
  void SleepMs(int ms) override {
    pauses.push_back(ms);
    AdvanceClock(ms);
  }
  std::vector<int> pauses;
};

// The messages the run shows.
class Messages : public NullDisplay {
 public:
  void Message(const std::string& text, MessageClass) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

// A directory, a platform with no faults yet and a run context on it.
struct Bench {
  Bench() : ctx(fp) { ctx.display = &messages; }
  // Forgets the calls, pauses and messages so far.
  void ResetCounts() {
    fp.ResetCounters();
    fp.pauses.clear();
    messages.shown.clear();
  }
  // Adds fault rules (fault_platform.h's grammar).
  void Faults(const std::string& spec) {
    std::string error;
    EXPECT_TRUE(ConfigureFaults(fp, spec, &error)) << error;
  }
  std::string operator/(const std::string& name) const { return dir / name; }
  // The names in the directory, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  PausesCounted fp;
  RunContext ctx;
  Messages messages;
};

}  // namespace volken::test

#endif  // VOLKEN_TESTS_CORE_CORE_FIXTURE_H_
