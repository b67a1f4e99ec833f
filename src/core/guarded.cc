#include "core/guarded.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "platform/dos_path.h"

namespace volken {

namespace {

// Pause between two attempts on a held file: a busy loop would starve the
// very process that holds the lock.
constexpr int kRetrySleepMs = 5;
constexpr int kEsc = 27;

// The loop every guarded operation runs: `attempt` returns its error (0 for
// success); a lock failure (EACCES) shows, on its first occurrence, which
// program holds the file `held` (when the system can tell), "Press ESC to
// stop program" and the lock message of the operation (built by
// `lock_message` from the retry count); then the keyboard and the signals
// are polled, the pause taken and the attempt made again, until the wait
// has lasted longer than LOCKWAIT minutes (when set). Any other error is
// returned at once.
template <class Attempt, class LockMessage>
int Retry(RunContext& ctx, const std::string& held, Attempt attempt, LockMessage lock_message) {
  CheckAbort(ctx);
  const int minutes = ctx.settings.lock_wait;
  int64_t started = 0;
  for (int retry = 0;; ++retry) {
    const int err = attempt();
    if (err != EACCES) return err;
    if (retry == 0) {
      started = ctx.platform.SteadyMs();
      FileHolder holder;
      if (ctx.platform.FindHolder(held, &holder))
        ShowMessage(ctx, "%s is held by %s (process %d)", held.c_str(), holder.program.c_str(),
                    holder.pid);
      ShowText(ctx, "Press ESC to stop program");
      ShowText(ctx, lock_message(retry));
    }
    if (ctx.platform.PollKey() == kEsc) AbortRun(ctx);
    if (ctx.platform.AbortRequested()) AbortRun(ctx);
    if (minutes > 0 && ctx.platform.SteadyMs() - started > int64_t{minutes} * 60000) {
      // As ESC would: what the run holds is put back on the way out.
      ShowMessage(ctx, "Waited %d minutes for %s : giving up", minutes, held.c_str());
      throw RunExit(1, std::string(), true);
    }
    ctx.display->Refresh(false);
    ctx.platform.SleepMs(kRetrySleepMs);
  }
}

// A host path from the root: a relative one from the working directory.
std::string AbsoluteHostPath(std::string host) {
  if (!host.empty() && host[0] == '/') return host;
  while (host.starts_with("./")) host.erase(0, 2);
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return host;
  std::string abs(cwd);
  std::free(cwd);
  if (host.empty() || host == ".") return abs;
  if (abs.back() != '/') abs += '/';
  return abs + host;
}

// The error of a stream call that reported failure; a failure without an
// error (the end of the file) is not a lock.
int StreamError(const Stream& s) { return s.error() != 0 ? s.error() : -1; }

}  // namespace

void CheckAbort(RunContext& ctx) {
  if (ctx.platform.AbortRequested()) AbortRun(ctx);
}

std::unique_ptr<Stream> GuardedOpen(RunContext& ctx, const std::string& name, std::string_view mode,
                                    ShareMode share, size_t buffer_size, int* err) {
  std::unique_ptr<Stream> s;
  const int e = Retry(
      ctx, name,
      [&] {
        int open_err = 0;
        s = Stream::Open(ctx.platform, name, mode, share, &open_err, buffer_size);
        return s ? 0 : open_err;
      },
      [&](int) { return "File is locked by another program : " + name; });
  if (err != nullptr) *err = e;
  return s;
}

std::unique_ptr<Stream> OpenOrExplain(RunContext& ctx, const std::string& name,
                                      std::string_view mode, ShareMode share, size_t buffer_size) {
  int err = 0;
  std::unique_ptr<Stream> s = GuardedOpen(ctx, name, mode, share, buffer_size, &err);
  if (!s) ExplainOpenFailure(ctx, name, err);
  return s;
}

void ExplainOpenFailure(RunContext& ctx, const std::string& name, int err) {
  if (err == kNotRegularFile) {
    ShowText(ctx, name + " is not a regular file");
    return;
  }
  std::string host;
  const int e = name.empty() ? ENOENT : ctx.platform.HostPath(name, &host);
  if (name.empty()) {
    host = "no file name given";
  } else if (e == kNoCurrentDrive) {
    host = "no current drive: VOLKENCFGPATH names none";
  } else if (e != 0) {
    // A name on the current drive has its letter.
    const char drive = name[0] == '\\'
                           ? DriveOf(ctx.settings.ra_area_cfg)
                           : static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    host = Format("drive %c: has no DRIVE line", drive);
  } else {
    host = AbsoluteHostPath(host);
  }
  // A name that stands for nothing is missing; the kernel's refusal is the
  // platform's EPERM (EACCES is its lock signal).
  if (err == 0 || err == kNoCurrentDrive) err = ENOENT;
  if (err == EPERM) err = EACCES;
  ShowText(ctx, "Cannot open " + name + " (" + host + ") : " + std::strerror(err));
}

size_t GuardedRead(RunContext& ctx, void* buf, size_t size, size_t count, Stream& s) {
  size_t n = 0;
  Retry(
      ctx, s.name(),
      [&] {
        s.ClearError();
        n = s.Read(buf, size, count);
        return n != 0 ? 0 : StreamError(s);
      },
      [](int retry) { return Format("Area Write locked %d", retry); });
  return n;
}

int GuardedReadUntilZero(RunContext& ctx, std::string* out, int64_t limit, Stream& s) {
  const int err = Retry(
      ctx, s.name(),
      [&] {
        s.ClearError();
        return s.ReadUntilZero(out, limit) == 0 ? 0 : StreamError(s);
      },
      [](int retry) { return Format("Area Write locked %d", retry); });
  return err == 0 ? 0 : -1;
}

size_t GuardedWrite(RunContext& ctx, const void* buf, size_t size, size_t count, Stream& s) {
  size_t n = 0;
  Retry(
      ctx, s.name(),
      [&] {
        s.ClearError();
        n = s.Write(buf, size, count);
        return n != 0 ? 0 : StreamError(s);
      },
      [](int retry) { return Format("Area locked %d", retry); });
  return n;
}

int GuardedFlush(RunContext& ctx, Stream& s) {
  const int err = Retry(
      ctx, s.name(),
      [&] {
        s.ClearError();
        return s.Flush() == 0 ? 0 : StreamError(s);
      },
      [](int retry) { return Format("Area locked %d", retry); });
  return err == 0 ? 0 : -1;
}

int GuardedLockRegion(RunContext& ctx, Stream& s, int64_t off, int64_t len) {
  const int err = Retry(
      ctx, s.name(), [&] { return ctx.platform.LockRegion(s.id(), off, len); },
      [](int retry) { return Format("Area locked %d", retry); });
  return err == 0 ? 0 : -1;
}

int GuardedWaitUnheld(RunContext& ctx, const std::string& name) {
  const int err = Retry(
      ctx, name, [&] { return ctx.platform.HeldElsewhere(name); },
      [&](int) { return "File is locked by another program : " + name; });
  return err == 0 ? 0 : -1;
}

int GuardedUnlink(RunContext& ctx, const std::string& name) {
  const int err = Retry(
      ctx, name, [&] { return ctx.platform.Unlink(name); },
      [&](int) { return "Unlink : file locked " + name; });
  return err == 0 ? 0 : -1;
}

int GuardedRename(RunContext& ctx, const std::string& from, const std::string& to,
                  std::string_view held) {
  const std::string& named = held.empty() ? from : std::string(held);
  const int err = Retry(
      ctx, named, [&] { return ctx.platform.Rename(from, to); },
      [&](int) { return "Rename : file locked " + named; });
  return err == 0 ? 0 : -1;
}

}  // namespace volken
