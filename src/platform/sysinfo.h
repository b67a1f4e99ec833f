// Figures about the machine and the clock, for the real platform.
#ifndef VOLKEN_PLATFORM_SYSINFO_H_
#define VOLKEN_PLATFORM_SYSINFO_H_

#include "platform/platform.h"

namespace volken {

// Notes the base of the main thread's stack; call first thing in main with
// the address of a local. Stack depth is measured from here.
void NoteStackBase(const void* p);

// MemAvailable of /proc/meminfo in bytes (free pages when it is missing).
unsigned long SystemMemoryAvailable();

// The stack limit (RLIMIT_STACK, a large figure when unlimited) less the
// depth used since NoteStackBase, capped at INT_MAX.
int StackBytesAvailable();

// The local time now, hundredths from the sub-second part.
LocalTime LocalNow();

}  // namespace volken

#endif  // VOLKEN_PLATFORM_SYSINFO_H_
