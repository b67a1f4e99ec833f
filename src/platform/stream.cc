/*
 * Moves bytes between callers and a platform file through one window, where buf_start_ and
 * buf_len_ say which file bytes buf_ holds and pos_ says where the caller stands. Reads flush
 * pending writes first, then refill the window when pos_ leaves it. Writes gather in the same
 * window and go out when it is full, on a flush, or when a seek leaves it. With eager writeback
 * the full buffer is swapped for a second one that the platform writes meanwhile, so FlushAll must
 * settle that write before a read, a length change or a close.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace volken {

std::unique_ptr<Stream> Stream::Open(Platform& platform, const std::string& name,
                                     std::string_view mode, ShareMode share, int* err,
                                     size_t buffer_size, bool test_regions) {
  int ignored = 0;
  if (err == nullptr) err = &ignored;
  OpenMode m;
  if (!OpenMode::Parse(mode, &m)) {
    *err = EINVAL;
    return nullptr;
  }
  FileId id = -1;
  *err = platform.Open(name, m, share, &id);
  if (*err != 0) return nullptr;
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<Stream>(new Stream(platform, name, id, m, buffer_size, test_regions));
}

namespace {

// Buffers of closed streams, kept for the next streams of the same size: an
// area's six large buffers are then not allocated, faulted in and cleared
// again for every area. Only what was in use at once is ever kept, so the
// peak memory stays that of the busiest moment. One thread, as the run.
constexpr size_t kSpareBuffers = 12;
std::vector<std::vector<unsigned char>>& SpareBuffers() {
  static std::vector<std::vector<unsigned char>> spare;
  return spare;
}

// Only an exact size matches. A reused buffer still holds the bytes of its former stream, while a
// new one is zeroed, so buffer contents count only as far as buf_len_ reaches.
std::vector<unsigned char> TakeBuffer(size_t size) {
  std::vector<std::vector<unsigned char>>& spare = SpareBuffers();
  for (size_t k = 0; k < spare.size(); ++k) {
    if (spare[k].size() == size) {
      std::vector<unsigned char> b = std::move(spare[k]);
      spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(k));
      return b;
    }
  }
  return std::vector<unsigned char>(size);
}

void GiveBackBuffer(std::vector<unsigned char>&& b) {
  std::vector<std::vector<unsigned char>>& spare = SpareBuffers();
  // A stream that never wrote behind returns an empty behind_, which is not worth a place in the
  // list. When the list is full the caller keeps the buffer, and it is freed with its owner.
  if (!b.empty() && spare.size() < kSpareBuffers) spare.push_back(std::move(b));
}

}  // namespace

// The buffer has at least one byte: with none, a fill would get nothing and look like the end of
// the file.
Stream::Stream(Platform& platform, std::string name, FileId id, const OpenMode& mode,
               size_t buffer_size, bool test_regions)
    : platform_(platform),
      name_(std::move(name)),
      id_(id),
      mode_(mode),
      test_regions_(test_regions),
      buf_(TakeBuffer(std::max<size_t>(buffer_size, 1))) {}

// Close leaves the stream open only when its flush meets EACCES. The pending bytes are then
// dropped and the file closed all the same.
Stream::~Stream() {
  if (Close() != 0 && is_open()) {
    // A lock still stands in the way of the pending bytes; nobody is left
    // to wait for it.
    WaitBehind();
    writing_ = false;
    buf_len_ = 0;
    platform_.Close(id_);
    id_ = -1;
  }
  GiveBackBuffer(std::move(buf_));
  GiveBackBuffer(std::move(behind_));
}

void Stream::DiscardPendingWrites() {
  // A write already handed to the platform cannot be called back, so it is waited for; only one
  // that failed is dropped.
  WaitBehind();
  behind_failed_ = false;
  behind_len_ = 0;
  if (!writing_) return;
  writing_ = false;
  buf_start_ = pos_;
  buf_len_ = 0;
}

void Stream::WaitBehind() {
  if (behind_ticket_ <= 0) return;
  const int e = platform_.FinishWrite(behind_ticket_);
  // Cleared whatever the outcome, so that each ticket is finished once. After a failure
  // behind_len_ stays set, since the bytes are needed to make the write again.
  behind_ticket_ = 0;
  if (e != 0) {
    behind_failed_ = true;
    behind_error_ = e;
  } else {
    behind_len_ = 0;
  }
}

// A failed write behind takes two calls to clear. If FinishWrite gives ENOSPC, the first call
// returns -1 with that error and writes nothing; the next finds behind_error_ at 0 and writes the
// bytes again, directly.
int Stream::SettleBehind() {
  WaitBehind();
  if (!behind_failed_) return 0;
  // Reported once when it surfaced; made again, as pending bytes are, at
  // every later flush.
  if (behind_error_ != 0) {
    error_ = behind_error_;
    behind_error_ = 0;
    return -1;
  }
  if (const int e = WriteNow(behind_at_, behind_.data(), behind_len_)) {
    error_ = e;
    return -1;
  }
  behind_failed_ = false;
  behind_len_ = 0;
  return 0;
}

int Stream::TestWrite(int64_t at, size_t n) {
  return test_regions_ ? platform_.TestRegion(id_, at, static_cast<int64_t>(n), true) : 0;
}

// The order matters: a region hit must stop the write, and only bytes that were written are handed
// on. The result of StartWriteback is not looked at, so it cannot fail the write.
int Stream::WriteNow(int64_t at, const unsigned char* bytes, size_t n) {
  int e = TestWrite(at, n);
  if (e == 0) e = platform_.WriteAt(id_, at, bytes, n);
  // Only the bytes just written: the whole file would be walked anew.
  if (e == 0 && eager_writeback_) platform_.StartWriteback(id_, at, static_cast<int64_t>(n));
  return e;
}

int Stream::StartBehind(int64_t at) {
  // The bytes go with their buffer, and the next buffer is filled
  // meanwhile.
  if (behind_.size() != buf_.size()) behind_ = TakeBuffer(buf_.size());
  // Swapping exchanges the storage without copying. The bytes in behind_ must stay untouched until
  // WaitBehind has finished the ticket.
  std::swap(buf_, behind_);
  behind_at_ = at;
  behind_len_ = buf_len_;
  // A positive result is a ticket to wait for, 0 means nothing is left to wait for, and a negative
  // one is an errno value with its sign turned.
  const int r = platform_.StartWrite(id_, at, behind_.data(), behind_len_, true);
  if (r > 0) {
    behind_ticket_ = r;
    return 0;
  }
  behind_len_ = 0;
  if (r < 0) std::swap(buf_, behind_);  // pending again
  return -r;
}

// FlushWrites may itself start a write behind, so settling comes second; the other way round that
// write would still be under way on return.
int Stream::FlushAll() {
  if (FlushWrites() != 0) return -1;
  return SettleBehind();
}

void Stream::DropReadBuffer() {
  // While writing_ is set the buffer holds bytes the file lacks, and emptying it would lose them.
  if (writing_) return;
  buf_start_ = pos_;
  buf_len_ = 0;
}

// Reads straight over the old contents, so callers flush first and a failure empties the window.
// Success with buf_len_ at 0 tells the caller that the file ends at or before `at`.
int Stream::Fill(int64_t at) {
  size_t got = 0;
  int e = platform_.ReadAt(id_, at, buf_.data(), buf_.size(), &got);
  if (e == 0 && test_regions_ && got > 0)
    e = platform_.TestRegion(id_, at, static_cast<int64_t>(got), false);
  if (e != 0) {
    DropReadBuffer();
    return e;
  }
  buf_start_ = at;
  buf_len_ = got;
  return 0;
}

int Stream::StartWriting() {
  DropReadBuffer();
  if (mode_.append) {
    int64_t size = 0;
    if (int e = platform_.GetSize(id_, &size)) {
      error_ = e;
      return -1;
    }
    pos_ = size;
  }
  writing_ = true;
  buf_start_ = pos_;
  buf_len_ = 0;
  return 0;
}

// Every error before the bytes are out returns with writing_ and buf_len_ unchanged, which is what
// keeps them pending.
int Stream::FlushWrites() {
  if (!writing_) return 0;
  if (buf_len_ > 0) {
    // One write behind at a time, in order.
    if (SettleBehind() != 0) return -1;
    int64_t at = buf_start_;
    if (mode_.append) {
      // Another process may have appended meanwhile: the bytes land at the
      // end as it is now, and that is the span to test.
      if (int e = platform_.GetSize(id_, &at)) {
        error_ = e;
        return -1;
      }
    }
    int e = 0;
    // An append goes out directly because the next one takes its offset from GetSize, which has to
    // count these bytes.
    if (!eager_writeback_ || mode_.append) {
      e = WriteNow(at, buf_.data(), buf_len_);
    } else {
      e = TestWrite(at, buf_len_);
      if (e == 0) e = StartBehind(at);
    }
    if (e != 0) {
      error_ = e;
      return -1;
    }
    if (mode_.append) pos_ = at + static_cast<int64_t>(buf_len_);
    unsynced_ += static_cast<int64_t>(buf_len_);
  }
  writing_ = false;
  // The window restarts at pos_, not at the end of what was written. With bytes 100 to 179 pending
  // and a seek back to 120, all 80 bytes go out and the next write begins at 120.
  buf_start_ = pos_;
  buf_len_ = 0;
  if (background_sync_every_ > 0 && unsynced_ >= background_sync_every_) {
    // One background sync runs at a time, so the previous one is waited for here. If it failed,
    // unsynced_ keeps its count and a later flush that writes starts a new one.
    if (FinishBackgroundSync() != 0) return -1;
    sync_ticket_ = platform_.StartSync({id_}, {});
    unsynced_ = 0;
  }
  return 0;
}

// When an item fails, part of it may already have been copied to `buf`, though it is neither
// counted nor passed by pos_.
size_t Stream::Read(void* buf, size_t size, size_t count) {
  if (!is_open() || !mode_.read) {
    error_ = EBADF;
    return 0;
  }
  if (size == 0 || count == 0) return 0;
  if (FlushAll() != 0) return 0;
  auto* out = static_cast<unsigned char*>(buf);
  for (size_t item = 0; item < count; ++item) {
    // The item is gathered first; pos_ moves only once it is whole.
    size_t have = 0;
    while (have < size) {
      int64_t at = pos_ + static_cast<int64_t>(have);
      if (at < buf_start_ || at >= buf_start_ + static_cast<int64_t>(buf_len_)) {
        // An item that fits the buffer is read again from its start, so that
        // the buffer also holds what lies just before its end: the next seek
        // often lands there (a description read past its zero byte).
        if (have > 0 && size <= buf_.size() && buf_start_ != pos_) {
          have = 0;
          at = pos_;
        }
        if (int e = Fill(at)) {
          error_ = e;
          return item;
        }
        if (buf_len_ == 0) {
          eof_ = true;
          return item;
        }
      }
      size_t off = static_cast<size_t>(at - buf_start_);
      size_t n = std::min(size - have, buf_len_ - off);
      std::memcpy(out + item * size + have, buf_.data() + off, n);
      have += n;
    }
    pos_ += static_cast<int64_t>(size);
  }
  return count;
}

// `at` must lie inside the window. With buf_start_ 100, buf_len_ 50, `at` 130 and `limit` 40, the
// offset is 30 and 20 bytes are searched.
size_t Stream::ZeroInBuffer(int64_t at, int64_t limit, const char** p, size_t* n) const {
  const auto off = static_cast<size_t>(at - buf_start_);
  *n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf_len_ - off), limit));
  *p = reinterpret_cast<const char*>(buf_.data()) + off;
  const void* zero = std::memchr(*p, 0, *n);
  return zero == nullptr ? std::string::npos
                         : static_cast<size_t>(static_cast<const char*>(zero) - *p);
}

int Stream::ReadUntilZero(std::string* out, int64_t limit) {
  if (!is_open() || !mode_.read) {
    error_ = EBADF;
    return -1;
  }
  if (FlushAll() != 0) return -1;
  const size_t start_size = out->size();
  // The scan runs on a local position, so an error on a later fill leaves pos_ alone and only *out
  // has to be cut back.
  int64_t at = pos_;
  while (limit > 0) {
    if (at < buf_start_ || at >= buf_start_ + static_cast<int64_t>(buf_len_)) {
      if (int e = Fill(at)) {
        error_ = e;
        out->resize(start_size);
        return -1;
      }
      if (buf_len_ == 0) {
        eof_ = true;
        break;
      }
    }
    const char* p = nullptr;
    size_t n = 0;
    if (const size_t k = ZeroInBuffer(at, limit, &p, &n); k != std::string::npos) {
      out->append(p, k);
      // The zero byte is passed but not appended: "AB" and a zero at 10 append two bytes and move
      // pos_ to 13.
      pos_ = at + static_cast<int64_t>(k) + 1;
      return 0;
    }
    out->append(p, n);
    at += static_cast<int64_t>(n);
    limit -= static_cast<int64_t>(n);
  }
  pos_ = at;
  return 0;
}

// A closed stream needs no test of its own, because Close empties the window and no position lies
// in an empty one.
bool Stream::ReadUntilZeroBuffered(std::string* out, int64_t limit) {
  if (writing_ || limit <= 0 || pos_ < buf_start_ ||
      pos_ >= buf_start_ + static_cast<int64_t>(buf_len_))
    return false;
  const char* p = nullptr;
  size_t n = 0;
  if (const size_t k = ZeroInBuffer(pos_, limit, &p, &n); k != std::string::npos) {
    out->append(p, k);
    pos_ += static_cast<int64_t>(k) + 1;
    return true;
  }
  // With 12 bytes left, no zero among them and a limit of 20, the answer is false; a limit of 8 is
  // met inside the buffer and takes 8 bytes.
  if (static_cast<int64_t>(n) < limit) return false;  // it goes on behind the buffer
  out->append(p, n);
  pos_ += static_cast<int64_t>(n);
  return true;
}

size_t Stream::Write(const void* buf, size_t size, size_t count) {
  if (!is_open() || !mode_.write) {
    error_ = EBADF;
    return 0;
  }
  if (size == 0 || count == 0) return 0;
  if (!writing_ && StartWriting() != 0) return 0;
  if (mode_.append) pos_ = buf_start_ + static_cast<int64_t>(buf_len_);  // always at the end
  const auto* in = static_cast<const unsigned char*>(buf);
  for (size_t item = 0; item < count; ++item) {
    const unsigned char* src = in + item * size;
    size_t at = static_cast<size_t>(pos_ - buf_start_);
    // An item is not split between two flushes. With a 64-byte buffer and 50 bytes pending, a
    // 20-byte item would end at 70, so the 50 go out first and the item starts the buffer anew.
    if (at + size > buf_.size()) {
      if (FlushWrites() != 0) return item;
      // FlushWrites has cleared the flag, but this call is still filling the buffer.
      writing_ = true;
      at = 0;
      if (size > buf_.size()) {
        // Larger than the buffer: one transfer of its own.
        int64_t where = pos_;
        if (mode_.append) {
          if (int e = platform_.GetSize(id_, &where)) {
            error_ = e;
            return item;
          }
        }
        int e = TestWrite(where, size);
        if (e == 0) e = platform_.WriteAt(id_, where, src, size);
        if (e != 0) {
          error_ = e;
          return item;
        }
        pos_ = where + static_cast<int64_t>(size);
        buf_start_ = pos_;
        continue;
      }
    }
    std::memcpy(buf_.data() + at, src, size);
    // After a seek back the item may end before the pending bytes do: with 80 pending, 20 bytes
    // written at 10 leave the length at 80.
    buf_len_ = std::max(buf_len_, at + size);
    pos_ += static_cast<int64_t>(size);
  }
  return count;
}

// A last line without an LF is still returned as true; false for the end of the file comes only
// when no byte was gathered.
bool Stream::GetLine(std::string* line, size_t max) {
  line->clear();
  if (!is_open() || !mode_.read) {
    error_ = EBADF;
    return false;
  }
  if (FlushAll() != 0) return false;
  std::string out;
  int64_t at = pos_;
  while (out.size() < max) {
    if (at < buf_start_ || at >= buf_start_ + static_cast<int64_t>(buf_len_)) {
      if (int e = Fill(at)) {
        error_ = e;
        return false;  // nothing consumed
      }
      if (buf_len_ == 0) {
        eof_ = true;
        break;
      }
    }
    size_t off = static_cast<size_t>(at - buf_start_);
    size_t n = std::min(max - out.size(), buf_len_ - off);
    const unsigned char* p = buf_.data() + off;
    const void* lf = std::memchr(p, '\n', n);
    // The LF counts as part of the line: for "ab" and an LF the index is 2 and n becomes 3.
    if (lf != nullptr) n = static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) + 1;
    out.append(reinterpret_cast<const char*>(p), n);
    at += static_cast<int64_t>(n);
    if (lf != nullptr) break;
  }
  if (out.empty()) return false;
  pos_ = at;
  *line = std::move(out);
  return true;
}

bool Stream::Put(std::string_view text) {
  // The text is one item, so it is taken whole or not at all.
  return text.empty() || Write(text.data(), text.size(), 1) == 1;
}

int Stream::Seek(int64_t offset, int whence) {
  if (!is_open()) {
    error_ = EBADF;
    return -1;
  }
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = pos_;
      break;
    case SEEK_END:
      base = Length();
      if (base < 0) return -1;
      break;
    default:
      error_ = EINVAL;
      return -1;
  }
  int64_t target = base + offset;
  if (target < 0) {
    error_ = EINVAL;
    return -1;
  }
  // Pending bytes must stay contiguous, so a target beyond either edge flushes first. The end
  // itself is allowed, as the next write simply continues there. A read buffer is kept, since
  // later reads check pos_ against it.
  if (writing_ && (target < buf_start_ || target > buf_start_ + static_cast<int64_t>(buf_len_)) &&
      FlushWrites() != 0)
    return -1;
  pos_ = target;
  if (writing_ && buf_len_ == 0) buf_start_ = pos_;
  eof_ = false;
  return 0;
}

int64_t Stream::Tell() const { return pos_; }

int64_t Stream::Length() {
  if (!is_open()) {
    error_ = EBADF;
    return -1;
  }
  // The size is asked for only after the write under way has ended, so that it counts those bytes.
  WaitBehind();
  int64_t size = 0;
  if (int e = platform_.GetSize(id_, &size)) {
    error_ = e;
    return -1;
  }
  // A write behind that failed is still pending.
  if (behind_failed_) size = std::max(size, behind_at_ + static_cast<int64_t>(behind_len_));
  if (!writing_) return size;
  // For a file of 100 bytes, 40 appended bytes give 140, while 40 pending from offset 80 give
  // max(100, 120), which is 120.
  if (mode_.append) return size + static_cast<int64_t>(buf_len_);
  return std::max(size, buf_start_ + static_cast<int64_t>(buf_len_));
}

int Stream::SetLength(int64_t length) {
  if (!is_open()) {
    error_ = EBADF;
    return -1;
  }
  if (FlushAll() != 0) return -1;
  // Buffered bytes may lie past the new length and must not be served any more. The position is
  // left as it is, even beyond the new end.
  DropReadBuffer();
  if (int e = platform_.SetSize(id_, length)) {
    error_ = e;
    return -1;
  }
  return 0;
}

int Stream::Flush() {
  if (!is_open()) {
    error_ = EBADF;
    return -1;
  }
  return FlushAll();
}

int Stream::FinishBackgroundSync() {
  if (sync_ticket_ == 0) return 0;
  size_t failed = 0;
  const int e = platform_.FinishSync(sync_ticket_, &failed);
  // Cleared before the result is looked at, so a failure is reported once and the ticket is not
  // waited for again.
  sync_ticket_ = 0;
  if (e == 0) return 0;
  error_ = e;
  return -1;
}

int Stream::Sync() {
  // The flush comes first because it can start another background sync, which is then waited for
  // before the final one.
  if (Flush() != 0 || FinishBackgroundSync() != 0) return -1;
  if (int e = platform_.Sync(id_)) {
    error_ = e;
    return -1;
  }
  return 0;
}

int Stream::Close() {
  if (!is_open()) return 0;
  int first = 0;
  if (FlushAll() != 0) {
    first = error_;
    if (first == EACCES) return -1;  // still open: wait and try again
  }
  // An error other than EACCES does not stop the closing: the background sync is still waited for
  // and the file still closed.
  if (FinishBackgroundSync() != 0 && first == 0) first = error_;
  int e = platform_.Close(id_);
  id_ = -1;
  writing_ = false;
  // With the window empty and writing_ off, the buffered calls, which do not test is_open, turn
  // down a closed stream.
  buf_len_ = 0;
  if (first == 0 && e != 0) first = error_ = e;
  return first == 0 ? 0 : -1;
}

}  // namespace volken
