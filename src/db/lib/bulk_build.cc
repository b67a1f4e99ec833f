// The bulk build (database.h, bulk_build.h): records appended in one pass,
// keys sorted in runs and merged, pages written bottom-up, the tables last.
#include "db/lib/bulk_build.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "db/lib/db_entry.h"
#include "db/lib/index_page.h"
#include "db/lib/index_store.h"
#include "db/lib/record_store.h"
#include "ra/le_bytes.h"

namespace volken {

namespace {

constexpr size_t kDataBuffer = 1 << 20;    // RECORDS.DAT, INDEXES.DAT
constexpr size_t kTableBuffer = 64 << 10;  // RECORDS.FAT
constexpr size_t kSortBuffer = 256 << 10;  // a run written out
constexpr size_t kMergeBytes = 1 << 20;    // the read buffers of all runs of a merge

bool Fail(DbState& s, uint16_t code) {
  if (s.error == 0) s.error = code;
  return false;
}

std::string SortFileName(const DbState& s, size_t index) {
  return s.path + DbSortFileName(static_cast<int>(index));
}

}  // namespace

bool Appender::PutSlowly(const uint8_t* bytes, size_t n, uint16_t* error) {
  if (buffer_.empty()) {
    try {
      buffer_.resize(capacity_);
    } catch (const std::bad_alloc&) {
      *error = kDbNoMemory;
      return false;
    }
  }
  while (n > 0) {
    const size_t take = std::min(n, capacity_ - used_);
    std::memcpy(buffer_.data() + used_, bytes, take);
    used_ += take;
    bytes += take;
    n -= take;
    if (used_ == capacity_ && !Flush(error)) return false;
  }
  return true;
}

bool Appender::Flush(uint16_t* error) {
  if (used_ == 0) return true;
  if (platform_->WriteAt(id_, flushed_, buffer_.data(), used_) != 0) {
    *error = error_;
    return false;
  }
  flushed_ += static_cast<int64_t>(used_);
  used_ = 0;
  return true;
}

namespace {

// The order of one index's keys, as CompareKeys has it, with a prefix of
// eight bytes that orders most keys alone: the leading key fields mapped to
// bytes that compare as the fields do (texts folded and cut at their zero,
// integers big-endian with the sign bit turned). Where a field's order is
// the caller's (type 8 or 9, or a text-compare callback of the caller's
// own), every comparison goes through CompareKeys and the prefix is 0.
class KeyOrder {
 public:
  KeyOrder(DbState& s, int index) : s_(s), index_(index) {
    const IndexInfo& ix = s.indexes[index];
    fast_ = UsesLibraryTextCompare(*s.control);
    int at = 0;
    for (int16_t fn : ix.key_fields) {
      const FieldDesc& fd = s.fields[fn];
      if (fd.type == kFieldStringIndex || fd.type == kFieldCustom) fast_ = false;
      fields_.push_back({fd.type, at, fd.width});
      // The field's first bytes in the prefix: a text's in order, an
      // integer's most significant first (little-endian on disk), a signed
      // one's sign bit turned.
      const int take = std::min<int>(fd.width, 8 - prefix_bytes_);
      if (take > 0) {
        const bool is_signed =
            fd.type == kFieldInt16 || fd.type == kFieldInt32 || fd.type == kFieldInt8;
        Part p;
        p.at = at;
        p.width = fd.width;
        p.take = take;
        p.text = fd.type == kFieldText;
        p.flip = !p.text && is_signed ? uint64_t{0x80} << (8 * (take - 1)) : 0;
        parts_.push_back(p);
        prefix_bytes_ += take;
      }
      at += fd.width;
    }
  }

  uint64_t Prefix(const uint8_t* key) const {
    if (!fast_) return 0;
    uint64_t v = 0;
    for (const Part& p : parts_) {
      const uint8_t* q = key + p.at;
      uint64_t x = 0;
      if (p.text) {
        x = TextBytes(q, p.take);
      } else {
        switch (p.width) {
          case 1:
            x = q[0];
            break;
          case 2:
            x = GetU16(q);
            break;
          case 4:
            x = GetU32(q);
            break;
          default:
            for (int i = p.width - 1; i >= 0; --i) x = x << 8 | q[i];
            break;
        }
        x = (x >> (8 * (p.width - p.take))) ^ p.flip;
      }
      v = p.take == 8 ? x : v << (8 * p.take) | x;
    }
    return prefix_bytes_ == 0 ? 0 : v << (8 * (8 - prefix_bytes_));
  }

  // Whether the prefix orders the keys (else it is 0 for all).
  bool fast() const { return fast_; }

  int Compare(const uint8_t* a, const uint8_t* b) const {
    if (!fast_) return CompareKeys(s_, index_, a, b, 0, 0);
    for (const Field& f : fields_) {
      const uint8_t* x = a + f.at;
      const uint8_t* y = b + f.at;
      const int c = f.type == kFieldText ? CompareText(x, y, f.width) : CompareNumber(f.type, x, y);
      if (c != 0) return c;
    }
    return 0;
  }

 private:
  struct Field {
    int16_t type;
    int at;
    int width;
  };
  // A field's share of the prefix: its first `take` bytes.
  struct Part {
    int at = 0;
    int width = 0;
    int take = 0;
    bool text = false;
    uint64_t flip = 0;  // the sign bit of a signed integer
  };
  // The first `n` bytes of a text (n at most 8) as a big-endian number,
  // folded, the bytes from its first zero on zero: eight bytes at a time.
  static uint64_t TextBytes(const uint8_t* q, int n) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;
    uint64_t x = 0;
    if (n == 8) {
      for (int i = 0; i < 8; ++i) x = x << 8 | q[i];  // one load and a byte swap
    } else if (n == 4) {
      for (int i = 0; i < 4; ++i) x = x << 8 | q[i];
    } else {
      for (int i = 0; i < n; ++i) x = x << 8 | q[i];
    }
    const uint64_t inside = n == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
    // The zero bytes, exactly (no carry crosses a byte).
    const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7) & inside;
    if (zero != 0) {
      // The first zero in the text is the most significant one.
      const int top = 63 - std::countl_zero(zero);
      x = top == 63 ? 0 : x & ~((uint64_t{1} << (top + 1)) - 1);
    }
    // 'a' .. 'z' less 32: a byte of 0x61 .. 0x7A with its top bit clear.
    const uint64_t low = x & kLow7;
    const uint64_t lower =
        (low + 0x1F1F1F1F1F1F1F1FULL) & ~(low + 0x0505050505050505ULL) & ~x & kHigh;
    return x - (lower >> 2);
  }

  DbState& s_;
  int index_;
  bool fast_ = true;
  std::vector<Field> fields_;
  std::vector<Part> parts_;
  int prefix_bytes_ = 0;
};

// An item in a sorted order: its prefix and where it lies. A sort file
// holds each item behind its prefix.
struct SortEntry {
  uint64_t prefix;
  const uint8_t* item;
};
constexpr size_t kPrefixBytes = sizeof(uint64_t);

// Items of an index in key order, ties (a unique index's equal keys) in the
// order given, which is address order.
struct ItemOrder {
  const KeyOrder& keys;
  int address_at;
  bool Less(const SortEntry& a, const SortEntry& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = keys.Compare(a.item, b.item);
    if (c != 0) return c < 0;
    return GetU32(a.item + address_at) < GetU32(b.item + address_at);
  }
};

// The entries in the order of their prefixes, ties in the order given: a
// least-significant-byte-first radix sort, which passes over the bytes that
// all prefixes share. `scratch` holds as many entries.
void SortByPrefix(SortEntry* entries, size_t n, uint64_t varying, SortEntry* scratch) {
  int bytes[8];
  int passes = 0;
  for (int b = 0; b < 8; ++b) {
    if ((varying >> (8 * b) & 0xFF) != 0) bytes[passes++] = b;
  }
  if (passes == 0) return;
  size_t counts[8][256] = {};
  for (size_t i = 0; i < n; ++i) {
    const uint64_t p = entries[i].prefix;
    for (int k = 0; k < passes; ++k) ++counts[k][(p >> (8 * bytes[k])) & 0xFF];
  }
  SortEntry* from = entries;
  SortEntry* to = scratch;
  for (int k = 0; k < passes; ++k) {
    size_t* c = counts[k];
    const int shift = 8 * bytes[k];
    size_t at = 0;
    for (int v = 0; v < 256; ++v) {
      const size_t m = c[v];
      c[v] = at;
      at += m;
    }
    for (size_t i = 0; i < n; ++i) to[c[(from[i].prefix >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != entries) std::copy_n(from, n, entries);
}

// The `count` items of `items` (of `item_size` bytes) in key order; false
// when the memory for it runs short. Touches nothing but its arguments (and,
// where the prefix does not order the keys, the state's comparisons).
// `scratch`, when given, holds `count` entries.
bool SortEntries(const KeyOrder& keys, int item_size, int address_at, const uint8_t* items,
                 size_t count, std::vector<SortEntry>* out, SortEntry* scratch = nullptr) {
  std::unique_ptr<SortEntry[]> own;
  try {
    out->clear();
    out->reserve(count);
    if (scratch == nullptr && keys.fast() && count > 1) {
      own = std::make_unique_for_overwrite<SortEntry[]>(count);
      scratch = own.get();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The bits in which the prefixes differ, and whether they came in order
  // (an index led by the area and the file's number in it does).
  uint64_t any = 0, all = ~uint64_t{0}, last = 0;
  bool in_order = true;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* item = items + i * static_cast<size_t>(item_size);
    const uint64_t prefix = keys.Prefix(item);
    any |= prefix;
    all &= prefix;
    in_order = in_order && prefix >= last;
    last = prefix;
    out->push_back({prefix, item});
  }
  const ItemOrder order{keys, address_at};
  const auto less = [&order](const SortEntry& a, const SortEntry& b) { return order.Less(a, b); };
  if (!keys.fast() || count <= 1) {
    std::sort(out->begin(), out->end(), less);
    return true;
  }
  // The prefixes order most items; the full keys order those that share one.
  if (!in_order) SortByPrefix(out->data(), count, any ^ all, scratch);
  for (auto i = out->begin(); i != out->end();) {
    auto j = i + 1;
    while (j != out->end() && j->prefix == i->prefix) ++j;
    if (j - i > 1) std::sort(i, j, less);
    i = j;
  }
  return true;
}

bool SortItems(DbState& s, const BulkIndex& bi, const KeyOrder& keys, const uint8_t* items,
               size_t count, std::vector<SortEntry>* out) {
  if (!SortEntries(keys, bi.item_size, bi.address_at, items, count, out)) {
    return Fail(s, kDbNoMemory);
  }
  return true;
}

}  // namespace

// The runs of a spill, sorted on a thread of their own while the records go
// on; they are written to the sort files at the next spill or at the end, on
// the caller's thread, as every file operation of the build is.
class RunSorter {
 public:
  struct Job {
    std::vector<uint8_t> items;  // the run's items
    size_t count = 0;            // 0: no run handed over
    std::vector<SortEntry> order;
    std::unique_ptr<SortEntry[]> scratch;  // for the radix sort
    size_t scratch_size = 0;
    bool sorted = false;  // already (on the caller's thread)
    bool failed = false;  // the memory for the sort ran short
  };

  RunSorter(DbState& s, size_t indexes) : jobs(indexes) {
    for (size_t i = 0; i < indexes; ++i)
      keys.push_back(std::make_unique<KeyOrder>(s, static_cast<int>(i)));
  }
  ~RunSorter() { Wait(); }
  RunSorter(const RunSorter&) = delete;
  RunSorter& operator=(const RunSorter&) = delete;

  void Start(const std::vector<BulkIndex>& indexes) {
    auto sort = [this, &indexes] {
      for (size_t i = 0; i < jobs.size(); ++i) {
        Job& j = jobs[i];
        if (j.count == 0 || j.sorted) continue;
        j.failed = !SortEntries(*keys[i], indexes[i].item_size, indexes[i].address_at,
                                j.items.data(), j.count, &j.order, j.scratch.get());
      }
    };
    try {
      thread_ = std::thread(sort);
    } catch (const std::system_error&) {
      sort();  // no thread to be had: sorted here and now
    }
  }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::vector<Job> jobs;  // by index
  std::vector<std::unique_ptr<KeyOrder>> keys;

 private:
  std::thread thread_;
};

BulkBuild::BulkBuild() = default;
BulkBuild::~BulkBuild() = default;

namespace {

// The runs handed to the sorter at the last spill, appended to their sort
// files.
bool WriteSortedRuns(DbState& s) {
  BulkBuild& b = *s.bulk;
  if (!b.sorter) return true;
  RunSorter& sorter = *b.sorter;
  sorter.Wait();
  for (size_t i = 0; i < b.indexes.size(); ++i) {
    BulkIndex& bi = b.indexes[i];
    RunSorter::Job& job = sorter.jobs[i];
    if (job.count == 0) continue;
    if (job.failed) return Fail(s, kDbNoMemory);
    Appender file;
    file.Start(s.platform, bi.sort_file, bi.sort_end, kSortBuffer, kDbWriteError + kIndexData);
    uint16_t error = 0;
    for (const SortEntry& e : job.order) {
      uint8_t prefix[sizeof e.prefix];
      std::memcpy(prefix, &e.prefix, sizeof prefix);
      if (!file.Put(prefix, sizeof prefix, &error) ||
          !file.Put(e.item, static_cast<size_t>(bi.item_size), &error)) {
        return Fail(s, error);
      }
    }
    if (!file.Flush(&error)) return Fail(s, error);
    bi.runs.push_back({bi.sort_end, static_cast<int64_t>(job.count)});
    bi.sort_end = file.end();
    job.count = 0;
  }
  return true;
}

// Every index's current run handed to the sorter, the runs of the spill
// before written first.
bool SpillRuns(DbState& s) {
  BulkBuild& b = *s.bulk;
  if (!WriteSortedRuns(s)) return false;
  try {
    if (!b.sorter) b.sorter = std::make_unique<RunSorter>(s, b.indexes.size());
  } catch (const std::bad_alloc&) {
    return Fail(s, kDbNoMemory);
  }
  RunSorter& sorter = *b.sorter;
  for (size_t i = 0; i < b.indexes.size(); ++i) {
    BulkIndex& bi = b.indexes[i];
    RunSorter::Job& job = sorter.jobs[i];
    const size_t count = bi.run_used / static_cast<size_t>(bi.item_size);
    job.count = 0;
    if (count == 0) continue;
    if (bi.sort_file < 0) {
      OpenMode mode;
      mode.read = mode.write = mode.create = mode.truncate = true;
      if (s.platform->Open(SortFileName(s, i), mode, ShareMode::kDenyNone, &bi.sort_file) != 0) {
        bi.sort_file = -1;
        return Fail(s, kDbOpenError + kIndexData);
      }
    }
    // The run goes to the sorter; the buffer of the run written before
    // takes the next one.
    std::swap(job.items, bi.run);
    bi.run_used = 0;
    job.count = count;
    // An order of the caller's own is asked on the caller's thread.
    job.sorted = !sorter.keys[i]->fast();
    if (job.sorted && !SortItems(s, bi, *sorter.keys[i], job.items.data(), count, &job.order)) {
      job.count = 0;
      return false;
    }
    // The sorter's memory taken here, where the build's memory comes from.
    try {
      job.order.reserve(count);
      if (!job.sorted && job.scratch_size < count) {
        job.scratch.reset();
        job.scratch = std::make_unique_for_overwrite<SortEntry[]>(count);
        job.scratch_size = count;
      }
    } catch (const std::bad_alloc&) {
      job.count = 0;
      return Fail(s, kDbNoMemory);
    }
  }
  sorter.Start(b.indexes);
  b.run_bytes = 0;
  ++b.runs_written;
  return true;
}

// The sorted items of one index, one at a time: the runs of its sort file
// and the run still in memory, merged.
class MergedItems {
 public:
  MergedItems(DbState& s, BulkIndex& bi, const KeyOrder& keys)
      : s_(s), bi_(bi), order_{keys, bi.address_at} {}

  bool Start() {
    const size_t size = static_cast<size_t>(bi_.item_size);
    const size_t in_memory = bi_.run_used / size;
    if (!SortItems(s_, bi_, order_.keys, bi_.run.data(), in_memory, &memory_)) return false;
    const size_t per_run = std::max<size_t>(
        16, kMergeBytes / std::max<size_t>(1, bi_.runs.size()) / (size + kPrefixBytes));
    try {
      sources_.resize(bi_.runs.size() + 1);
      for (size_t r = 0; r < bi_.runs.size(); ++r) {
        Source& src = sources_[r];
        src.offset = bi_.runs[r].offset;
        src.left = bi_.runs[r].items;
        src.buffer.resize(per_run * (size + kPrefixBytes));
      }
      heap_.reserve(sources_.size());
    } catch (const std::bad_alloc&) {
      return Fail(s_, kDbNoMemory);
    }
    sources_.back().memory = true;
    for (size_t r = 0; r < sources_.size(); ++r) {
      if (!Advance(r)) return false;
      if (sources_[r].head.item != nullptr) heap_.push_back({sources_[r].head, r});
    }
    std::make_heap(heap_.begin(), heap_.end(),
                   [this](const Head& a, const Head& b) { return order_.Less(b.entry, a.entry); });
    return true;
  }

  // The next item, or null at the end (and after a read error: see the
  // state's error). The item stays where it is until the next call.
  const uint8_t* Next() {
    if (taken_) {
      // The source of the item handed out last moves on, and sinks to its
      // place in the heap.
      taken_ = false;
      const size_t r = heap_[0].source;
      if (!Advance(r)) return nullptr;
      if (sources_[r].head.item == nullptr) {
        heap_[0] = heap_.back();
        heap_.pop_back();
      } else {
        heap_[0].entry = sources_[r].head;
      }
      if (!heap_.empty()) SiftDown();
    }
    if (heap_.empty()) return nullptr;
    taken_ = true;
    return heap_[0].entry.item;
  }

 private:
  struct Source {
    bool memory = false;
    size_t at = 0;       // memory: the next entry
    int64_t offset = 0;  // file: where the items not yet read begin
    int64_t left = 0;
    std::vector<uint8_t> buffer;
    size_t buffered = 0, used = 0;
    SortEntry head{0, nullptr};
  };

  // A source's head in the heap, the earliest on top.
  struct Head {
    SortEntry entry;
    size_t source;
  };

  // The heap's top put in its place below.
  void SiftDown() {
    const size_t n = heap_.size();
    const Head top = heap_[0];
    size_t i = 0;
    for (;;) {
      size_t c = 2 * i + 1;
      if (c >= n) break;
      if (c + 1 < n && order_.Less(heap_[c + 1].entry, heap_[c].entry)) ++c;
      if (!order_.Less(heap_[c].entry, top.entry)) break;
      heap_[i] = heap_[c];
      i = c;
    }
    heap_[i] = top;
  }

  bool Advance(size_t r) {
    Source& src = sources_[r];
    if (src.memory) {
      src.head = src.at < memory_.size() ? memory_[src.at++] : SortEntry{0, nullptr};
      return true;
    }
    const size_t size = static_cast<size_t>(bi_.item_size) + kPrefixBytes;
    if (src.used == src.buffered) {
      if (src.left == 0) {
        src.head = {0, nullptr};
        src.buffer = {};
        return true;
      }
      const size_t items =
          std::min<size_t>(src.buffer.size() / size, static_cast<size_t>(src.left));
      const size_t want = items * size;
      if (!ReadFully(*s_.platform, bi_.sort_file, src.offset, src.buffer.data(), want)) {
        return Fail(s_, kDbReadError + kIndexData);
      }
      src.offset += static_cast<int64_t>(want);
      src.left -= static_cast<int64_t>(items);
      src.buffered = want;
      src.used = 0;
    }
    const uint8_t* at = src.buffer.data() + src.used;
    src.used += size;
    src.head.item = at + kPrefixBytes;
    std::memcpy(&src.head.prefix, at, kPrefixBytes);
    return true;
  }

  DbState& s_;
  BulkIndex& bi_;
  ItemOrder order_;
  std::vector<SortEntry> memory_;
  std::vector<Source> sources_;
  std::vector<Head> heap_;
  bool taken_ = false;  // the top's head was handed out
};

// One index's pages built bottom-up from its entries in key order. Each
// level keeps its last two pages in memory: a page is written once the page
// after it has begun (a leaf then knows its next leaf), and at the end the
// last two share their entries when the last would hold fewer than the
// least a page may. The first page of a level gets a slot only when a
// second one begins: the one page of the top level is the root, in the
// root's slot. Slots are given as pages begin, blocks as they are written,
// so that INDEXES.DAT is written in one sequence, children before parents.
class TreeBuilder {
 public:
  TreeBuilder(DbState& s, int index, Appender* pages, int32_t* next_slot,
              std::vector<int32_t>* block_of, int32_t* non_roots)
      : s_(s),
        index_(index),
        ix_(s.indexes[index]),
        pages_(pages),
        next_slot_(next_slot),
        block_of_(block_of),
        non_roots_(non_roots) {
    levels_.reserve(static_cast<size_t>(kMaxDepth) + 1);  // references into it stay valid
  }

  bool AddEntry(int32_t address, const uint8_t* key) { return Add(0, address, key); }

  // Writes what is left, level by level, up to the root.
  bool Finish() {
    for (size_t l = 0;; ++l) {
      if (l == levels_.size() && !Grow()) return false;
      Level& lv = levels_[l];
      if (lv.pages == 0) Begin(lv);  // an empty index: one empty leaf
      if (lv.pages == 1) return WriteRoot(lv);
      if (lv.cur_n < Least(l)) Share(l, lv);
      if (!Emit(l, lv, true, lv.cur_slot) || !Emit(l, lv, false, -1)) return false;
    }
  }

 private:
  struct Level {
    std::vector<uint8_t> prev, cur;          // page bytes
    std::vector<uint8_t> prev_low, cur_low;  // internal: the least key below the page
    int prev_n = 0, cur_n = 0;               // entries of a leaf, children of an internal page
    int32_t prev_slot = -1, cur_slot = -1;
    int64_t pages = 0;
    int32_t last_written = -1;  // leaves: the leaf written last
  };

  // Where a page's header holds its count (PageHeader).
  static constexpr int kLeafCountOffset = 12;
  static bool IsLeaf(size_t l) { return l == 0; }
  int Capacity(size_t l) const { return IsLeaf(l) ? ix_.leaf_capacity : ix_.internal_capacity + 1; }
  // The least a page other than the root holds: lh entries, ih + ir - 1 keys.
  int Least(size_t l) const {
    return IsLeaf(l) ? ix_.leaf_capacity / 2
                     : ix_.internal_capacity / 2 + ix_.internal_capacity % 2;
  }
  IndexPage View(std::vector<uint8_t>& page) const {
    return IndexPage(page.data(), ix_.entry_size);
  }
  void SetSize(size_t l, IndexPage& page, int n) const {
    if (IsLeaf(l)) {
      page.SetLeafSize(n);
    } else {
      page.SetKeyCount(n - 1);
    }
    page.Seal();
  }

  bool Grow() {
    if (levels_.size() > static_cast<size_t>(kMaxDepth)) return Fail(s_, kDbDamaged);
    try {
      Level lv;
      const size_t k = static_cast<size_t>(ix_.key_length);
      lv.prev.assign(static_cast<size_t>(s_.page_buffer_size), 0);
      lv.cur.assign(static_cast<size_t>(s_.page_buffer_size), 0);
      lv.prev_low.assign(k, 0);
      lv.cur_low.assign(k, 0);
      levels_.push_back(std::move(lv));
    } catch (const std::bad_alloc&) {
      return Fail(s_, kDbNoMemory);
    }
    return true;
  }

  int32_t NewSlot() {
    const int32_t slot = *next_slot_;
    *next_slot_ += 4;
    ++*non_roots_;
    return slot;
  }

  // A new page, empty: its bytes behind the entries stay zero.
  void Begin(Level& lv) {
    std::fill(lv.cur.begin(), lv.cur.end(), 0);
    lv.cur_n = 0;
    ++lv.pages;
  }

  bool Add(size_t l, int32_t ref, const uint8_t* key) {
    if (l == levels_.size() && !Grow()) return false;
    Level& lv = levels_[l];
    if (IsLeaf(l) && lv.pages > 0 && lv.cur_n < Capacity(l)) {
      // The usual step: one more entry in the current leaf, whose header
      // holds nothing else the entry changes.
      uint8_t* e = lv.cur.data() + kPageHeader + static_cast<size_t>(lv.cur_n) * ix_.entry_size;
      PutI32(e, ref);
      std::memcpy(e + 4, key, static_cast<size_t>(ix_.key_length));
      ++lv.cur_n;
      PutI16(lv.cur.data() + kLeafCountOffset, static_cast<int16_t>(-lv.cur_n));
      return true;
    }
    if (lv.pages == 0) {
      Begin(lv);
    } else if (lv.cur_n == Capacity(l)) {
      // The page is full: the one before it can go, and this one waits.
      if (lv.pages == 1) {
        lv.cur_slot = NewSlot();
      } else if (!Emit(l, lv, true, lv.cur_slot)) {
        return false;
      }
      std::swap(lv.prev, lv.cur);
      std::swap(lv.prev_low, lv.cur_low);
      lv.prev_n = lv.cur_n;
      lv.prev_slot = lv.cur_slot;
      lv.cur_slot = NewSlot();
      Begin(lv);
    }
    IndexPage page = View(lv.cur);
    const size_t k = static_cast<size_t>(ix_.key_length);
    const int n = lv.cur_n;
    if (IsLeaf(l)) {
      page.SetChild(n, ref);
      std::memcpy(page.key(n), key, k);
    } else if (n == 0) {
      page.SetChild(0, ref);
      std::memcpy(lv.cur_low.data(), key, k);
    } else {
      std::memcpy(page.key(n - 1), key, k);
      page.SetChild(n, ref);
    }
    lv.cur_n = n + 1;
    SetSize(l, page, lv.cur_n);
    return true;
  }

  // Writes the level's page before the last (`prev`) or its last one, with
  // `next` as a leaf's next link, and hands it to its parent.
  bool Emit(size_t l, Level& lv, bool prev, int32_t next) {
    std::vector<uint8_t>& bytes = prev ? lv.prev : lv.cur;
    const int32_t slot = prev ? lv.prev_slot : lv.cur_slot;
    IndexPage page = View(bytes);
    page.head.own_slot = slot;
    if (IsLeaf(l)) {
      page.head.next = next;
      page.head.prev = lv.last_written;
      lv.last_written = slot;
    } else {
      page.head.next = page.head.prev = -1;
    }
    page.Seal();
    const int64_t block = pages_->end();
    if (block + kPageSize > kFileLimit) return Fail(s_, kDbWriteError + kIndexData);
    const size_t at = static_cast<size_t>((slot - kFirstSlot) / 4);
    try {
      if (block_of_->size() <= at) block_of_->resize(at + 1, -1);
    } catch (const std::bad_alloc&) {
      return Fail(s_, kDbNoMemory);
    }
    (*block_of_)[at] = static_cast<int32_t>(block);
    uint16_t error = 0;
    if (!pages_->Put(bytes.data(), kPageSize, &error)) return Fail(s_, error);
    const uint8_t* low = IsLeaf(l) ? page.key(0) : (prev ? lv.prev_low : lv.cur_low).data();
    return Add(l + 1, slot, low);
  }

  // The one page of the top level, in the root's slot at the start of
  // INDEXES.DAT.
  bool WriteRoot(Level& lv) {
    IndexPage page = View(lv.cur);
    page.head.own_slot = RootSlot(index_);
    page.head.next = page.head.prev = -1;
    page.Seal();
    if (s_.platform->WriteAt(s_.files[kIndexData], int64_t{index_} * kPageSize, lv.cur.data(),
                             kPageSize) != 0) {
      return Fail(s_, kDbWriteError + kIndexData);
    }
    return true;
  }

  // The last page of a level holds fewer than the least: the full page
  // before it hands over entries from its end, so that both hold about half.
  void Share(size_t l, Level& lv) {
    IndexPage prev = View(lv.prev);
    IndexPage cur = View(lv.cur);
    const int pn = lv.prev_n;
    const int cn = lv.cur_n;
    const int m = pn - (pn + cn + 1) / 2;
    if (m <= 0) return;
    const size_t k = static_cast<size_t>(ix_.key_length);
    if (IsLeaf(l)) {
      cur.ShiftEntries(0, cn, m);
      cur.CopyEntries(0, prev, pn - m, m);
    } else {
      // Children pn - m .. pn - 1 go in front of cur's with the key below
      // cur between them; the key before them is cur's least key now.
      cur.ShiftEntries(0, cn - 1, m, true);
      cur.CopyEntries(0, prev, pn - m, m - 1);
      cur.SetChild(m - 1, prev.child(pn - 1));
      std::memcpy(cur.key(m - 1), lv.cur_low.data(), k);
      std::memcpy(lv.cur_low.data(), prev.key(pn - m - 1), k);
    }
    lv.prev_n = pn - m;
    lv.cur_n = cn + m;
    SetSize(l, prev, lv.prev_n);
    SetSize(l, cur, lv.cur_n);
  }

  DbState& s_;
  int index_;
  const IndexInfo& ix_;
  Appender* pages_;
  int32_t* next_slot_;
  std::vector<int32_t>* block_of_;
  int32_t* non_roots_;
  std::vector<Level> levels_;
};

// The state of a bulk build under way, made the current call's; null with
// 0xE00 when there is none.
DbState* ForBulk(DbControl& db) {
  DbState* s = Usable(db);
  if (s == nullptr) return nullptr;
  if (s->phase != DbPhase::kBulk || s->bulk == nullptr || s->in_read_callback ||
      s->in_write_callback) {
    db.error = kDbNotOpen;
    return nullptr;
  }
  return s;
}

// The key of `record` for index `bi`, as BuildKeyOf makes it.
void CopyKey(const BulkIndex& bi, const uint8_t* record, uint8_t* key) {
  for (const auto& [offset, length] : bi.key_parts) {
    const uint8_t* from = record + offset;
    // The lengths of the usual fields copied as the fixed moves they are.
    switch (length) {
      case 4:
        std::memcpy(key, from, 4);
        break;
      case 8:
        std::memcpy(key, from, 8);
        break;
      case 12:
        std::memcpy(key, from, 12);
        break;
      default:
        std::memcpy(key, from, static_cast<size_t>(length));
        break;
    }
    key += length;
  }
}

// Gives up the build with the state's error and returns 0.
int Abandon(DbControl& db, DbState& s) {
  AbandonBulkBuild(s);
  db.error = s.bulk->code;
  return 0;
}

// The record block in the state's buffer goes to RECORDS.DAT, its slot's
// entry to RECORDS.FAT: the next slot names the next block.
bool AppendBlock(DbState& s) {
  BulkBuild& b = *s.bulk;
  const int size = s.record_block_size;
  if (b.next_block + size > kFileLimit) return Fail(s, kDbWriteError + kRecordData);
  if (int64_t{b.next_slot} + 4 > kFileLimit) return Fail(s, kDbWriteError + kRecordTable);
  uint8_t entry[4];
  PutI32(entry, static_cast<int32_t>(b.next_block));
  uint16_t error = 0;
  if (!b.data.Put(s.record_block.data(), static_cast<size_t>(size), &error) ||
      !b.table.Put(entry, sizeof entry, &error)) {
    return Fail(s, error);
  }
  b.next_block += size;
  b.next_slot += 4;
  return true;
}

bool Contains(const std::vector<int32_t>& sorted, int32_t address) {
  return !sorted.empty() && std::binary_search(sorted.begin(), sorted.end(), address);
}

std::vector<int32_t> RefusedAddresses(const BulkBuild& b) {
  std::vector<int32_t> out;
  out.reserve(b.refused.size());
  for (const BulkBuild::Refusal& r : b.refused) out.push_back(r.address);
  std::sort(out.begin(), out.end());
  return out;
}

void CloseSortFile(DbState& s, size_t i) {
  BulkIndex& bi = s.bulk->indexes[i];
  if (bi.sort_file < 0) return;
  s.platform->Close(bi.sort_file);
  s.platform->Unlink(SortFileName(s, i));
  bi.sort_file = -1;
}

// Hands `take` the items of index `i` in key order but those of the records
// in `refused` (sorted); false after a failure (the state's error) or when
// `take` gives false.
template <typename Take>
bool ForEachItem(DbState& s, size_t i, const KeyOrder& keys, const std::vector<int32_t>& refused,
                 Take take) {
  BulkIndex& bi = s.bulk->indexes[i];
  MergedItems items(s, bi, keys);
  if (!items.Start()) return false;
  for (const uint8_t* item = items.Next(); item != nullptr; item = items.Next()) {
    if (Contains(refused, GetI32(item + bi.address_at))) continue;
    if (!take(item)) return false;
  }
  return s.error == 0;
}

// With two or more unique indexes, which records their keys refuse depends
// on the order: a record is refused when a record given before it and not
// refused itself holds one of its keys. The groups of equal keys in every
// unique index are gathered first (records in no group pass), then decided
// in the order given.
bool ResolveClashes(DbState& s, const std::vector<size_t>& unique) {
  BulkBuild& b = *s.bulk;
  const std::vector<int32_t> refused = RefusedAddresses(b);
  struct Member {
    int32_t address, position;
    size_t group;
  };
  std::vector<Member> members;
  size_t groups = 0;
  for (size_t i : unique) {
    BulkIndex& bi = b.indexes[i];
    const KeyOrder keys(s, static_cast<int>(i));
    std::vector<uint8_t> first(static_cast<size_t>(bi.item_size));
    size_t in_group = 0;
    const bool merged = ForEachItem(s, i, keys, refused, [&](const uint8_t* item) {
      const Member m{GetI32(item + bi.address_at), GetI32(item + bi.address_at + 4), groups};
      if (in_group > 0 && keys.Compare(first.data(), item) == 0) {
        if (in_group == 1)
          members.push_back({GetI32(first.data() + bi.address_at),
                             GetI32(first.data() + bi.address_at + 4), groups});
        members.push_back(m);
        ++in_group;
        return true;
      }
      if (in_group > 1) ++groups;
      std::memcpy(first.data(), item, first.size());
      in_group = 1;
      return true;
    });
    if (!merged) return false;
    if (in_group > 1) ++groups;
  }
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& c) { return a.address < c.address; });
  std::vector<uint8_t> taken(groups, 0);
  for (size_t j = 0; j < members.size();) {
    size_t k = j;
    bool clash = false;
    for (; k < members.size() && members[k].address == members[j].address; ++k)
      clash = clash || taken[members[k].group] != 0;
    for (size_t q = j; q < k; ++q) {
      if (!clash) taken[members[q].group] = 1;
    }
    if (clash) b.refused.push_back({members[j].address, members[j].position, kDbDuplicate});
    j = k;
  }
  return true;
}

// One index's pages from its merged items. `inline_clashes`: the one unique
// index decides its refusals as it goes (the first of equal keys stays).
bool BuildIndex(DbState& s, size_t i, bool inline_clashes, Appender* pages, int32_t* next_slot,
                std::vector<int32_t>* block_of, int32_t* non_roots) {
  BulkBuild& b = *s.bulk;
  BulkIndex& bi = b.indexes[i];
  const std::vector<int32_t> refused = RefusedAddresses(b);
  const KeyOrder keys(s, static_cast<int>(i));
  TreeBuilder tree(s, static_cast<int>(i), pages, next_slot, block_of, non_roots);
  std::vector<uint8_t> last(static_cast<size_t>(bi.item_size));
  bool any = false;
  const bool merged = ForEachItem(s, i, keys, refused, [&](const uint8_t* item) {
    const int32_t address = GetI32(item + bi.address_at);
    if (inline_clashes) {
      if (any && keys.Compare(last.data(), item) == 0) {
        b.refused.push_back({address, GetI32(item + bi.address_at + 4), kDbDuplicate});
        return true;
      }
      std::memcpy(last.data(), item, last.size());
      any = true;
    }
    return tree.AddEntry(address, item);
  });
  if (!merged || !tree.Finish()) return false;
  bi.run = {};
  bi.run_used = 0;
  CloseSortFile(s, i);
  return true;
}

// The refused records: told to the caller, read back as written, and their
// blocks put on the free-block list (in address order, each chain in its
// order). *head and *count describe the list.
bool FreeRefused(DbState& s, int32_t* head, int32_t* count) {
  BulkBuild& b = *s.bulk;
  DbControl& db = *s.control;
  std::sort(b.refused.begin(), b.refused.end(),
            [](const BulkBuild::Refusal& x, const BulkBuild::Refusal& y) {
              return x.position < y.position;
            });
  if (b.options.refused) {
    for (const BulkBuild::Refusal& r : b.refused) {
      uint8_t* record = db.read_record ? AllocateRecord(db) : nullptr;
      if (record != nullptr) {
        s.record_address = r.address;
        if (!BeginRecordRead(s, record)) {
          FreeRecord(db, record);
          return false;
        }
      }
      uint8_t* caller_record = db.record;
      const int32_t caller_count = db.count;
      db.record = record;
      db.count = r.position;
      db.result = r.error;
      b.options.refused(db);
      db.record = caller_record;
      db.count = caller_count;
      if (record != nullptr) FreeRecord(db, record);
    }
  }
  std::vector<int32_t> slots;
  for (int32_t address : RefusedAddresses(b)) {
    for (int32_t slot = address;;) {
      slots.push_back(slot);
      BlockHead h;
      if (!ReadBlockHead(s, kRecordTable, int64_t{(slot - kFirstSlot) / 4} * s.record_block_size,
                         &h)) {
        return false;
      }
      if (h.link < 0) break;
      slot = h.link;
    }
  }
  for (size_t j = 0; j < slots.size(); ++j) {
    const int32_t next = j + 1 < slots.size() ? slots[j + 1] : -1;
    if (!WriteBlockHead(s, kRecordTable, int64_t{(slots[j] - kFirstSlot) / 4} * s.record_block_size,
                        {-slots[j], next})) {
      return false;
    }
  }
  *head = slots.empty() ? -1 : slots[0];
  *count = static_cast<int32_t>(slots.size());
  return true;
}

// A table's first 1024 bytes: the header, then (INDEXES.FAT) the roots.
std::vector<uint8_t> TableStart(const AllocHeader& h) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kFirstSlot), 0);
  StoreAllocHeader(h, bytes.data());
  return bytes;
}

bool WriteAll(DbState& s, int file, const std::vector<uint8_t>& bytes) {
  if (s.platform->WriteAt(s.files[file], 0, bytes.data(), bytes.size()) != 0) {
    return Fail(s, kDbWriteError + file);
  }
  return true;
}

// A sync begun early, finished (once) when it goes out of scope at the
// latest: its file stays open until then.
class EarlySync {
 public:
  EarlySync(Platform* platform, FileId file) : platform_(platform) {
    ticket_ = platform_->StartSync({file}, {});
  }
  ~EarlySync() { Finish(); }
  EarlySync(const EarlySync&) = delete;
  EarlySync& operator=(const EarlySync&) = delete;
  int Finish() {
    if (ticket_ < 0) return 0;
    size_t failed = 0;
    const int rc = platform_->FinishSync(ticket_, &failed);
    ticket_ = -1;
    return rc;
  }

 private:
  Platform* platform_;
  int ticket_ = -1;
};

bool Complete(DbState& s) {
  BulkBuild& b = *s.bulk;
  if (!WriteSortedRuns(s)) return false;
  b.sorter.reset();
  uint16_t error = 0;
  if (!b.data.Flush(&error) || !b.table.Flush(&error)) return Fail(s, error);
  b.data.Release();
  b.table.Release();
  // RECORDS.DAT is written but for the heads of refused records' blocks:
  // the disk takes it while the indexes are built, and the sync at the end
  // finds little of it left.
  std::optional<EarlySync> records;
  if (b.options.sync) records.emplace(s.platform, s.files[kRecordData]);
  std::vector<size_t> unique, order;
  for (size_t i = 0; i < b.indexes.size(); ++i) {
    if (b.indexes[i].unique) unique.push_back(i);
  }
  if (unique.size() >= 2 && !ResolveClashes(s, unique)) return false;
  // The one unique index first, so that the others leave out what it refuses.
  if (unique.size() == 1) order.push_back(unique[0]);
  for (size_t i = 0; i < b.indexes.size(); ++i) {
    if (unique.size() != 1 || i != unique[0]) order.push_back(i);
  }
  const int n = static_cast<int>(b.indexes.size());
  Appender pages;
  pages.Start(s.platform, s.files[kIndexData], int64_t{n} * kPageSize, kDataBuffer,
              kDbWriteError + kIndexData);
  int32_t next_slot = kFirstSlot;
  int32_t non_roots = 0;
  std::vector<int32_t> block_of;
  for (size_t i : order) {
    if (!BuildIndex(s, i, unique.size() == 1 && i == unique[0], &pages, &next_slot, &block_of,
                    &non_roots)) {
      return false;
    }
  }
  if (!pages.Flush(&error)) return Fail(s, error);

  AllocHeader rh;
  rh.table_end = b.next_slot;
  rh.data_end = static_cast<int32_t>(b.next_block);
  rh.block_size = s.record_block_size;
  if (!FreeRefused(s, &rh.free_block_head, &rh.free_block_count)) return false;
  rh.in_use_count = b.given - static_cast<int32_t>(b.refused.size());
  if (!WriteAll(s, kRecordTable, TableStart(rh))) return false;

  AllocHeader ih;
  ih.table_end = next_slot;
  ih.data_end = static_cast<int32_t>(std::max<int64_t>(pages.end(), int64_t{n} * kPageSize));
  ih.in_use_count = non_roots;
  ih.block_size = s.record_block_size;
  std::vector<uint8_t> table = TableStart(ih);
  for (int i = 0; i < n; ++i) PutI32(table.data() + RootSlot(i), i * kPageSize);
  table.resize(static_cast<size_t>(next_slot), 0);
  for (size_t j = 0; j < block_of.size(); ++j) {
    PutI32(table.data() + kFirstSlot + 4 * j, block_of[j]);
  }
  if (!WriteAll(s, kIndexTable, table)) return false;

  if (b.options.sync) {
    const int ticket = s.platform->StartSync({s.files[0], s.files[1], s.files[2], s.files[3]},
                                             {s.path + StoreFileName(kRecordData)});
    size_t failed = 0;
    const int early = records->Finish();
    if (s.platform->FinishSync(ticket, &failed) != 0) {
      return Fail(s, failed < 4 ? static_cast<uint16_t>(kDbWriteError + failed)
                                : static_cast<uint16_t>(kDbOpenError + kRecordData));
    }
    if (early != 0) return Fail(s, kDbWriteError + kRecordData);
  }
  return true;
}

}  // namespace

void AbandonBulkBuild(DbState& s) {
  BulkBuild* b = s.bulk.get();
  if (b == nullptr || b->failed) return;
  b->failed = true;
  b->code = s.error != 0 ? s.error : static_cast<uint16_t>(kDbNotOpen);
  b->sorter.reset();  // its thread done
  for (size_t i = 0; i < b->indexes.size(); ++i) {
    CloseSortFile(s, i);
    b->indexes[i].run = {};
    b->indexes[i].run_used = 0;
  }
  b->data.Release();
  b->table.Release();
  s.phase = DbPhase::kIdle;
  UnlockTables(s);
  s.phase = DbPhase::kBulk;
  for (int f = 0; f < 4; ++f) {
    if (s.files[f] >= 0) s.platform->Close(s.files[f]);
    s.files[f] = -1;
    if (b->created[f]) s.platform->Unlink(s.path + StoreFileName(f));
  }
  s.files_open = false;
}

int32_t BulkWriteBytes(DbState& s, int32_t count, const uint8_t* source) {
  int32_t taken = 0;
  while (count >= 0) {
    if (FillRecordBlock(s, &count, source, &taken)) return taken;
    // The block is full: the record goes on in the next slot's block.
    const int32_t next = s.stream.block_slot + 4;
    BlockHead{s.stream.block_slot, next}.Store(s.record_block.data());
    if (!AppendBlock(s)) return taken;
    s.stream.block_slot = next;
    s.stream.position = 8;
  }
  return taken;
}

int DbBulkBegin(DbControl& db, Platform& platform, const DbBulkOptions& options) {
  if (OpenDatabase(db, platform, nullptr, OpenKind::kDescriptorsOnly) != 1) return 0;
  DbState& s = *db.state;
  try {
    s.bulk = std::make_unique<BulkBuild>();
    s.bulk->options = options;
    s.bulk->indexes.resize(s.indexes.size());
    s.record_block.assign(static_cast<size_t>(s.record_block_size), 0);
  } catch (const std::bad_alloc&) {
    s.bulk.reset();
    s.usable = false;
    db.error = kDbNoMemory;
    return 0;
  }
  BulkBuild& b = *s.bulk;
  s.phase = DbPhase::kBulk;
  s.error = 0;
  for (int f = 0; f < 4; ++f) {
    if (platform.Exists(s.path + StoreFileName(f))) {
      Fail(s, static_cast<uint16_t>(kDbOpenError + f));
      return Abandon(db, s);
    }
  }
  OpenMode mode;
  mode.read = mode.write = mode.create = mode.exclusive = true;
  for (int f = 0; f < 4; ++f) {
    if (platform.Open(s.path + StoreFileName(f), mode, ShareMode::kDenyNone, &s.files[f]) != 0) {
      s.files[f] = -1;
      Fail(s, static_cast<uint16_t>(kDbOpenError + f));
      return Abandon(db, s);
    }
    b.created[f] = true;
  }
  // Nobody else knows the new files yet; the locks keep an open that finds
  // them from starting them afresh while the build writes them.
  s.phase = DbPhase::kIdle;
  const bool locked = LockTables(s);
  s.phase = DbPhase::kBulk;
  if (!locked) return Abandon(db, s);
  for (size_t i = 0; i < s.indexes.size(); ++i) {
    const IndexInfo& ix = s.indexes[i];
    BulkIndex& bi = b.indexes[i];
    bi.unique = ix.duplicates == 0;
    // A unique index's items carry the record address and position, which
    // an index with duplicates has as the key's last field.
    bi.item_size = ix.key_length + (bi.unique ? 8 : 0);
    bi.address_at = bi.unique ? ix.key_length : ix.key_length - 4;
    for (int16_t fn : ix.key_fields) {
      const FieldDesc& fd = s.fields[fn];
      if (!bi.key_parts.empty() &&
          bi.key_parts.back().first + bi.key_parts.back().second == fd.offset) {
        bi.key_parts.back().second += fd.width;
      } else {
        bi.key_parts.emplace_back(fd.offset, fd.width);
      }
    }
  }
  // A run takes records until their items reach the run's bytes.
  size_t record_bytes = 0;
  for (const BulkIndex& bi : b.indexes) record_bytes += static_cast<size_t>(bi.item_size);
  const size_t per_run =
      record_bytes == 0
          ? 1
          : std::max<size_t>(1, (options.run_bytes + record_bytes - 1) / record_bytes);
  for (BulkIndex& bi : b.indexes) bi.run_limit = per_run * static_cast<size_t>(bi.item_size);
  b.data.Start(&platform, s.files[kRecordData], 0, kDataBuffer, kDbWriteError + kRecordData);
  b.table.Start(&platform, s.files[kRecordTable], kFirstSlot, kTableBuffer,
                kDbWriteError + kRecordTable);
  return Finish(db, s);
}

int DbBulkAdd(DbControl& db) {
  DbState* sp = ForBulk(db);
  if (sp == nullptr) return 0;
  DbState& s = *sp;
  BulkBuild& b = *s.bulk;
  if (b.failed) {
    db.error = b.code;
    return 0;
  }
  uint8_t* record = db.record;
  if (record == nullptr) {
    db.error = kDbBadArgument;
    return 0;
  }
  s.error = 0;
  const int32_t address = b.next_slot;
  const int32_t position = b.given;
  PutI32(record + s.fields[s.address_field].offset, address);
  try {
    for (size_t i = 0; i < b.indexes.size(); ++i) {
      BulkIndex& bi = b.indexes[i];
      const size_t size = static_cast<size_t>(bi.item_size);
      if (bi.run.size() - bi.run_used < size) {
        // Doubled up to what a whole run takes.
        bi.run.resize(std::max(std::min(std::max(2 * bi.run.size(), 4096 + size), bi.run_limit),
                               bi.run_used + size));
      }
      uint8_t* item = bi.run.data() + bi.run_used;
      bi.run_used += size;
      CopyKey(bi, record, item);
      if (bi.unique) {
        PutI32(item + bi.address_at, address);
        PutI32(item + bi.address_at + 4, position);
      }
      b.run_bytes += static_cast<size_t>(bi.item_size);
    }
  } catch (const std::bad_alloc&) {
    Fail(s, kDbNoMemory);
    return Abandon(db, s);
  }
  s.record_address = address;
  s.stream.position = 8;
  s.stream.block_slot = address;
  s.stream.block_offset = -1;
  std::fill(s.record_block.begin(), s.record_block.end(), 0);
  const bool reported =
      RunRecordCallback(s, s.control->write_record, &DbState::in_write_callback, record);
  // The last block is written even after a failure part way, so that the
  // blocks written so far end in a proper last block.
  if (s.error != 0) return Abandon(db, s);
  BlockHead{s.stream.block_slot, -address}.Store(s.record_block.data());
  if (!AppendBlock(s)) return Abandon(db, s);
  ++b.given;
  if (b.run_bytes >= b.options.run_bytes && !SpillRuns(s)) return Abandon(db, s);
  if (!reported) {
    b.refused.push_back({address, position, kDbWriteCallback});
    db.error = kDbWriteCallback;
    return 0;
  }
  db.error = 0;
  return 1;
}

int DbBulkEnd(DbControl& db, DbBulkReport* report) {
  if (report != nullptr) *report = DbBulkReport{};
  DbState* sp = ForBulk(db);
  if (sp == nullptr) return 0;
  DbState& s = *sp;
  BulkBuild& b = *s.bulk;
  if (!b.failed) {
    s.error = 0;
    if (!Complete(s)) AbandonBulkBuild(s);
  }
  if (b.failed) {
    db.error = b.code;
    s.bulk.reset();
    s.phase = DbPhase::kIdle;
    s.usable = false;
    return 0;
  }
  if (report != nullptr) {
    report->stored = b.given - static_cast<int32_t>(b.refused.size());
    report->runs = b.runs_written;
    for (const BulkBuild::Refusal& r : b.refused) report->refused.push_back({r.position, r.error});
  }
  s.phase = DbPhase::kIdle;
  UnlockTables(s);
  s.bulk.reset();
  s.record_block = {};
  s.files_open = true;
  return Finish(db, s);
}

}  // namespace volken
