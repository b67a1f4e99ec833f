#include "db/lib/verify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "db/lib/db_entry.h"
#include "db/lib/db_state.h"
#include "db/lib/index_page.h"
#include "db/lib/index_store.h"
#include "db/lib/record_store.h"
#include "ra/le_bytes.h"

namespace volken {

namespace {

// A check stops listing problems at this many (a damaged table can name
// millions of bad slots): the report is then long enough to say the
// database needs maintenance.
constexpr size_t kMaxProblems = 1000;

// Tested before adding a line or starting more work. Some places add lines without it; the resize
// at the end of VerifyDatabase cuts those off.
bool Full(const std::vector<std::string>& out) { return out.size() >= kMaxProblems; }

std::string Num(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  return buf;
}

bool ReadWhole(DbState& s, int file, std::vector<uint8_t>* out) {
  int64_t size = 0;
  if (s.platform->GetSize(s.files[file], &size) != 0 || size < 0) {
    s.error = static_cast<uint16_t>(kDbReadError + file);
    return false;
  }
  out->assign(static_cast<size_t>(size), 0);
  if (!ReadFully(*s.platform, s.files[file], 0, out->data(), out->size())) {
    s.error = static_cast<uint16_t>(kDbReadError + file);
    return false;
  }
  return true;
}

// One pair's table and data file as read, with what each slot and block is.
struct Pair {
  // f and block_size must be set before CheckPair runs, which names the file by f and divides by
  // block_size.
  int f = 0;
  int block_size = 0;
  std::vector<uint8_t> table, data;
  AllocHeader h;
  // Filled by CheckPair and left empty when it gives up on the header; every later lookup of a
  // slot then finds no block.
  std::map<int32_t, int32_t> block_of;  // slot -> block offset, for slots with a block
  std::map<int32_t, int32_t> slot_of;   // block offset -> its slot

  int32_t Word(const std::vector<uint8_t>& v, int64_t off) const {
    if (off < 0 || off + 4 > static_cast<int64_t>(v.size())) return 0;
    return GetI32(v.data() + off);
  }
  // The header of the block at `off` (zero past the end of the file).
  BlockHead Head(int64_t off) const {
    uint8_t b[BlockHead::kSize] = {};
    for (size_t i = 0; i < sizeof b; ++i) {
      if (off >= 0 && off + static_cast<int64_t>(i) < static_cast<int64_t>(data.size())) {
        b[i] = data[static_cast<size_t>(off) + i];
      }
    }
    return BlockHead::Parse(b);
  }
  // A block of the data file; bytes past the end of the file read as zero.
  std::vector<uint8_t> Block(int32_t off) const {
    std::vector<uint8_t> b(static_cast<size_t>(block_size), 0);
    if (off >= 0 && off < static_cast<int64_t>(data.size())) {
      size_t n = std::min(b.size(), data.size() - static_cast<size_t>(off));
      std::memcpy(b.data(), data.data() + off, n);
    }
    return b;
  }
};

// A table's header against its files' lengths: the problem that makes the
// rest unreadable, or "". The last block of a finished operation may be
// shorter than a block, no more: a data end further out is damage (and
// would have every block up to it checked).
std::string HeaderProblem(const AllocHeader& h, int64_t table_length, int64_t data_length,
                          int block_size) {
  if (table_length < kFirstSlot) return "table shorter than 1024 bytes";
  if (h.table_end < kFirstSlot || h.table_end % 4 != 0 || h.table_end > table_length) {
    return "bad table end " + Num(h.table_end);
  }
  if (h.data_end < 0 || h.data_end % block_size != 0 || h.data_end > data_length + block_size) {
    return "bad data end " + Num(h.data_end);
  }
  return "";
}

// Problems of one pair, named after its table.
struct PairProblems {
  std::vector<std::string>* out;
  std::string name;
  void operator()(const std::string& text) const {
    if (!Full(*out)) out->push_back(name + ": " + text);
  }
};

// Every slot off the free-slot list (and `extra_slots`) holds a block that
// names it and no other slot holds; every block up to the data end has a
// slot, and none lies beyond.
void MapSlots(Pair& p, const std::vector<int32_t>& extra_slots, const PairProblems& problem) {
  const AllocHeader& h = p.h;
  // By slot: on the free-slot list (the header was checked against the
  // table's length, which bounds it).
  std::vector<uint8_t> free_slot(static_cast<size_t>((h.table_end - kFirstSlot) / 4), 0);
  for (int32_t slot = h.free_slot_head; slot != -1; slot = p.Word(p.table, slot)) {
    if (slot < kFirstSlot || slot >= h.table_end || slot % 4 != 0 ||
        free_slot[static_cast<size_t>((slot - kFirstSlot) / 4)] != 0) {
      problem("bad free-slot list entry " + Num(slot));
      break;
    }
    free_slot[static_cast<size_t>((slot - kFirstSlot) / 4)] = 1;
  }
  std::vector<int32_t> slots = extra_slots;
  for (int32_t slot = kFirstSlot; slot < h.table_end; slot += 4) {
    if (free_slot[static_cast<size_t>((slot - kFirstSlot) / 4)] == 0) slots.push_back(slot);
  }
  for (int32_t slot : slots) {
    if (Full(*problem.out)) return;
    const int32_t b = p.Word(p.table, slot);
    if (b < 0 || b >= h.data_end || b % p.block_size != 0) {
      problem("slot " + Num(slot) + " holds bad block offset " + Num(b));
      continue;
    }
    if (p.slot_of.count(b)) {
      problem("block " + Num(b) + " belongs to slots " + Num(p.slot_of[b]) + " and " + Num(slot));
      continue;
    }
    p.slot_of[b] = slot;
    p.block_of[slot] = b;
    const int32_t first = p.Head(b).first;
    if (first != slot && first != -slot) {
      problem("block " + Num(b) + " of slot " + Num(slot) + " names slot " + Num(first));
    }
  }
  for (int64_t b = 0; b < h.data_end && !Full(*problem.out); b += p.block_size) {
    if (!p.slot_of.count(static_cast<int32_t>(b))) problem("block " + Num(b) + " has no slot");
  }
  // Whole blocks behind the data end belong to no slot either (a block
  // written after the table was, or bytes appended).
  if (static_cast<int64_t>(p.data.size()) - h.data_end >= p.block_size) {
    problem("block " + Num(h.data_end) + " lies beyond the data end");
  }
}

// The free-block list holds exactly the free blocks, as many as it counts.
void CheckFreeBlocks(Pair& p, const PairProblems& problem) {
  int32_t count = 0;
  std::set<int32_t> on_list;
  for (int32_t slot = p.h.free_block_head; slot != -1;) {
    if (!p.block_of.count(slot) || on_list.count(slot)) {
      problem("bad free-block list entry " + Num(slot));
      break;
    }
    const BlockHead head = p.Head(p.block_of[slot]);
    if (head.first != -slot) problem("free-block list holds used block of " + Num(slot));
    on_list.insert(slot);
    ++count;
    slot = head.link;
  }
  if (count != p.h.free_block_count) {
    problem("free-block count " + Num(p.h.free_block_count) + ", list holds " + Num(count));
  }
  for (const auto& [slot, b] : p.block_of) {
    if (p.Head(b).free() && !on_list.count(slot)) {
      problem("free block of slot " + Num(slot) + " is not on the free-block list");
    }
  }
}

void CheckPair(Pair& p, const std::vector<int32_t>& extra_slots, std::vector<std::string>* out) {
  const PairProblems problem{out, StoreFileName(p.f)};
  if (p.table.size() >= static_cast<size_t>(kFirstSlot)) p.h = ParseAllocHeader(p.table.data());
  const std::string bad = HeaderProblem(p.h, static_cast<int64_t>(p.table.size()),
                                        static_cast<int64_t>(p.data.size()), p.block_size);
  if (!bad.empty()) {
    problem(bad);
    return;
  }
  MapSlots(p, extra_slots, problem);
  CheckFreeBlocks(p, problem);
}

// What a walk of one index found: its leaves in key order, and how often
// each record address was reached.
// Per stored record, its key in each index.
using StoredKeys = std::map<int32_t, std::vector<std::vector<uint8_t>>>;

struct IndexWalk {
  DbState& s;
  const Pair& pages;
  int index;
  std::vector<std::string>* out;
  std::set<int32_t>* seen_pages;
  std::vector<int32_t> leaves;
  std::vector<std::vector<uint8_t>> leaf_pages;
  int leaf_depth = -1;

  void Problem(const std::string& text) {
    if (!Full(*out)) out->push_back("index " + Num(index) + ": " + text);
  }
  const IndexInfo& Info() const { return s.indexes[index]; }
  int Compare(const uint8_t* a, const uint8_t* b) { return CompareKeys(s, index, a, b, 0, 0); }

  // Every key of a page ascends strictly and lies in [low, high) (null:
  // open).
  void CheckKeys(int32_t slot, const IndexPage& page, const uint8_t* low, const uint8_t* high) {
    for (int j = 0; j < page.size(); ++j) {
      if (j > 0 && Compare(page.key(j - 1), page.key(j)) >= 0) {
        Problem("page " + Num(slot) + ": keys " + Num(j - 1) + " and " + Num(j) + " out of order");
      }
      if (low != nullptr && Compare(page.key(j), low) < 0) {
        Problem("page " + Num(slot) + ": key " + Num(j) + " below its separator");
      }
      if (high != nullptr && Compare(page.key(j), high) >= 0) {
        Problem("page " + Num(slot) + ": key " + Num(j) + " not below its separator");
      }
    }
  }

  // Walks the subtree at `slot`; every key must lie in [low, high).
  void Walk(int32_t slot, int depth, const uint8_t* low, const uint8_t* high) {
    const IndexInfo& ix = Info();
    if (depth > kMaxDepth) {
      Problem("tree deeper than 64 levels");
      return;
    }
    auto it = pages.block_of.find(slot);
    if (it == pages.block_of.end()) {
      Problem("page slot " + Num(slot) + " has no block");
      return;
    }
    if (!seen_pages->insert(slot).second) {
      Problem("page " + Num(slot) + " reached twice");
      return;
    }
    std::vector<uint8_t> bytes = pages.Block(it->second);
    bytes.resize(static_cast<size_t>(s.page_buffer_size), 0);
    const IndexPage page(bytes.data(), ix.entry_size);
    if (page.head.own_slot != slot)
      Problem("page " + Num(slot) + " names slot " + Num(page.head.own_slot));
    const int n = page.size();
    if (n > (page.leaf() ? ix.leaf_capacity : ix.internal_capacity)) {
      Problem("page " + Num(slot) + " holds " + Num(n) + " entries");
      return;
    }
    CheckKeys(slot, page, low, high);
    // Splits and the refilling on the way down keep every page but the root
    // at least half full.
    const int minimum = page.leaf() ? ix.leaf_capacity / 2
                                    : ix.internal_capacity / 2 + ix.internal_capacity % 2 - 1;
    if (depth > 1 && n < minimum) {
      Problem("page " + Num(slot) + " holds " + Num(n) + " entries, fewer than " + Num(minimum));
    }
    if (page.leaf()) {
      if (leaf_depth == -1) leaf_depth = depth;
      if (depth != leaf_depth) Problem("leaf " + Num(slot) + " at another depth");
      leaves.push_back(slot);
      leaf_pages.push_back(std::move(bytes));
      return;
    }
    if (n == 0) Problem("internal page " + Num(slot) + " without keys");
    for (int j = 0; j <= n; ++j) {
      Walk(page.child(j), depth + 1, j == 0 ? low : page.key(j - 1), j == n ? high : page.key(j));
    }
  }

  IndexPage Leaf(size_t j) { return IndexPage(leaf_pages[j].data(), Info().entry_size); }

  // The leaf chain runs both ways through the leaves in key order, and each
  // leaf's keys follow the last of the one before.
  void CheckLeafChain() {
    for (size_t j = 0; j < leaves.size(); ++j) {
      const IndexPage leaf = Leaf(j);
      const int32_t want_prev = j == 0 ? -1 : leaves[j - 1];
      const int32_t want_next = j + 1 == leaves.size() ? -1 : leaves[j + 1];
      if (leaf.head.prev != want_prev || leaf.head.next != want_next) {
        Problem("leaf " + Num(leaves[j]) + " links " + Num(leaf.head.prev) + "/" +
                Num(leaf.head.next) + ", expected " + Num(want_prev) + "/" + Num(want_next));
      }
      if (j == 0) continue;
      const IndexPage before = Leaf(j - 1);
      if (before.size() > 0 && leaf.size() > 0 &&
          Compare(before.key(before.size() - 1), leaf.key(0)) >= 0) {
        Problem("leaf " + Num(leaves[j]) + " does not follow its predecessor");
      }
    }
  }

  // Every entry names a record once, with the key built from the record as
  // read (`stored`, where it could be read), equal as the index compares (an
  // update that changes only the case of a name leaves the key as it was).
  void CheckEntries(const std::set<int32_t>& records, const StoredKeys& stored) {
    std::map<int32_t, int> reached;
    for (size_t j = 0; j < leaves.size(); ++j) {
      const IndexPage leaf = Leaf(j);
      for (int k = 0; k < leaf.size(); ++k) {
        const int32_t address = leaf.child(k);
        ++reached[address];
        auto st = stored.find(address);
        if (st == stored.end()) continue;
        if (Compare(st->second[static_cast<size_t>(index)].data(), leaf.key(k)) != 0) {
          Problem("key of record " + Num(address) + " differs from the record");
        }
      }
    }
    for (const auto& [address, times] : reached) {
      if (!records.count(address)) Problem("entry for missing record " + Num(address));
      if (times != 1) Problem("record " + Num(address) + " reached " + Num(times) + " times");
    }
    for (int32_t address : records) {
      if (Full(*out)) break;
      if (!reached.count(address)) Problem("record " + Num(address) + " not reached");
    }
  }
};

// Records: chains of used blocks, each ending in minus its first slot. The
// first slots of the chains found.
std::set<int32_t> CheckRecordChains(const Pair& rec, std::vector<std::string>* out) {
  std::map<int32_t, int32_t> next_of;  // used block slot -> its link
  std::set<int32_t> pointed;
  for (const auto& [slot, b] : rec.block_of) {
    const BlockHead head = rec.Head(b);
    if (head.first != slot) continue;
    next_of[slot] = head.link;
    if (head.link > 0) pointed.insert(head.link);
  }
  std::set<int32_t> records;
  std::set<int32_t> in_chain;
  for (const auto& [slot, next] : next_of) {
    if (pointed.count(slot)) continue;
    records.insert(slot);
    int32_t cur = slot;
    for (size_t guard = 0; guard <= next_of.size(); ++guard) {
      if (!in_chain.insert(cur).second) {
        out->push_back("record " + Num(slot) + ": block " + Num(cur) + " in two chains");
        break;
      }
      const int32_t w = next_of[cur];
      if (w < 0) {
        if (-w != slot) out->push_back("record " + Num(slot) + " ends naming " + Num(-w));
        break;
      }
      if (!next_of.count(w)) {
        out->push_back("record " + Num(slot) + " chains to unused slot " + Num(w));
        break;
      }
      cur = w;
    }
  }
  if (in_chain.size() != next_of.size()) out->push_back("used record blocks outside every chain");
  return records;
}

// The stored records, read back from the files' copy through the caller's
// callback into `buffer` (`size` bytes, 0: the callback's own, of a record's
// size); each must hold its own address. Their keys, per index.
StoredKeys ReadStoredRecords(DbState& s, const std::set<int32_t>& records, uint8_t* buffer,
                             size_t size, std::vector<std::string>* out) {
  StoredKeys stored;
  const size_t at = s.fields[s.address_field].offset;
  for (int32_t address : records) {
    if (size > 0) std::fill(buffer, buffer + size, 0);
    s.record_address = address;
    if (!BeginRecordRead(s, buffer)) {
      out->push_back("record " + Num(address) + " unreadable, error " + Num(s.error));
      s.error = 0;
      continue;
    }
    if ((size == 0 || at + 4 <= size) && GetI32(buffer + at) != address) {
      out->push_back("record " + Num(address) + " holds address " + Num(GetI32(buffer + at)) +
                     " in its address field");
    }
    std::vector<std::vector<uint8_t>>& keys = stored[address];
    for (size_t i = 0; i < s.indexes.size(); ++i) {
      keys.emplace_back(static_cast<size_t>(s.indexes[i].key_length) + 1, 0);
      BuildKeyOf(s, static_cast<int>(i), buffer, keys.back().data(), KeyDirection::kToKey);
    }
  }
  return stored;
}

// Reads the four files whole under both tables' locks; the check then works
// on that snapshot with the tables let go, so that other programs wait
// briefly. The snapshot is the state's file copy meanwhile.
bool TakeSnapshot(DbState& s, Pair* idx, Pair* rec) {
  if (!LockTables(s)) return false;
  const bool read = ReadWhole(s, 0, &idx->table) && ReadWhole(s, 1, &idx->data) &&
                    ReadWhole(s, 2, &rec->table) && ReadWhole(s, 3, &rec->data);
  UnlockTables(s);
  if (!read) return false;
  try {
    s.cache = std::make_unique<BatchCache>(*s.platform, s.files);
  } catch (const std::bad_alloc&) {
    s.error = kDbNoMemory;
    return false;
  }
  s.cache->Borrow(0, &idx->table);
  s.cache->Borrow(1, &idx->data);
  s.cache->Borrow(2, &rec->table);
  s.cache->Borrow(3, &rec->data);
  return true;
}

// Every index walked; the pages reached against the page count, and no page
// in use outside the trees.
void CheckIndexes(DbState& s, const Pair& idx, const std::set<int32_t>& records,
                  const StoredKeys& stored, VerifyReport* report) {
  std::vector<std::string>& out = report->problems;
  std::set<int32_t> seen_pages;
  for (size_t i = 0; i < s.indexes.size(); ++i) {
    IndexWalk w{s, idx, static_cast<int>(i), &out, &seen_pages, {}, {}};
    w.Walk(RootSlot(static_cast<int>(i)), 1, nullptr, nullptr);
    report->depths.push_back(w.leaf_depth);
    w.CheckLeafChain();
    w.CheckEntries(records, stored);
  }
  int32_t non_roots = 0;
  for (int32_t slot : seen_pages) non_roots += slot >= kFirstSlot ? 1 : 0;
  report->index_pages = non_roots;
  if (idx.h.in_use_count != non_roots) {
    out.push_back("index page count " + Num(idx.h.in_use_count) + ", pages reached " +
                  Num(non_roots));
  }
  for (const auto& [slot, b] : idx.block_of) {
    if (idx.Head(b).first == slot && !seen_pages.count(slot)) {
      out.push_back("index page " + Num(slot) + " in use but in no tree");
    }
  }
}

// The whole check of both pairs as read into `idx` and `rec`, the stored
// records read into `buffer` when it is not null.
void CheckPairs(DbState& s, Pair& idx, Pair& rec, uint8_t* buffer, size_t size,
                VerifyReport* report) {
  std::vector<std::string>& out = report->problems;
  std::vector<int32_t> roots;
  for (size_t i = 0; i < s.indexes.size(); ++i) roots.push_back(RootSlot(static_cast<int>(i)));
  CheckPair(idx, roots, &out);
  CheckPair(rec, {}, &out);
  const std::set<int32_t> records = CheckRecordChains(rec, &out);
  report->records = static_cast<int32_t>(records.size());
  report->addresses.assign(records.begin(), records.end());
  if (rec.h.in_use_count != report->records) {
    out.push_back("record count " + Num(rec.h.in_use_count) + ", chains " + Num(report->records));
  }
  StoredKeys stored;
  if (buffer != nullptr) stored = ReadStoredRecords(s, records, buffer, size, &out);
  CheckIndexes(s, idx, records, stored, report);
  if (out.size() > kMaxProblems) out.resize(kMaxProblems);
  if (Full(out)) out.push_back("more problems: the check stopped listing them");
}

}  // namespace

bool CheckFileCopy(DbState& s, uint8_t* record, VerifyReport* report) {
  *report = VerifyReport{};
  Pair idx, rec;
  idx.f = kIndexTable;
  idx.block_size = kPageSize;
  rec.f = kRecordTable;
  rec.block_size = s.record_block_size;
  if (!s.cache->ReadAll(0, &idx.table) || !s.cache->ReadAll(1, &idx.data) ||
      !s.cache->ReadAll(2, &rec.table) || !s.cache->ReadAll(3, &rec.data)) {
    s.error = kDbNoMemory;
    return false;
  }
  CheckPairs(s, idx, rec, record, 0, report);
  return report->problems.empty();
}

bool VerifyDatabase(DbControl& db, VerifyReport* report, size_t record_buffer_size) {
  *report = VerifyReport{};
  DbState* sp = db.state.get();
  if (sp == nullptr || !sp->usable || !sp->files_open || sp->phase != DbPhase::kIdle) {
    db.error = kDbNotOpen;
    return false;
  }
  DbState& s = *sp;
  s.control = &db;
  s.error = 0;
  std::vector<std::string>& out = report->problems;
  Pair idx, rec;
  idx.f = kIndexTable;
  idx.block_size = kPageSize;
  rec.f = kRecordTable;
  rec.block_size = s.record_block_size;
  const bool ran = TakeSnapshot(s, &idx, &rec);
  const bool buffers = ran && AllocateOpBuffers(s);
  s.phase = DbPhase::kCheck;
  if (ran) {
    std::vector<uint8_t> buffer(record_buffer_size, 0);
    const bool read = record_buffer_size > 0 && db.read_record && buffers;
    CheckPairs(s, idx, rec, read ? buffer.data() : nullptr, buffer.size(), report);
  }
  s.phase = DbPhase::kIdle;
  FreeOpBuffers(s);
  s.cache.reset();
  db.error = s.error;
  return ran && out.empty();
}

namespace {

// What DbQuickCheck reads of one pair: its table up to the slots of the
// roots, and the lengths of both files.
struct PairHead {
  AllocHeader h;
  int64_t table_length = 0;
  int64_t data_length = 0;
};

// The header of a table against its files' lengths, as the verifier checks
// it; "" when sound.
std::string CheckHeader(const char* name, const PairHead& p, int block_size) {
  const AllocHeader& h = p.h;
  const std::string at = std::string(name) + ": ";
  const std::string bad = HeaderProblem(h, p.table_length, p.data_length, block_size);
  if (!bad.empty()) return at + bad;
  if (p.data_length - h.data_end >= block_size) {
    return at + "block " + Num(h.data_end) + " lies beyond the data end";
  }
  for (int32_t head : {h.free_slot_head, h.free_block_head}) {
    if (head != -1 && (head < kFirstSlot || head >= h.table_end || head % 4 != 0)) {
      return at + "bad free-list head " + Num(head);
    }
  }
  if (h.free_block_count < 0 || h.free_block_count > h.data_end / block_size) {
    return at + "bad free-block count " + Num(h.free_block_count);
  }
  if (h.in_use_count < 0 || h.in_use_count > (h.table_end - kFirstSlot) / 4) {
    return at + "bad in-use count " + Num(h.in_use_count);
  }
  return "";
}

bool ReadPairHead(DbState& s, int f, std::vector<uint8_t>* table, PairHead* p) {
  if (!FileLength(s, f, &p->table_length) || !FileLength(s, f + 1, &p->data_length)) return false;
  table->assign(kFirstSlot, 0);
  const size_t n = static_cast<size_t>(std::min<int64_t>(p->table_length, kFirstSlot));
  if (n >= kHeaderSize && !ReadExact(s, f, 0, table->data(), n)) return false;
  p->h = ParseAllocHeader(table->data());
  return true;
}

// Index i's root: its slot's block, the page there naming the slot, its
// shape, and every child it names a slot of the table with a block.
std::string CheckRoot(DbState& s, int i, const std::vector<uint8_t>& table, const PairHead& p) {
  const IndexInfo& ix = s.indexes[i];
  const int32_t slot = RootSlot(i);
  const std::string at = "INDEXES.FAT: root of index " + Num(i);
  const int32_t block = GetI32(table.data() + slot);
  if (block < 0 || block % kPageSize != 0 || block + kPageSize > p.h.data_end ||
      block + int64_t{kPageHeader} > p.data_length) {
    return at + " holds bad block offset " + Num(block);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(s.page_buffer_size), 0);
  const int64_t n = std::min<int64_t>(kPageSize, p.data_length - block);
  if (!ReadExact(s, kIndexData, block, bytes.data(), static_cast<size_t>(n))) return "";
  const IndexPage page(bytes.data(), ix.entry_size);
  if (page.head.own_slot != slot) return at + " names slot " + Num(page.head.own_slot);
  if (page.size() > (page.leaf() ? ix.leaf_capacity : ix.internal_capacity)) {
    return at + " holds " + Num(page.size()) + " entries";
  }
  if (page.leaf()) return "";
  for (int j = 0; j <= page.size(); ++j) {
    const int32_t child = page.child(j);
    if (!ChildSlotOk(child) || child >= p.h.table_end) {
      return at + ": page slot " + Num(child) + " has no block";
    }
  }
  return "";
}

}  // namespace

int DbQuickCheck(DbControl& db, std::string* problem) {
  problem->clear();
  DbState* s = WithFiles(db);
  if (s == nullptr) return 0;
  if (s->phase != DbPhase::kIdle || s->in_read_callback || s->in_write_callback) {
    db.error = kDbNotOpen;
    return 0;
  }
  s->error = 0;
  if (!LockTables(*s)) return Finish(db, *s);
  std::vector<uint8_t> index_table, record_table;
  PairHead idx, rec;
  std::string found;
  if (ReadPairHead(*s, kIndexTable, &index_table, &idx) &&
      ReadPairHead(*s, kRecordTable, &record_table, &rec)) {
    found = CheckHeader("INDEXES.FAT", idx, kPageSize);
    if (found.empty()) found = CheckHeader("RECORDS.FAT", rec, s->record_block_size);
    for (int i = 0; found.empty() && s->error == 0 && i < static_cast<int>(s->indexes.size());
         ++i) {
      found = CheckRoot(*s, i, index_table, idx);
    }
  }
  UnlockTables(*s);
  if (s->error == 0 && !found.empty()) {
    s->error = kDbDamaged;
    *problem = found;
  }
  return Finish(db, *s);
}

}  // namespace volken
