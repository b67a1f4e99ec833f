/*
 * Serves reads and writes of four files from 4096-byte chunks held in memory, and puts the changes
 * on disk only in Flush. Start or Borrow must come first, since they give the lengths that Read
 * checks against. Read and Write both go through Chunk, which loads a missing chunk, and Write and
 * SetLength mark what Flush must write. Three sizes per file carry the state: the length callers
 * see, the size on disk, and the point below which disk bytes still count. After a good Flush,
 * Keep readies the copy for another batch, and SameLengths tests it before that reuse.
 */
#include "db/lib/batch_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "db/lib/database.h"
#include "db/lib/record_store.h"

namespace volken {

BatchCache::BatchCache(Platform& platform, const std::array<FileId, 4>& files)
    : platform_(platform), ids_(files) {}

bool BatchCache::Start(int* file) {
  for (int f = 0; f < 4; ++f) {
    int64_t size = 0;
    if (ids_[f] < 0 || platform_.GetSize(ids_[f], &size) != 0 || size < 0) {
      *file = f;
      return false;
    }
    files_[f].length = files_[f].disk = files_[f].valid_disk = size;
  }
  return true;
}

// The chunk's bytes are uninitialised, so the caller must fill them. `slab_used_` starts at the
// slab size, which makes the first call allocate, and it is reset only after the allocation
// succeeds, so a failed one is simply tried again next time. Slabs never move, so chunk pointers
// stay good while the vectors grow.
uint8_t* BatchCache::NewChunk() {
  if (!spare_.empty()) {
    uint8_t* chunk = spare_.back();
    spare_.pop_back();
    return chunk;
  }
  if (slab_used_ == kSlabChunks) {
    slabs_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[kSlabChunks * kChunk]));
    slab_used_ = 0;
  }
  return slabs_.back().get() + static_cast<size_t>(kChunk) * slab_used_++;
}

// The memory goes to `spare_`, not back to the system; the slabs live as long as the cache.
// Unflushed changes are lost here.
void BatchCache::DropChunks(File& f) {
  for (uint8_t*& chunk : f.chunks) {
    if (chunk != nullptr) spare_.push_back(chunk);
    chunk = nullptr;
  }
  std::fill(f.dirty.begin(), f.dirty.end(), 0);
}

uint8_t* BatchCache::Chunk(int file, int64_t index, bool load, bool* no_memory) {
  File& f = files_[file];
  const size_t i = static_cast<size_t>(index);
  try {
    if (i >= f.chunks.size()) {
      f.chunks.resize(i + 1, nullptr);
      f.dirty.resize(i + 1, 0);
    }
    if (f.chunks[i] == nullptr) {
      spare_.reserve(spare_.size() + 1);  // a chunk given back on failure has room
      uint8_t* chunk = NewChunk();
      // A chunk that a write covers whole needs no bytes of its own; any
      // other has the file's bytes, and zero beyond them.
      size_t have = load ? 0 : static_cast<size_t>(kChunk);
      const int64_t start = index << kChunkBits;
      // With `valid_disk` at 5000, chunk 1 starts at 4096: 904 bytes are read and the other 3192
      // set to zero. A chunk starting at or past `valid_disk` is all zero, even if the disk still
      // has old bytes there.
      if (load && start < f.valid_disk) {
        const size_t want = static_cast<size_t>(std::min(kChunk, f.valid_disk - start));
        if (!ReadFully(platform_, ids_[file], start, chunk, want)) {
          spare_.push_back(chunk);
          return nullptr;
        }
        have = want;
        ++chunks_read_;
      }
      if (have < static_cast<size_t>(kChunk))
        std::memset(chunk + have, 0, static_cast<size_t>(kChunk) - have);
      f.chunks[i] = chunk;
    }
  } catch (const std::bad_alloc&) {
    if (no_memory != nullptr) *no_memory = true;
    return nullptr;
  }
  return f.chunks[i];
}

// Raising `valid_disk` matters for chunks dropped here and read again later. If a batch grew a
// file from 4096 to 9000 bytes, `valid_disk` is still 4096, and reloading chunk 1 would give zeros
// instead of the bytes just flushed.
bool BatchCache::Keep(int64_t limit) {
  int64_t kept = 0;
  for (int file = 0; file < 4; ++file) {
    File& f = files_[file];
    // What the disk holds now is the file, every byte of it.
    f.valid_disk = f.disk = f.length;
    if (borrowed_[file] != nullptr) return false;
    if (file == 3) {
      // Only the chunk at the end, where the next record goes.
      const size_t last = static_cast<size_t>(f.length >> kChunkBits);
      for (size_t i = 0; i < f.chunks.size(); ++i) {
        if (i != last && f.chunks[i] != nullptr) {
          spare_.push_back(f.chunks[i]);
          f.chunks[i] = nullptr;
        }
      }
    }
    for (uint8_t* chunk : f.chunks) kept += chunk != nullptr ? kChunk : 0;
  }
  if (kept <= limit) return true;
  for (File& f : files_) DropChunks(f);
  return false;
}

bool BatchCache::SameLengths(int* file) {
  for (int f = 0; f < 4; ++f) {
    int64_t size = 0;
    if (ids_[f] < 0 || platform_.GetSize(ids_[f], &size) != 0 || size != files_[f].length) {
      *file = f;
      return false;
    }
  }
  return true;
}

// The length is taken once, so the vector must not be resized afterwards. Flush passes over a
// borrowed file.
void BatchCache::Borrow(int file, const std::vector<uint8_t>* bytes) {
  borrowed_[file] = bytes;
  File& f = files_[file];
  f.length = f.disk = f.valid_disk = static_cast<int64_t>(bytes->size());
}

bool BatchCache::Read(int file, int64_t off, uint8_t* buf, size_t n) {
  File& f = files_[file];
  if (borrowed_[file] != nullptr) {
    if (off < 0 || off + static_cast<int64_t>(n) > f.length) return false;
    if (n > 0) std::memcpy(buf, borrowed_[file]->data() + off, n);
    return true;
  }
  if (off < 0 || off + static_cast<int64_t>(n) > f.length) return false;
  while (n > 0) {
    // Ten bytes at 4090 take two rounds: 6 from chunk 0 at 4090, then 4 from chunk 1 at 0.
    const int64_t index = off >> kChunkBits;
    const size_t at = static_cast<size_t>(off & (kChunk - 1));
    const size_t take = std::min(n, static_cast<size_t>(kChunk) - at);
    const size_t i = static_cast<size_t>(index);
    const uint8_t* chunk = i < f.chunks.size() ? f.chunks[i] : nullptr;
    if (chunk == nullptr) chunk = Chunk(file, index, true, nullptr);
    if (chunk == nullptr) return false;
    std::memcpy(buf, chunk + at, take);
    buf += take;
    off += static_cast<int64_t>(take);
    n -= take;
  }
  return true;
}

// False with `*no_memory` untouched means a borrowed file or a failed disk read, the latter
// possible because a partly covered chunk is loaded first.
bool BatchCache::Write(int file, int64_t off, const uint8_t* buf, size_t n, bool* no_memory) {
  File& f = files_[file];
  if (borrowed_[file] != nullptr) return false;
  const int64_t end = off + static_cast<int64_t>(n);
  while (n > 0) {
    const int64_t index = off >> kChunkBits;
    const size_t at = static_cast<size_t>(off & (kChunk - 1));
    const size_t take = std::min(n, static_cast<size_t>(kChunk) - at);
    // A chunk written whole needs nothing from the disk.
    const size_t i = static_cast<size_t>(index);
    uint8_t* chunk = i < f.chunks.size() ? f.chunks[i] : nullptr;
    if (chunk == nullptr)
      chunk = Chunk(file, index, take != static_cast<size_t>(kChunk), no_memory);
    if (chunk == nullptr) return false;
    std::memcpy(chunk + at, buf, take);
    f.dirty[static_cast<size_t>(index)] = 1;
    buf += take;
    off += static_cast<int64_t>(take);
    n -= take;
  }
  f.length = std::max(f.length, end);
  return true;
}

void BatchCache::SetLength(int file, int64_t length) {
  File& f = files_[file];
  if (borrowed_[file] != nullptr) return;
  // Cutting 10000 to 5000 clears chunk 1 from byte 904 and all of chunk 2, if they are in memory.
  // Lowering `valid_disk` to 5000 does the same for chunks not loaded yet.
  if (length < f.length) {
    // Bytes cut off read as zero if the file grows again.
    for (int64_t index = length >> kChunkBits;
         index < static_cast<int64_t>(f.chunks.size()) && (index << kChunkBits) < f.length;
         ++index) {
      uint8_t* chunk = f.chunks[static_cast<size_t>(index)];
      if (chunk == nullptr) continue;
      const int64_t start = index << kChunkBits;
      const int64_t from = std::max(length, start) - start;
      std::memset(chunk + from, 0, static_cast<size_t>(kChunk - from));
      f.dirty[static_cast<size_t>(index)] = 1;
    }
    f.valid_disk = std::min(f.valid_disk, length);
  }
  f.length = length;
}

bool BatchCache::Changed(int file) const {
  const File& f = files_[file];
  // The second test catches a file cut and grown back to its old length, where the lengths agree
  // but the bytes between must now be zero.
  if (f.length != f.disk || f.valid_disk < f.disk) return true;
  for (uint8_t d : f.dirty) {
    if (d != 0) return true;
  }
  return false;
}

// Every chunk read stays in the cache as well, so this can take about twice the file's size in
// memory.
bool BatchCache::ReadAll(int file, std::vector<uint8_t>* out) {
  try {
    out->assign(static_cast<size_t>(files_[file].length), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return Read(file, 0, out->data(), out->size());
}

uint16_t BatchCache::Flush(bool* wrote) {
  *wrote = false;
  std::vector<uint8_t> run;
  constexpr size_t kRunChunks = 256;  // at most a megabyte per write
  // Data files before their tables, so that no table names a block that is
  // not yet there.
  for (int file : {3, 1, 2, 0}) {
    if (borrowed_[file] != nullptr) continue;
    File& f = files_[file];
    // The cut comes before any write, so that old bytes past `valid_disk` cannot reappear when the
    // file is longer again.
    if (f.valid_disk < f.disk) {
      if (platform_.SetSize(ids_[file], f.valid_disk) != 0) return kDbOpenError + file;
      *wrote = true;
      f.disk = f.valid_disk;
    }
    for (size_t i = 0; i < f.chunks.size();) {
      // SetLength also marks chunks wholly past the new end; writing those would make the file
      // grow again.
      if (!f.dirty[i] || (static_cast<int64_t>(i) << kChunkBits) >= f.length) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < f.chunks.size() && j - i < kRunChunks && f.dirty[j] &&
             (static_cast<int64_t>(j) << kChunkBits) < f.length) {
        ++j;
      }
      const int64_t start = static_cast<int64_t>(i) << kChunkBits;
      // Dirty chunks 2 to 4 with length 18000 give one write from 8192 to 18000, not to 20480.
      const int64_t end = std::min(static_cast<int64_t>(j) << kChunkBits, f.length);
      const uint8_t* bytes = f.chunks[i];
      bool side_by_side = true;
      for (size_t c = i + 1; c < j && side_by_side; ++c)
        side_by_side = f.chunks[c] == f.chunks[c - 1] + kChunk;
      if (j - i > 1 && !side_by_side) {
        try {
          run.resize(static_cast<size_t>(end - start));
        } catch (const std::bad_alloc&) {
          return kDbNoMemory;
        }
        for (size_t c = i; c < j; ++c) {
          const int64_t at = (static_cast<int64_t>(c) << kChunkBits) - start;
          std::memcpy(run.data() + at, f.chunks[c],
                      static_cast<size_t>(std::min(kChunk, end - start - at)));
        }
        bytes = run.data();
      }
      if (platform_.WriteAt(ids_[file], start, bytes, static_cast<size_t>(end - start)) != 0) {
        return kDbWriteError + file;
      }
      *wrote = true;
      // Flags are cleared only after the write succeeded, so a failed run stays marked.
      for (size_t c = i; c < j; ++c) f.dirty[c] = 0;
      f.disk = std::max(f.disk, end);
      i = j;
    }
    // Still needed when SetLength grew the file and no written chunk reaches the new end.
    if (f.disk != f.length) {
      if (platform_.SetSize(ids_[file], f.length) != 0) return kDbOpenError + file;
      *wrote = true;
      f.disk = f.length;
    }
  }
  return 0;
}

}  // namespace volken
