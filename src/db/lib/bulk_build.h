// The bulk build of a new database (DbBulkBegin .. DbBulkEnd, database.h):
// what it keeps while the records stream in, and the pieces the record
// store calls meanwhile. Not for callers.
//
// Records are appended to RECORDS.DAT as one by one inserts into a new
// database would place them: a record's blocks take the next slots and the
// next blocks in order, so that slot 1024 + 4j names block j. Keys go to
// one run buffer per index: an item is the key as a page holds it, and for
// a unique index the record address behind it. A full set of runs is
// sorted and appended to the index's sort file; at the end the runs are
// merged and the pages written bottom-up.
#ifndef VOLKEN_DB_LIB_BULK_BUILD_H_
#define VOLKEN_DB_LIB_BULK_BUILD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "db/lib/database.h"
#include "db/lib/db_state.h"
#include "platform/platform.h"

namespace volken {

// Bytes appended to one file through a buffer, written in large pieces.
class Appender {
 public:
  void Start(Platform* platform, FileId id, int64_t at, size_t capacity, uint16_t error) {
    platform_ = platform;
    id_ = id;
    flushed_ = at;
    capacity_ = capacity;
    error_ = error;
  }
  // False with the write error in *error when a write fails.
  bool Put(const uint8_t* bytes, size_t n, uint16_t* error) {
    if (n <= buffer_.size() - used_) {  // the common case: room in the buffer
      if (n > 0) std::memcpy(buffer_.data() + used_, bytes, n);
      used_ += n;
      return true;
    }
    return PutSlowly(bytes, n, error);
  }
  bool Flush(uint16_t* error);
  int64_t end() const { return flushed_ + static_cast<int64_t>(used_); }
  void Release() {
    buffer_ = {};
    used_ = 0;
  }

 private:
  bool PutSlowly(const uint8_t* bytes, size_t n, uint16_t* error);

  Platform* platform_ = nullptr;
  FileId id_ = -1;
  int64_t flushed_ = 0;
  size_t capacity_ = 0;
  uint16_t error_ = 0;
  std::vector<uint8_t> buffer_;  // capacity_ bytes once the first bytes come
  size_t used_ = 0;
};

// One index's keys on their way into its pages.
struct BulkIndex {
  int item_size = 0;   // key length, plus 4 for a unique index
  int address_at = 0;  // where the record address lies in an item
  bool unique = false;
  // The record's bytes the key is made of, in key order: (offset, length),
  // fields that follow each other in the record taken together.
  std::vector<std::pair<int, int>> key_parts;
  // The current run's items, as they came: the first run_used bytes.
  std::vector<uint8_t> run;
  size_t run_used = 0;
  size_t run_limit = 0;  // the bytes of a whole run
  struct Run {
    int64_t offset = 0;
    int64_t items = 0;
  };
  std::vector<Run> runs;  // sorted runs in the sort file
  FileId sort_file = -1;
  int64_t sort_end = 0;
};

class RunSorter;

struct BulkBuild {
  BulkBuild();
  ~BulkBuild();  // waits for the sorter's thread
  BulkBuild(const BulkBuild&) = delete;
  BulkBuild& operator=(const BulkBuild&) = delete;

  DbBulkOptions options;
  bool created[4] = {false, false, false, false};
  std::vector<BulkIndex> indexes;
  size_t run_bytes = 0;  // of every index's current run together
  // RECORDS.DAT's blocks and RECORDS.FAT's slots, appended.
  Appender data, table;
  int32_t next_slot = 1024;
  int64_t next_block = 0;
  int32_t given = 0;  // records given so far
  // Refused records by address, with their position and reason.
  struct Refusal {
    int32_t address = 0;
    int32_t position = 0;
    uint16_t error = 0;
  };
  std::vector<Refusal> refused;
  int32_t runs_written = 0;
  // The runs of the last spill, being sorted.
  std::unique_ptr<RunSorter> sorter;
  // Set when the build cannot finish: its files are gone, and every later
  // call gives `code`.
  bool failed = false;
  uint16_t code = 0;
};

// The write side of record streaming during a bulk build (WriteRecordBytes).
int32_t BulkWriteBytes(DbState& s, int32_t count, const uint8_t* source);
// Ends a build that cannot finish: its files closed and removed, the state
// unusable (DbClose, a failure, a state destroyed).
void AbandonBulkBuild(DbState& s);

}  // namespace volken

#endif  // VOLKEN_DB_LIB_BULK_BUILD_H_
