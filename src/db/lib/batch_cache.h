// The four files of a database as an operation that holds both allocation
// tables whole sees them: a batch (DbBeginBatch .. DbEndBatch in
// database.h), maintenance and compaction.
//
// While both tables are held whole, no other program reads or writes the
// files, so the library keeps the parts it reads in memory and lets its
// writes change only that copy. Every operation runs exactly
// as it does one by one, on the copy instead of the disk: the bytes written
// back at the end are the bytes the same operations leave one by one.
//
// The copy is kept in chunks of 4096 bytes, read from the file the first
// time a byte of them is needed (a chunk that a write covers whole, or that
// lies beyond the file's end on disk, is never read). A chunk changed by a
// write is written back by Flush, runs of neighbouring chunks in one write;
// the file then gets its length. Nothing is kept once the tables are let go:
// other programs may change the files then.
//
// A file can also be borrowed whole from memory (the verifier's snapshot):
// reads then come from those bytes, and writes fail.
#ifndef VOLKEN_DB_LIB_BATCH_CACHE_H_
#define VOLKEN_DB_LIB_BATCH_CACHE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace volken {

class BatchCache {
 public:
  BatchCache(Platform& platform, const std::array<FileId, 4>& files);
  BatchCache(const BatchCache&) = delete;
  BatchCache& operator=(const BatchCache&) = delete;

  // Takes the length of every file; false when one cannot be had (its
  // number in *file).
  bool Start(int* file);
  // Exactly n bytes at off; false when the file is shorter (a short read)
  // or the disk read fails.
  bool Read(int file, int64_t off, uint8_t* buf, size_t n);
  // False only when memory runs out (*no_memory set).
  bool Write(int file, int64_t off, const uint8_t* buf, size_t n, bool* no_memory);
  int64_t Length(int file) const { return files_[file].length; }
  void SetLength(int file, int64_t length);
  // Reads of `file` come from `bytes` from now on (which must outlive the
  // cache); writes to it fail.
  void Borrow(int file, const std::vector<uint8_t>* bytes);
  // Writes the changed chunks and the lengths back. 0, or the error code of
  // the first write or resize that failed (0x200 or 0x300 + file); *wrote
  // tells whether anything reached the disk before.
  uint16_t Flush(bool* wrote);

  // Whether a write or a new length changed `file` against the disk.
  bool Changed(int file) const;
  // The whole of `file` as the copy sees it, in *out; false when a read of
  // the disk fails or memory runs out.
  bool ReadAll(int file, std::vector<uint8_t>* out);

  // Chunks read from the disk so far (for the benchmark's figures).
  int64_t chunks_read() const { return chunks_read_; }

  // After a Flush that succeeded, for the next batch: the copy keeps what
  // the next batch is likely to read again (every chunk but those of
  // RECORDS.DAT, which grows at its end, as long as they come to no more
  // than `limit` bytes; else nothing). False when nothing is kept.
  bool Keep(int64_t limit);
  // Before a kept copy is used again: true when every file still has the
  // length the copy knows (*file: the first that has not).
  bool SameLengths(int* file);

 private:
  static constexpr int kChunkBits = 12;
  static constexpr int64_t kChunk = int64_t{1} << kChunkBits;
  static constexpr size_t kSlabChunks = 64;

  struct File {
    int64_t length = 0;      // as the batch sees it
    int64_t disk = 0;        // on disk now
    int64_t valid_disk = 0;  // disk bytes below this are the file's; beyond, zero
    std::vector<uint8_t*> chunks;
    std::vector<uint8_t> dirty;
  };
  // The chunk holding byte `index << kChunkBits`, read when `load`; null when
  // a read failed or memory ran out (*no_memory).
  uint8_t* Chunk(int file, int64_t index, bool load, bool* no_memory);
  // Memory for one chunk, its bytes as they come: taken from slabs of
  // kSlabChunks chunks, so that neighbours in a file often lie side by side
  // in memory (Flush then writes them from where they are).
  uint8_t* NewChunk();
  void DropChunks(File& f);

  Platform& platform_;
  std::array<FileId, 4> ids_;
  std::array<File, 4> files_;
  std::array<const std::vector<uint8_t>*, 4> borrowed_{};
  std::vector<std::unique_ptr<uint8_t[]>> slabs_;
  size_t slab_used_ = kSlabChunks;  // chunks of the last slab given out
  std::vector<uint8_t*> spare_;     // chunks let go, for reuse
  int64_t chunks_read_ = 0;
};

}  // namespace volken

#endif  // VOLKEN_DB_LIB_BATCH_CACHE_H_
