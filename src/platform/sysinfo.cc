/*
 * Asks the system for free memory, remaining stack and the local time, reading afresh on each
 * call. The one state kept between calls is the stack base: NoteStackBase stores it and
 * StackBytesAvailable measures from it, so until it is noted the depth counts as 0 and the whole
 * limit is reported.
 */
#include "platform/sysinfo.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace volken {

namespace {

const void* g_stack_base = nullptr;

// What "unlimited" stands for: more than any run uses.
constexpr uint64_t kUnlimitedStack = 1ULL << 30;

}  // namespace

void NoteStackBase(const void* p) { g_stack_base = p; }

unsigned long SystemMemoryAvailable() {
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long kb = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
      // Other lines fail on the literal name and give 0 conversions, so kb is set by the matching
      // line alone.
      if (std::sscanf(line, "MemAvailable: %lu kB", &kb) == 1) {
        found = true;
        break;
      }
    }
    std::fclose(f);
    if (found) return kb * 1024UL;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0
             ? static_cast<unsigned long>(pages) * static_cast<unsigned long>(size)
             : 0;
}

int StackBytesAvailable() {
  struct rlimit rl = {};
  uint64_t limit = kUnlimitedStack;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
  char here = 0;
  uint64_t used = 0;
  if (g_stack_base != nullptr) {
    auto base = reinterpret_cast<uintptr_t>(g_stack_base);
    // The address of a local stands for the current depth: with an 8388608 byte limit and 102400
    // bytes between base and here, 8286208 are left.
    auto now = reinterpret_cast<uintptr_t>(&here);
    used = base > now ? base - now : 0;  // the stack grows down
  }
  uint64_t left = limit > used ? limit - used : 0;
  return left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
}

LocalTime LocalNow() {
  struct timespec ts = {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm = {};
  localtime_r(&ts.tv_sec, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.weekday = tm.tm_wday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
  // Whole hundredths, cut and not rounded: 987654321 ns gives 98, so the range is 0 to 99.
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000L);
  return t;
}

}  // namespace volken
