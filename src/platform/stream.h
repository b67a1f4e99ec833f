// Buffered file streams on a Platform, in the manner of stdio streams.
//
// A Stream keeps one buffer, used for reading or for writing at a time, and
// does one physical transfer per buffer fill or flush (never a system call per
// record). A region-tested stream (test_regions) tests the span of each physical transfer for a
// conflicting region lock (Platform::TestRegion), as DOS did for every read
// and write: a write lock of another process stops a read, any lock stops a
// write. A write is tested before it is made; a fill is tested on the bytes
// it actually read (a lock past the end of the file stops nothing), which are
// dropped on a hit. A hit fails the call with EACCES, the lock signal, and
// leaves the stream as it was so that the call can simply be tried again.
// Pending writes that meet an error stay pending: a later Flush, Sync or
// Close tries them again and reports the error again.
//
// Errors: the calls that can fail set error() to the errno value and keep it
// until ClearError(); eof() is set by a read that met the end of the file.
#ifndef VOLKEN_PLATFORM_STREAM_H_
#define VOLKEN_PLATFORM_STREAM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace volken {

class Stream {
 public:
  static constexpr size_t kDefaultBuffer = 64 * 1024;

  // Opens `name` with a stdio mode text and a sharing mode. Returns the
  // stream, or nullptr with *err set (EACCES: locked; ENOENT: missing).
  static std::unique_ptr<Stream> Open(Platform& platform, const std::string& name,
                                      std::string_view mode, ShareMode share, int* err,
                                      size_t buffer_size = kDefaultBuffer,
                                      bool test_regions = true);
  ~Stream();  // Close(), errors ignored
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Reads `count` items of `size` bytes; returns the number of whole items
  // read. A partial item at the end of the file is not consumed. On a lock
  // failure nothing of the failing item is consumed.
  size_t Read(void* buf, size_t size, size_t count);
  // Appends to *out the bytes from the position up to the next zero byte,
  // or up to `limit` bytes or the end of the file when none comes first;
  // the position moves past them and the zero byte. 0, or -1 (error() set)
  // with nothing appended and the position where it was.
  int ReadUntilZero(std::string* out, int64_t limit);
  // Writes `count` items; returns the number of whole items taken. On a lock
  // failure or write error the failing item is not taken.
  size_t Write(const void* buf, size_t size, size_t count);

  // The same without a transfer, for the many small records of a file read
  // or written front to back: true when the buffer serves the whole call
  // (`n` bytes read from it, up to a zero byte read from it, or `n` bytes
  // written into it behind the pending ones), which can meet neither a lock
  // nor an error. False leaves everything as it was: the caller then makes
  // the call above (region-tested).
  bool ReadBuffered(void* buf, size_t n) {
    if (writing_ || pos_ < buf_start_ ||
        pos_ + static_cast<int64_t>(n) > buf_start_ + static_cast<int64_t>(buf_len_))
      return false;
    std::memcpy(buf, buf_.data() + (pos_ - buf_start_), n);
    pos_ += static_cast<int64_t>(n);
    return true;
  }
  bool ReadUntilZeroBuffered(std::string* out, int64_t limit);
  bool WriteBuffered(const void* buf, size_t n) {
    if (!writing_ || mode_.append) return false;
    const auto at = static_cast<size_t>(pos_ - buf_start_);
    if (at + n > buf_.size()) return false;
    std::memcpy(buf_.data() + at, buf, n);
    buf_len_ = std::max(buf_len_, at + n);
    pos_ += static_cast<int64_t>(n);
    return true;
  }
  // Reads one line like fgets with a buffer of max + 1: up to `max` bytes,
  // stopping after an LF (kept). False at the end of the file (nothing read)
  // or on an error.
  bool GetLine(std::string* line, size_t max = 255);
  // Writes text whose result the caller does not check (formatted writes).
  bool Put(std::string_view text);

  // whence: SEEK_SET, SEEK_CUR, SEEK_END. 0 or -1 (error() set).
  int Seek(int64_t offset, int whence);
  int64_t Tell() const;
  // Length of the file, unwritten buffered bytes included; -1 on error.
  int64_t Length();
  int SetLength(int64_t length);

  // 0, or -1 with error() set.
  int Flush();
  int Sync();  // Flush, then the data to the disk
  // With eager writeback every physical write is handed on to the disk at
  // once (Platform::StartWriteback), so that a later Sync finds little left
  // to do.
  void set_eager_writeback(bool on) { eager_writeback_ = on; }
  // With a background sync, every `bytes` written start a sync of the file
  // on the platform's helper (StartSync) while the writing goes on, so that
  // the disk makes a large file lasting piece by piece and the final Sync
  // has only the last piece left. Its errors surface at the next physical
  // write, at Sync, at Close or at FinishBackgroundSync.
  void set_background_sync(int64_t bytes) { background_sync_every_ = bytes; }
  // Waits for the background sync under way, if any: 0, or -1 (error() set).
  int FinishBackgroundSync();
  // Drops the writes still pending in the buffer: a write that failed and
  // must not land later. The position stays where it is.
  void DiscardPendingWrites();
  // Flush and close; the first error of the two. When the flush meets a
  // lock (EACCES) the stream stays open so that the caller can wait and try
  // again; after any other error it is closed.
  int Close();

  int error() const { return error_; }
  bool eof() const { return eof_; }
  void ClearError() {
    error_ = 0;
    eof_ = false;
  }
  bool is_open() const { return id_ >= 0; }
  const std::string& name() const { return name_; }
  FileId id() const { return id_; }
  Platform& platform() const { return platform_; }

 private:
  Stream(Platform& platform, std::string name, FileId id, const OpenMode& mode, size_t buffer_size,
         bool test_regions);
  int FlushWrites();  // 0, or -1 with error_ set; pending bytes kept on error
  // The write behind (eager writeback): waited for; waited for and, when it
  // failed, its error reported or the write made again; with the buffer's
  // pending bytes before it.
  void WaitBehind();
  int SettleBehind();
  int FlushAll();
  // The lock test of a write of `n` bytes at `at` (none unless the stream
  // tests regions): 0 or EACCES.
  int TestWrite(int64_t at, size_t n);
  // The bytes written at `at` at once, lock-tested, and handed on to the
  // disk when the stream writes back eagerly: 0 or the error.
  int WriteNow(int64_t at, const unsigned char* bytes, size_t n);
  // The pending bytes (lock-tested) written behind at `at`: 0, or the error
  // with them pending again.
  int StartBehind(int64_t at);
  int Fill(int64_t at);  // refill the read buffer at `at`; 0 or errno
  // The buffered bytes from `at` (inside the buffer), at most `limit`: their
  // start and number, and where the first zero byte lies among them (npos:
  // none).
  size_t ZeroInBuffer(int64_t at, int64_t limit, const char** p, size_t* n) const;
  int StartWriting();  // turn the buffer to pending writes at pos_; 0 or -1
  void DropReadBuffer();

  Platform& platform_;
  std::string name_;
  FileId id_;
  OpenMode mode_;
  bool test_regions_;
  std::vector<unsigned char> buf_;
  int64_t pos_ = 0;        // logical position
  int64_t buf_start_ = 0;  // file offset of buf_[0]
  size_t buf_len_ = 0;     // valid bytes in buf_ (read) or pending bytes (write)
  // buf_ holds unwritten data starting at buf_start_; pos_ then lies within
  // [buf_start_, buf_start_ + buf_len_], so seeks inside it cost no I/O.
  bool writing_ = false;
  bool eager_writeback_ = false;
  int64_t background_sync_every_ = 0;
  // The bytes of the last physical write of an eager-writeback stream, which
  // the platform may still be making (Platform::StartWrite), at behind_at_.
  std::vector<unsigned char> behind_;
  int64_t behind_at_ = 0;
  size_t behind_len_ = 0;       // 0: none
  int behind_ticket_ = 0;       // the write under way (0: none)
  bool behind_failed_ = false;  // it failed: pending, made again at the next flush
  int behind_error_ = 0;        // its error, not reported yet
  int64_t unsynced_ = 0;        // bytes written since the last background sync began
  int sync_ticket_ = 0;         // the background sync under way (0: none)
  int error_ = 0;
  bool eof_ = false;
};

}  // namespace volken

#endif  // VOLKEN_PLATFORM_STREAM_H_
