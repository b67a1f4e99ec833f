// The guarded file operations: every open, record read and write, delete and
// rename of the run goes through them, so that a file or region held by a BBS
// node is waited for instead of failing.
//
// Each tries the operation; a lock failure (EACCES) shows "Press ESC to stop
// program" and the operation's lock message once, then retries with a short
// sleep, polling the keyboard on every attempt: ESC ends the run ("User
// aborted program", exit code 1), any other key is ignored. A noted signal
// ends the run the same way at the start of any guarded operation. Any other
// failure is returned at once, without a message.
#ifndef VOLKEN_CORE_GUARDED_H_
#define VOLKEN_CORE_GUARDED_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "platform/stream.h"

namespace volken {

// The stream, or nullptr for a failure other than a lock (a missing file);
// *err (when given) is then the reason.
std::unique_ptr<Stream> GuardedOpen(RunContext& ctx, const std::string& name, std::string_view mode,
                                    ShareMode share, size_t buffer_size = Stream::kDefaultBuffer,
                                    int* err = nullptr);
// GuardedOpen for a file the run cannot go on without: on a failure it
// shows "Cannot open %s (%s) : %s" (ExplainOpenFailure) and returns null,
// and the caller ends the run with its own message.
std::unique_ptr<Stream> OpenOrExplain(RunContext& ctx, const std::string& name,
                                      std::string_view mode, ShareMode share,
                                      size_t buffer_size = Stream::kDefaultBuffer);
// Shows why `name` could not be opened: "Cannot open %s (%s) : %s" with the
// name as written, the absolute host path it maps to (after the DRIVE
// mapping and the case-blind lookup; "drive X: has no DRIVE line" when it
// maps nowhere, "no current drive: VOLKENCFGPATH names none" for a name
// that begins with a backslash when there is no current drive) and the
// system's reason for `err` (the kernel's refusal is "Permission denied");
// for what is not a regular file (kNotRegularFile) "%s is not a regular
// file" instead.
void ExplainOpenFailure(RunContext& ctx, const std::string& name, int err);

// Number of whole items read; 0 at the end of the file or on an error.
size_t GuardedRead(RunContext& ctx, void* buf, size_t size, size_t count, Stream& s);
// Stream::ReadUntilZero, waiting while the bytes are locked: 0 or -1.
int GuardedReadUntilZero(RunContext& ctx, std::string* out, int64_t limit, Stream& s);
// Number of whole items written; 0 on an error.
size_t GuardedWrite(RunContext& ctx, const void* buf, size_t size, size_t count, Stream& s);
// Flushes a stream's pending writes, waiting like GuardedWrite when the
// region is locked ("Area locked %d"); 0, or -1 on another error.
int GuardedFlush(RunContext& ctx, Stream& s);
// An exclusive region lock on [off, off + len) of the stream's file, waiting
// like GuardedWrite while another process holds a lock there ("Area locked
// %d"); 0, or -1 on another error. The lock goes with the file's last close.
int GuardedLockRegion(RunContext& ctx, Stream& s, int64_t off, int64_t len);
// Waits while another process has the file `name` open, like a guarded
// rename ("File is locked by another program : %s"); 0, or -1 on another
// error.
int GuardedWaitUnheld(RunContext& ctx, const std::string& name);
// 0, or -1 on a failure (a missing file).
int GuardedUnlink(RunContext& ctx, const std::string& name);
// `held` (when given) is the name its lock message shows: the file another
// program holds open (the old file a new one replaces), not a name of ours.
int GuardedRename(RunContext& ctx, const std::string& from, const std::string& to,
                  std::string_view held = {});

// Ends the run when a signal was noted; called at every guarded operation.
void CheckAbort(RunContext& ctx);

}  // namespace volken

#endif  // VOLKEN_CORE_GUARDED_H_
