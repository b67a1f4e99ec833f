#include "core/output_file.h"

#include <cerrno>
#include <utility>

#include "core/guarded.h"
#include "core/messages.h"

namespace volken {

namespace {
constexpr int64_t kOutputSyncEvery = 4 << 20;
}  // namespace

std::string OutputTempName(const std::string& name) { return name + ".vtmp"; }

OutputFile::OutputFile(RunContext& ctx, std::string name, std::string target, std::string temp,
                       std::unique_ptr<Stream> s)
    : ctx_(ctx),
      name_(std::move(name)),
      target_(std::move(target)),
      temp_(std::move(temp)),
      stream_(std::move(s)) {}

namespace {

// The file an output replaces: a link's target, so that a list linked into
// a web directory stays a link (also when yesterday's empty list left the
// link without its file), else the name itself.
std::string TargetOf(RunContext& ctx, const std::string& name) {
  FileIdentity id;
  if (ctx.platform.QuickIdentify(name, &id) == 0 && (!id.exists || id.regular)) return id.path;
  return name;
}

}  // namespace

int OutputFile::Remove(RunContext& ctx, const std::string& name) {
  const std::string target = TargetOf(ctx, name);
  if (!ctx.platform.Exists(target)) return 0;
  return GuardedUnlink(ctx, target);
}

std::unique_ptr<OutputFile> OutputFile::Create(RunContext& ctx, const std::string& name, int* err,
                                               size_t buffer_size) {
  const std::string target = TargetOf(ctx, name);
  const std::string temp = OutputTempName(target);
  // A leftover of a killed run is ours; the new file is made under exactly
  // this name, never over another file that only differs in case.
  if (ctx.platform.Exists(temp)) GuardedUnlink(ctx, temp);
  int e = 0;
  std::unique_ptr<Stream> s =
      GuardedOpen(ctx, temp, "wb+x", ShareMode::kDenyWrite, buffer_size, &e);
  if (!s) {
    if (err != nullptr) *err = e;
    return nullptr;
  }
  // Lists run to tens of megabytes: the disk makes them lasting while the
  // run goes on, and Commit has only the last piece left to sync.
  s->set_eager_writeback(true);
  s->set_background_sync(kOutputSyncEvery);
  return std::unique_ptr<OutputFile>(new OutputFile(ctx, name, target, temp, std::move(s)));
}

std::unique_ptr<OutputFile> OutputFile::CreateOrExplain(RunContext& ctx, const std::string& name,
                                                        size_t buffer_size) {
  int err = 0;
  std::unique_ptr<OutputFile> out = Create(ctx, name, &err, buffer_size);
  if (!out) ExplainOpenFailure(ctx, OutputTempName(name), err);
  return out;
}

OutputFile::~OutputFile() {
  if (state_ != State::kOpen) return;
  try {
    Discard();
  } catch (...) {
    // An abort while waiting to remove it: the next run replaces it.
  }
}

bool OutputFile::Put(const void* bytes, size_t n) {
  if (failed_ || n == 0) return !failed_;
  // Most pieces only fill the buffer, which meets no lock and no error.
  if (!stream_->WriteBuffered(bytes, n) && GuardedWrite(ctx_, bytes, n, 1, *stream_) != 1)
    failed_ = true;
  return !failed_;
}

void OutputFile::Flush() {
  if (!failed_ && GuardedFlush(ctx_, *stream_) != 0) failed_ = true;
}

void OutputFile::Discard() {
  state_ = State::kDropped;
  stream_.reset();
  // Made directly first: the run may be on its way out of an abort, which
  // a guarded operation would repeat at once.
  if (ctx_.platform.Unlink(temp_) == EACCES) GuardedUnlink(ctx_, temp_);
}

int OutputFile::Commit() {
  Stream& s = *stream_;
  int e = 0;
  if (GuardedFlush(ctx_, s) != 0 || s.Sync() != 0) e = s.error() != 0 ? s.error() : EIO;
  if (e == 0 && ctx_.platform.Exists(target_)) ctx_.platform.CopyOwnership(s.id(), target_);
  if (e == 0 && s.Close() != 0) e = s.error() != 0 ? s.error() : EIO;
  if (e != 0) {
    Discard();
    return e;
  }
  stream_.reset();
  // A program that holds the old file open is waited for: the lock message
  // names that file.
  if (GuardedRename(ctx_, temp_, target_, name_) != 0) {
    Discard();
    return EIO;
  }
  state_ = State::kCommitted;
  // In place, but not known to last: a failure all the same.
  return ctx_.platform.SyncDir(target_);
}

bool OutputFile::Finish(std::string_view failure) {
  if (state_ != State::kOpen) return state_ == State::kCommitted && !failed_;
  if (failed_) {
    Discard();
  } else if (Commit() != 0) {
    failed_ = true;
  }
  if (failed_) {
    ShowText(ctx_, std::string(failure) + name_, MessageClass::kFailure);
    ctx_.output_failed = true;
  }
  return !failed_;
}

}  // namespace volken
