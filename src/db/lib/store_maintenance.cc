#include "db/lib/store_maintenance.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "db/lib/index_store.h"
#include "db/lib/record_store.h"
#include "ra/le_bytes.h"

namespace volken {

namespace {

bool Fail(DbState& s, int code) {
  s.error = static_cast<uint16_t>(code);
  return false;
}

// Notes why a repair stopped, for the caller's report.
bool Refuse(DbState& s, const std::string& why) {
  if (s.repair != nullptr) s.repair->problems.push_back(why);
  return Fail(s, kDbDamaged);
}

// After the rebuild's scan: the used blocks that belong to no whole chain (a
// chain from the slot its last block names, through blocks that each name
// their slot, to that last block) become free blocks, so that only records
// that read whole stay; the records so dropped go to the report.
bool FreeBrokenChains(DbState& s, const std::vector<BlockHead>& heads,
                      const std::vector<int32_t>& slots) {
  const int32_t size = s.record_block_size;
  AllocHeader& h = s.header;
  std::vector<uint8_t> kept(heads.size(), 0);
  std::vector<size_t> chain;
  for (size_t last = 0; last < heads.size(); ++last) {
    if (!heads[last].last_of_record() || heads[last].link == INT32_MIN) continue;
    const int32_t address = -heads[last].link;
    chain.clear();
    bool whole = false;
    for (int64_t slot = address; chain.size() <= heads.size();) {
      const int64_t i = (slot - kFirstSlot) / 4;
      if (slot < kFirstSlot || slot % 4 != 0 || i >= static_cast<int64_t>(slots.size()) ||
          slots[static_cast<size_t>(i)] < 0) {
        break;
      }
      const size_t b = static_cast<size_t>(slots[static_cast<size_t>(i)] / size);
      if (heads[b].first != slot || kept[b]) break;
      chain.push_back(b);
      if (heads[b].link < 0) {
        whole = b == last;
        break;
      }
      slot = heads[b].link;
    }
    if (!whole) continue;
    for (size_t b : chain) kept[b] = 1;
  }
  for (size_t b = 0; b < heads.size(); ++b) {
    if (heads[b].first < 0 || kept[b]) continue;
    if (heads[b].last_of_record()) {
      --h.in_use_count;
      if (s.repair != nullptr) s.repair->skipped.push_back(-heads[b].link);
    }
    ++h.free_block_count;
    const int64_t at = static_cast<int64_t>(b) * size;
    if (!WriteBlockHead(s, kRecordTable, at, {-heads[b].first, h.free_block_head})) return false;
    h.free_block_head = heads[b].first;
  }
  return true;
}

}  // namespace

// -1 equals no percentage, so the next report reaches the callback even at 0. Needed before each
// new run of reports.
void ResetProgress(DbState& s) { s.last_progress = -1; }

// Calls back only when the whole percentage changes, leaving it in the control's count: with 1000
// steps, steps 10 to 19 cause one call with 1. A total of 0 counts as 100.
void ReportProgress(DbState& s, int64_t done, int64_t total) {
  DbControl& ctl = *s.control;
  if (!ctl.progress) return;
  // In 64 bits: byte offsets times 100 pass 32 bits from 21 MB on.
  const int percent =
      total > 0 ? static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100)) : 100;
  if (percent == s.last_progress) return;
  s.last_progress = percent;
  ctl.count = percent;
  ctl.progress(ctl);
}

bool PackDataFile(DbState& s, int f) {
  std::vector<uint8_t> block;
  try {
    block.resize(static_cast<size_t>(PairBlockSize(s, f)));
  } catch (const std::bad_alloc&) {
    return Fail(s, kDbNoMemory);
  }
  if (!LockTables(s)) return false;
  ResetProgress(s);
  const bool ok = [&] {
    if (!ReadHeader(s, f)) return false;
    AllocHeader& h = s.header;
    const int32_t size = PairBlockSize(s, f);
    int64_t table = 0;
    int64_t data = 0;
    if (!FileLength(s, f, &table) || !FileLength(s, f + 1, &data)) return false;
    const int64_t roots = kRootSlots + 4 * static_cast<int64_t>(s.indexes.size());
    auto slot_ok = [&](int64_t slot) {
      if (slot % 4 != 0 || slot + 4 > table) return false;
      return slot >= kFirstSlot || (f == kIndexTable && slot >= kRootSlots && slot < roots);
    };
    auto block_ok = [&](int64_t b) { return b >= 0 && b % size == 0 && b + size <= h.data_end; };
    if (h.data_end < 0 || h.data_end % size != 0 || h.data_end > data || h.free_block_count < 0 ||
        h.free_block_count > h.data_end / size) {
      return Fail(s, kDbDamaged);
    }
    int32_t free_slot = h.free_block_head;
    h.free_block_head = -1;
    int64_t last = int64_t{h.data_end} - size;  // the last block not yet known free
    int32_t moved = 0;
    while (moved < h.free_block_count) {
      if (!slot_ok(free_slot)) return Fail(s, kDbDamaged);
      int32_t hole = 0;
      if (!ReadI32(s, f, free_slot, &hole)) return false;
      if (!block_ok(hole)) return Fail(s, kDbDamaged);
      // The slot loses its block and goes on the free-slot list.
      s.modified = true;
      if (!WriteI32(s, f, free_slot, h.free_slot_head)) return false;
      h.free_slot_head = free_slot;
      BlockHead freed;
      if (!ReadBlockHead(s, f, hole, &freed)) return false;
      free_slot = freed.link;
      while (last > hole) {
        BlockHead head;
        if (!ReadBlockHead(s, f, last, &head)) return false;
        if (head.first > 0) break;
        last -= size;  // free blocks at the end go with the cut
      }
      if (last > hole) {
        // The last used block moves into the hole; its slot follows it.
        if (!ReadExact(s, f + 1, last, block.data(), block.size())) return false;
        const int32_t owner = BlockHead::Parse(block.data()).first;
        int32_t was = 0;
        if (!slot_ok(owner) || !ReadI32(s, f, owner, &was)) {
          return s.error != 0 ? false : Fail(s, kDbDamaged);
        }
        if (was != last) return Fail(s, kDbDamaged);
        if (!WriteI32(s, f, owner, hole)) return false;
        if (!WriteExact(s, f + 1, hole, block.data(), block.size())) return false;
        last -= size;
      }
      ++moved;
      ReportProgress(s, moved, h.free_block_count);
    }
    h.free_block_count = 0;
    h.data_end -= size * moved;
    s.modified = true;
    if (!SetLength(s, f + 1, h.data_end)) return false;
    return WriteHeader(s, f);
  }();
  UnlockTables(s);
  return ok;
}

bool RebuildRecordTable(DbState& s) {
  const int32_t size = s.record_block_size;
  int64_t data = 0;
  if (!FileLength(s, kRecordData, &data)) return false;
  data -= data % size;  // a part block at the end holds nothing
  // No table of a file under 2 GiB ever needs more slots than blocks fit in
  // it: a new slot is taken only when every slot has a block.
  const int64_t max_slots = kFileLimit / size + 1;
  ResetProgress(s);
  s.modified = true;
  if (!SetLength(s, kRecordTable, kFirstSlot)) return false;
  AllocHeader& h = s.header;
  h = AllocHeader{};
  h.block_size = size;
  h.data_end = static_cast<int32_t>(data);
  std::vector<int32_t> slots;    // block offset of slot 1024 + 4i, -1 none
  std::vector<BlockHead> heads;  // of every block, as found
  std::vector<uint8_t> bytes;
  try {
    for (int64_t at = 0; at < data; at += size) {
      BlockHead head;
      if (!ReadBlockHead(s, kRecordTable, at, &head)) return false;
      heads.push_back(head);
      const int32_t first = head.first;
      const int64_t slot = first < 0 ? -int64_t{first} : first;
      if (slot < kFirstSlot || slot % 4 != 0 || (slot - kFirstSlot) / 4 >= max_slots) {
        return Refuse(s, "RECORDS.DAT: block " + std::to_string(at) + " names no slot (" +
                             std::to_string(first) + ")");
      }
      if (first < 0) {
        ++h.free_block_count;
        if (!WriteBlockHead(s, kRecordTable, at, {first, h.free_block_head})) return false;
        h.free_block_head = static_cast<int32_t>(slot);
      } else if (head.link < 0) {
        ++h.in_use_count;
      }
      const size_t i = static_cast<size_t>((slot - kFirstSlot) / 4);
      if (i >= slots.size()) slots.resize(i + 1, -1);
      if (slots[i] != -1) {
        return Refuse(s, "RECORDS.DAT: blocks " + std::to_string(slots[i]) + " and " +
                             std::to_string(at) + " name one slot " + std::to_string(slot));
      }
      slots[i] = static_cast<int32_t>(at);
      ReportProgress(s, at + size, data);
    }
    bytes.reserve(std::min<size_t>(slots.size(), size_t{1} << 18) * 4);
  } catch (const std::bad_alloc&) {
    return Fail(s, kDbNoMemory);
  }
  if (!FreeBrokenChains(s, heads, slots)) return false;
  h.table_end = kFirstSlot + 4 * static_cast<int32_t>(slots.size());
  ResetProgress(s);
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == -1) {
      slots[i] = h.free_slot_head;
      h.free_slot_head = kFirstSlot + 4 * static_cast<int32_t>(i);
    }
    ReportProgress(s, static_cast<int64_t>(i + 1), static_cast<int64_t>(slots.size()));
  }
  // The slots go out in pieces of a megabyte.
  constexpr size_t kPiece = size_t{1} << 18;
  for (size_t i = 0; i < slots.size(); i += kPiece) {
    const size_t n = std::min(kPiece, slots.size() - i);
    bytes.resize(n * 4);
    for (size_t j = 0; j < n; ++j) PutI32(bytes.data() + 4 * j, slots[i + j]);
    if (!WriteExact(s, kRecordTable, kFirstSlot + 4 * static_cast<int64_t>(i), bytes.data(),
                    bytes.size())) {
      return false;
    }
  }
  return WriteHeader(s, kRecordTable);
}

}  // namespace volken
