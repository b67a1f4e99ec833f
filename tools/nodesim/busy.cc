/*
 * Keeps a file base busy the way online nodes would. A loop draws an area, a hold time and an
 * action from one seeded generator and carries the action out through the platform's sharing opens
 * and region locks, until standard input ends. Downloads raise a counter under locks and log what
 * they wrote; the other actions only hold files or regions. A separate one-shot entry does a
 * single download with a longer wait for the lock and reports it on standard output. Where the
 * code retries, EACCES is the one error worth waiting for.
 */
#include "busy.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "platform/platform.h"
#include "ra/records.h"

namespace volken {

namespace {

// The wait between two tries of a held lock or a refused open, as a node's
// retry loop makes it.
constexpr int kRetryMs = 5;

// The zero timeout keeps the main loop from blocking here. Bytes that are waiting get read and
// thrown away, so input alone does not stop the node.
bool StdinClosed() {
  pollfd p = {STDIN_FILENO, POLLIN, 0};
  // poll reports a hangup even when only POLLIN was asked for, so a closed pipe gets past this
  // line and the read returns 0.
  if (poll(&p, 1, 0) <= 0) return false;
  char b[256];
  const ssize_t n = read(STDIN_FILENO, b, sizeof b);
  return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
}

class BusyNode {
 public:
  BusyNode(const std::string& base_dir, int areas, uint64_t seed, const std::string& log,
           const std::string& db_dir)
      : p_(RealPlatform()),
        base_(base_dir),
        areas_(areas),
        rng_(seed),
        db_(db_dir),
        log_(std::fopen(log.c_str(), "a")) {}

  // Without a log it returns 2 and never prints "ready", so a caller waiting for that line must
  // also watch for the exit.
  int Run() {
    if (log_ == nullptr) return 2;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // Tested between cycles only: an action under way finishes its hold and its log line first.
    while (!StdinClosed()) {
      // The order and number of draws make up the sequence for a seed; one draw more or less
      // changes every later choice.
      const int area = 1 + static_cast<int>(rng_() % static_cast<uint64_t>(areas_));
      const int hold_ms = 20 + static_cast<int>(rng_() % 161);
      // Without a database directory the modulus is 2, so kind 2 cannot come up.
      const int kind = static_cast<int>(rng_() % (db_.empty() ? 2 : 3));
      if (kind == 0) Download(area, hold_ms);
      if (kind == 1) Share(area, hold_ms);
      if (kind == 2) Slot(hold_ms);
      p_.SleepMs(static_cast<int>(rng_() % 30));
    }
    std::fclose(log_);
    return 0;
  }

 private:
  // Area 3 of kind "hdr" gives <base>/hdr/fdb3.hdr.
  std::string BaseFile(const char* kind, int area) const {
    return base_ + "/" + kind + "/fdb" + std::to_string(area) + "." + kind;
  }

  // Opens `name` read-write with a sharing mode, retrying a while as a node
  // does; -1 when it cannot (missing, or held for longer).
  FileId OpenRetrying(const std::string& name, const OpenMode& mode, ShareMode share) {
    // 400 tries 5 ms apart: about two seconds.
    for (int tries = 0; tries < 400; ++tries) {
      FileId id = -1;
      const int e = p_.Open(name, mode, share, &id);
      if (e == 0) return id;
      if (e != EACCES) return -1;
      p_.SleepMs(kRetryMs);
    }
    return -1;
  }

  bool LockRetrying(FileId id, int64_t off, int64_t len) {
    // About ten seconds, far above the 180 ms a busy node holds a record.
    for (int tries = 0; tries < 2000; ++tries) {
      const int e = p_.LockRegion(id, off, len);
      if (e == 0) return true;
      if (e != EACCES) return false;
      p_.SleepMs(kRetryMs);
    }
    return false;
  }

  // A caller downloads a file: its record's count goes up by one, under the
  // record's locks.
  void Download(int area, int hold_ms) {
    OpenMode rw;
    rw.read = rw.write = true;
    const std::string hdr_name = BaseFile("hdr", area);
    // Drawn before the open, so a file that cannot be opened uses up as many draws as one that
    // can.
    const uint64_t pick = rng_();
    FileId hdr = OpenRetrying(hdr_name, rw, ShareMode::kDenyNone);
    if (hdr < 0) return;
    FileId idx = OpenRetrying(BaseFile("idx", area), rw, ShareMode::kDenyNone);
    int64_t size = 0;
    if (p_.GetSize(hdr, &size) == 0 && size >= static_cast<int64_t>(FileHdrRecord::kSize)) {
      const int64_t records = size / static_cast<int64_t>(FileHdrRecord::kSize);
      const int64_t i = static_cast<int64_t>(pick % static_cast<uint64_t>(records));
      const int64_t at = i * static_cast<int64_t>(FileHdrRecord::kSize);
      // The header region is locked before the index region. Nodes that keep this order cannot
      // each hold the lock the other one waits for.
      if (LockRetrying(hdr, at, FileHdrRecord::kSize) &&
          (idx < 0 || LockRetrying(idx, i * static_cast<int64_t>(FileIdxRecord::kSize),
                                   FileIdxRecord::kSize))) {
        p_.SleepMs(hold_ms);
        FileHdrRecord r;
        size_t got = 0;
        // Read after the locks are held, so the count raised is the current one and no other
        // node's update is lost.
        if (p_.ReadAt(hdr, at, r.b.data(), r.b.size(), &got) == 0 && got == r.b.size() &&
            !r.is_text()) {
          const int16_t count = static_cast<int16_t>(r.downloads() + 1);
          r.set_downloads(static_cast<int16_t>(count));
          // Writes the two bytes of the count alone; the rest of the record on disk stays as it
          // is.
          if (p_.WriteAt(hdr, at + FileHdrRecord::kDownloadsAt, &r.b[FileHdrRecord::kDownloadsAt],
                         2) == 0 &&
              p_.Sync(hdr) == 0) {
            // Reached when the write and the sync both succeeded, so a failed update leaves no
            // line.
            std::fprintf(log_, "download %d %lld %.*s %d\n", area, static_cast<long long>(i),
                         static_cast<int>(r.name().size()), r.name().data(), count);
            std::fflush(log_);
          }
        }
      }
    }
    if (idx >= 0) p_.Close(idx);
    p_.Close(hdr);  // the locks go with the close
  }

  // A node reads one of the area's files, keeping others from writing it.
  void Share(int area, int hold_ms) {
    static const char* const kKinds[] = {"hdr", "idx", "txt"};
    const char* kind = kKinds[rng_() % 3];
    const ShareMode share = rng_() % 2 ? ShareMode::kDenyWrite : ShareMode::kDenyNone;
    OpenMode r;
    r.read = true;
    FileId id = OpenRetrying(BaseFile(kind, area), r, share);
    if (id < 0) return;
    p_.SleepMs(hold_ms);
    p_.Close(id);
  }

  // A program working with the database: one slot, or the allocation header.
  void Slot(int hold_ms) {
    const std::string fat = db_ + "/RECORDS.FAT";
    const uint64_t pick = rng_();
    OpenMode rw;
    rw.read = rw.write = true;
    FileId id = -1;
    if (p_.Open(fat, rw, ShareMode::kDenyNone, &id) != 0) return;
    int64_t size = 0;
    if (p_.GetSize(id, &size) == 0 && size > 1024) {
      const int64_t slots = (size - 1024) / 4;
      // One draw serves twice: its low two bits choose the header one time in four, the rest
      // choose the slot. With 100 slots, pick 9 is no header and gives slot 2, offset 1032.
      const bool header = pick % 4 == 0;
      const int64_t off =
          header ? 0 : 1024 + 4 * static_cast<int64_t>((pick >> 2) % static_cast<uint64_t>(slots));
      if (p_.LockRegion(id, off, header ? 28 : 4) == 0) {
        p_.SleepMs(hold_ms);
        p_.UnlockRegion(id, off, header ? 28 : 4);
      }
    }
    p_.Close(id);
  }

  Platform& p_;
  std::string base_;
  int areas_;
  std::mt19937_64 rng_;
  std::string db_;
  FILE* log_;
};

}  // namespace

// `record` counts from 0. The header file is opened with a single try, and the index file is not
// locked, unlike in a busy node's download.
int RegisterDownload(const std::string& hdr_name, int64_t record) {
  Platform& p = RealPlatform();
  OpenMode rw;
  rw.read = rw.write = true;
  FileId hdr = -1;
  if (p.Open(hdr_name, rw, ShareMode::kDenyNone, &hdr) != 0) return 1;
  const int64_t at = record * static_cast<int64_t>(FileHdrRecord::kSize);
  int e = EACCES;
  // e starts as EACCES so that the first try is made; if it still is after the last one, the read
  // is skipped and the result is 1.
  for (int tries = 0; tries < 12000 && e == EACCES; ++tries) {  // a minute
    e = p.LockRegion(hdr, at, FileHdrRecord::kSize);
    if (e != EACCES) break;
    // Said once, at the first refusal, and flushed, so that a test on the other end of a pipe
    // knows the wait has begun.
    if (tries == 0) {
      std::printf("waiting for the record\n");
      std::fflush(stdout);
    }
    p.SleepMs(kRetryMs);
  }
  FileHdrRecord r;
  size_t got = 0;
  int code = 1;
  if (e == 0 && p.ReadAt(hdr, at, r.b.data(), r.b.size(), &got) == 0 && got == r.b.size() &&
      !r.is_text()) {
    const int16_t count = static_cast<int16_t>(r.downloads() + 1);
    r.set_downloads(static_cast<int16_t>(count));
    if (p.WriteAt(hdr, at + FileHdrRecord::kDownloadsAt, &r.b[FileHdrRecord::kDownloadsAt], 2) ==
            0 &&
        p.Sync(hdr) == 0) {
      std::printf("download %.*s %d\n", static_cast<int>(r.name().size()), r.name().data(), count);
      code = 0;
    }
  }
  p.Close(hdr);
  return code;
}

int RunBusyNode(const std::string& base_dir, int areas, uint64_t seed, const std::string& log,
                const std::string& db_dir) {
  return BusyNode(base_dir, areas, seed, log, db_dir).Run();
}

}  // namespace volken
