/*
 * Repeats a file operation for as long as it fails with EACCES, which is taken to mean that
 * another program holds the file. Each guarded call first checks for a pending abort and then
 * tries; success or a different error goes back to the caller at once, while EACCES leads through
 * WaitAfterLock to the next attempt. The number of attempts has no limit, so the user's way out of
 * a lasting lock is ESC or a signal.
 */
#include "run/guarded.h"

#include <cerrno>

#include "run/messages.h"

namespace volken {

namespace {

// Pause between two attempts on a held file: a busy loop would starve the
// very process that holds the lock.
constexpr int kRetrySleepMs = 5;
constexpr int kEsc = 27;

// One wait after a lock failure: the two messages on the first one, then the
// keyboard and the signals, then the pause.
void WaitAfterLock(RunContext& ctx, int retry, const std::string& lock_message) {
  // Callers count from 0 in each guarded call, so the messages come once per call and not every 5
  // ms.
  if (retry == 0) {
    ShowText(ctx, "Press ESC to stop program");
    ShowText(ctx, lock_message);
  }
  int key = ctx.platform.PollKey();
  if (key == kEsc) AbortRun(ctx);
  // Checked again here because the retry loops do not go back to CheckAbort.
  if (ctx.platform.AbortRequested()) AbortRun(ctx);
  if (ctx.refresh_display) ctx.refresh_display(false);
  ctx.platform.SleepMs(kRetrySleepMs);
}

}  // namespace

void CheckAbort(RunContext& ctx) {
  if (ctx.platform.AbortRequested()) AbortRun(ctx);
}

std::unique_ptr<Stream> GuardedOpen(RunContext& ctx, const std::string& name, std::string_view mode,
                                    ShareMode share, size_t buffer_size) {
  CheckAbort(ctx);
  for (int retry = 0;; ++retry) {
    int err = 0;
    std::unique_ptr<Stream> s = Stream::Open(ctx.platform, name, mode, share, &err, buffer_size);
    if (s) return s;
    if (err != EACCES) return nullptr;
    WaitAfterLock(ctx, retry, "File is locked by another program : " + name);
  }
}

size_t GuardedRead(RunContext& ctx, void* buf, size_t size, size_t count, Stream& s) {
  CheckAbort(ctx);
  for (int retry = 0;; ++retry) {
    // An EACCES left from an earlier attempt would make a plain end of data look like a lock.
    s.ClearError();
    size_t n = s.Read(buf, size, count);
    // A short count is returned as it is: 4 of 10 items gives 4, and the caller must compare.
    if (n != 0) return n;
    if (s.error() != EACCES) return 0;
    WaitAfterLock(ctx, retry, Format("Area Write locked %d", retry));
  }
}

size_t GuardedWrite(RunContext& ctx, const void* buf, size_t size, size_t count, Stream& s) {
  CheckAbort(ctx);
  for (int retry = 0;; ++retry) {
    s.ClearError();
    size_t n = s.Write(buf, size, count);
    if (n != 0) return n;
    if (s.error() != EACCES) return 0;
    WaitAfterLock(ctx, retry, Format("Area locked %d", retry));
  }
}

int GuardedFlush(RunContext& ctx, Stream& s) {
  CheckAbort(ctx);
  for (int retry = 0;; ++retry) {
    s.ClearError();
    if (s.Flush() == 0) return 0;
    if (s.error() != EACCES) return -1;
    WaitAfterLock(ctx, retry, Format("Area locked %d", retry));
  }
}

int GuardedUnlink(RunContext& ctx, const std::string& name) {
  CheckAbort(ctx);
  for (int retry = 0;; ++retry) {
    int err = ctx.platform.Unlink(name);
    if (err == 0) return 0;
    // Other error codes all become -1, so the caller cannot tell them apart.
    if (err != EACCES) return -1;
    WaitAfterLock(ctx, retry, "Unlink : file locked " + name);
  }
}

int GuardedRename(RunContext& ctx, const std::string& from, const std::string& to) {
  CheckAbort(ctx);
  for (int retry = 0;; ++retry) {
    int err = ctx.platform.Rename(from, to);
    if (err == 0) return 0;
    if (err != EACCES) return -1;
    WaitAfterLock(ctx, retry, "Rename : file locked " + from);
  }
}

}  // namespace volken
