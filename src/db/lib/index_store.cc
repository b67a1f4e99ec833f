/*
 * Keeps the indexes of a database as B+ trees of pages: internal pages steer by separator keys,
 * and leaves hold record addresses with their keys and are linked to their neighbours.
 * PrepareDescriptors works out key layouts and page capacities from the control block and then
 * opens the files. The tree operations work on the index in current_index with the key in s.key,
 * which BuildKey fills, so both must be set first. InsertKey splits full pages and DeleteKey
 * refills minimal ones on the way down, so neither has to climb back up. Pages, slots, the last
 * search position and the error code are shared through DbState.
 */
#include "db/lib/index_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "db/lib/record_store.h"
#include "ra/le_bytes.h"

namespace volken {

namespace {

// No tree of 4096-byte pages under 2 GiB comes near this; a deeper descent
// means a damaged child link that loops.
constexpr int kMaxDepth = 64;

bool Fail(DbState& s, int code) {
  s.error = static_cast<uint16_t>(code);
  return false;
}

// Callers rely on exactly -1, 0 and 1, since SearchPage tests for 1 and -1. The 64-bit argument
// keeps differences of 32-bit fields from overflowing: 2147483647 minus -1 is 2147483648 and still
// positive.
int Sign(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Calls a comparison callback with the two operands in the control block,
// giving the caller's own key fields back afterwards.
int CallCompare(DbControl& ctl, const DbCallback& fn, const uint8_t* a, const uint8_t* b,
                int32_t length) {
  uint8_t* saved_key = ctl.key;
  uint8_t* saved_second = ctl.second_key;
  const int32_t saved_count = ctl.count;
  // The operands point straight into the key buffer, a page or a string table, so a callback must
  // only read them.
  ctl.key = const_cast<uint8_t*>(a);
  ctl.second_key = const_cast<uint8_t*>(b);
  ctl.count = length;
  // A callback that leaves the result alone thereby reports the operands as equal.
  ctl.result = 0;
  if (fn) {
    fn(ctl);
  } else {
    ctl.result = CompareText(a, b, length);
  }
  const int answer = Sign(ctl.result);
  ctl.key = saved_key;
  ctl.second_key = saved_second;
  ctl.count = saved_count;
  return answer;
}

// A missing table or a number beyond its end compares as the empty string, so a bad field value in
// a record still has a place in the key order.
const uint8_t* TableText(const FieldDesc& fd, uint16_t i) {
  static const uint8_t kEmpty[1] = {0};
  if (fd.string_table == nullptr || i >= fd.string_table->size()) return kEmpty;
  return reinterpret_cast<const uint8_t*>((*fd.string_table)[i].c_str());
}

int CompareField(DbState& s, const FieldDesc& fd, const uint8_t* a, const uint8_t* b) {
  switch (fd.type) {
    case kFieldText:
      return CallCompare(*s.control, s.control->text_compare, a, b, fd.width);
    case kFieldInt16:
      return Sign(int64_t{GetI16(a)} - GetI16(b));
    case kFieldInt32:
      return Sign(int64_t{GetI32(a)} - GetI32(b));
    case kFieldUInt16:
      return Sign(int64_t{GetU16(a)} - GetU16(b));
    case kFieldUInt32:
    case kFieldAddress:
      return Sign(int64_t{GetU32(a)} - GetU32(b));
    case kFieldInt8:
      return Sign(int64_t{static_cast<int8_t>(a[0])} - static_cast<int8_t>(b[0]));
    case kFieldUInt8:
      return Sign(int64_t{a[0]} - b[0]);
    case kFieldStringIndex:
      // The length is just an upper bound, as table texts end in a zero byte and the comparison
      // has to stop there. CompareText does: at the end of the shorter text the bytes differ or
      // are both zero.
      return CallCompare(*s.control, s.control->text_compare, TableText(fd, GetU16(a)),
                         TableText(fd, GetU16(b)), 65535);
    case kFieldCustom:
      return CallCompare(*s.control, fd.compare, a, b, fd.width);
    default:
      return 0;
  }
}

// Reads page `slot` under its lock and checks that it is a page of this
// index's shape. On failure the slot is left unlocked.
bool ReadPage(DbState& s, const IndexInfo& ix, int32_t slot, uint8_t* buf, int32_t* block) {
  if (!LockRegion(s, kIndexTable, slot, 4)) return false;
  if (!ReadBlock(s, kIndexTable, slot, buf, false, block)) {
    UnlockRegion(s, kIndexTable, slot, 4);
    return false;
  }
  const int count = PageCount(buf);
  // The sign of the count tells the kind of page, and 0 passes as an empty leaf. Holding the count
  // to the capacity keeps the entry offsets computed from it later inside the page buffers.
  const bool shape_ok = count <= 0 ? -count <= ix.leaf_capacity : count <= ix.internal_capacity;
  // Each page carries its own slot in its first four bytes, so a block reached through a wrong
  // link is noticed here. Code that moves a page to another slot has to stamp it anew.
  if (GetI32(buf) != slot || !shape_ok) {
    UnlockRegion(s, kIndexTable, slot, 4);
    return Fail(s, kDbDamaged);
  }
  return true;
}

// Slots are four bytes apart. The value -1, used for no page, already fails the remainder test.
bool ChildSlotOk(int32_t slot) { return slot >= kFirstSlot && slot % 4 == 0; }

// The current index's entry size and key length (made the state's too),
// and the halves of its page capacities with their remainders, which the
// splits and merges of InsertKey and DeleteKey work with.
struct PageShape {
  int entry_size, key_length;
  int internal_half, internal_rest, leaf_half, leaf_rest;
};

// With a key of 20 bytes an entry takes 24, so an internal page holds 4078 / 24 = 169 keys (half
// 84, rest 1) and a leaf 4082 / 24 = 170 entries (half 85, rest 0).
PageShape TakeShape(DbState& s) {
  const IndexInfo& ix = s.indexes[s.current_index];
  s.entry_size = ix.entry_size;
  s.key_length = ix.key_length;
  return {
      ix.entry_size,        ix.key_length,       ix.internal_capacity / 2, ix.internal_capacity % 2,
      ix.leaf_capacity / 2, ix.leaf_capacity % 2};
}

}  // namespace

bool PrepareDescriptors(DbState& s, const DbControl& ctl) {
  s.error = 0;
  int nf = 0;
  while (ctl.fields != nullptr && ctl.fields[nf].type != 0) ++nf;
  int ni = 0;
  while (ctl.indexes != nullptr && ctl.indexes[ni].fields != nullptr) ++ni;
  try {
    // The extra descriptor at number nf is for the hidden address field; it stays blank when no
    // index admits duplicates.
    s.fields.assign(static_cast<size_t>(nf) + 1, FieldDesc{});
    s.indexes.assign(static_cast<size_t>(ni), IndexInfo{});
    s.path = ctl.path;
  } catch (const std::bad_alloc&) {
    return Fail(s, kDbNoMemory);
  }
  s.field_count = nf;
  s.page_size = kPageSize;
  s.record_block_size = ctl.record_block_size;
  s.files = {-1, -1, -1, -1};
  s.address_field = -1;

  // The hidden field takes the number nf, so 32766 caller fields still leave it within int16_t.
  if (nf > 32766) return Fail(s, kDbBadFields);  // field numbers are 16-bit
  for (int i = 0; i < nf; ++i) {
    FieldDesc& fd = s.fields[i];
    fd = ctl.fields[i];
    switch (fd.type) {
      case kFieldInt32:
      case kFieldUInt32:
      case kFieldAddress:
        fd.width = 4;
        // The first four-byte integer or address field serves as the record's address field. A
        // description without one is refused below.
        if (s.address_field < 0) s.address_field = i;
        break;
      case kFieldInt8:
      case kFieldUInt8:
        fd.width = 1;
        break;
      case kFieldInt16:
      case kFieldUInt16:
      case kFieldStringIndex:
        fd.width = 2;
        break;
      case kFieldText:
        break;
      case kFieldCustom:
        // Without this check CallCompare would fall back to comparing the custom field as text.
        if (!fd.compare) return Fail(s, kDbBadFields);
        break;
      default:
        return Fail(s, kDbBadFields);
    }
  }
  if (s.address_field < 0) return Fail(s, kDbBadFields);
  // A block must carry data behind its 8-byte header, or a record would
  // chain new blocks without end.
  if (s.record_block_size <= 8) return Fail(s, kDbBadFields);
  if (ni > kMaxIndexes) return Fail(s, kDbBadIndexes);

  bool any_duplicates = false;
  s.max_key_length = 0;
  s.page_buffer_size = kPageSize;
  for (int i = 0; i < ni; ++i) {
    const IndexDesc& id = ctl.indexes[i];
    IndexInfo& ix = s.indexes[i];
    int count = 0;
    while (id.fields[count] != -1) ++count;
    ix.duplicates = id.duplicates != 0 ? 1 : 0;
    try {
      // Reserving room for the hidden field as well means the push_backs below cannot run out of
      // memory outside the try block.
      ix.key_fields.reserve(static_cast<size_t>(count) + ix.duplicates);
    } catch (const std::bad_alloc&) {
      return Fail(s, kDbNoMemory);
    }
    int64_t length = 0;
    for (int j = 0; j < count; ++j) {
      const int16_t fn = id.fields[j];
      if (fn < 0 || fn >= nf) return Fail(s, kDbBadIndexes);
      ix.key_fields.push_back(fn);
      length += s.fields[fn].width;
    }
    // The record address becomes the last part of the key, so records with equal caller fields
    // still have distinct keys and a definite order. InsertKey can then refuse equal keys in all
    // indexes alike.
    if (ix.duplicates) {
      length += 4;
      ix.key_fields.push_back(static_cast<int16_t>(nf));
      any_duplicates = true;
    }
    if (length > kMaxKeyLength) return Fail(s, kDbBadIndexes);
    ix.key_length = static_cast<int>(length);
    ix.key_field_count = static_cast<int>(ix.key_fields.size());
    ix.entry_size = ix.key_length + 4;
    ix.internal_capacity = (kPageSize - 18) / ix.entry_size;
    ix.leaf_capacity = (kPageSize - 14) / ix.entry_size;
    // The buffers have room for one key more than an internal page may keep. With 24-byte entries
    // that is 170 * 24 + 18 = 4098 bytes, a little more than the page itself.
    s.page_buffer_size =
        std::max(s.page_buffer_size, (ix.internal_capacity + 1) * ix.entry_size + 18);
    s.max_key_length = std::max(s.max_key_length, ix.key_length);
  }
  // The hidden field reads the same record bytes as the address field, so the address must already
  // be in the record when its key is built.
  if (any_duplicates) {
    FieldDesc& hidden = s.fields[nf];
    hidden.type = kFieldAddress;
    hidden.width = 4;
    hidden.offset = s.fields[s.address_field].offset;
  }
  // The files are opened last, so refused descriptors leave no file behind to close.
  return StoreOpen(s);
}

// The key is the index's fields packed end to end in key order, without padding. The other
// direction writes just those fields back and leaves the rest of the record as it was. A
// string-index field contributes its two-byte number, not the text.
void BuildKeyOf(const DbState& s, int index, uint8_t* record, uint8_t* key,
                KeyDirection direction) {
  size_t pos = 0;
  for (int16_t fn : s.indexes[index].key_fields) {
    const FieldDesc& fd = s.fields[fn];
    if (direction == KeyDirection::kToKey) {
      std::memcpy(key + pos, record + fd.offset, fd.width);
    } else {
      std::memcpy(record + fd.offset, key + pos, fd.width);
    }
    pos += fd.width;
  }
}

void BuildKey(DbState& s, uint8_t* record, KeyDirection direction) {
  BuildKeyOf(s, s.current_index, record, s.key.data(), direction);
}

// Only ASCII letters are folded, and the comparison ends at the first difference or at a zero byte
// in both. With length 3, "ab" against "ABC" matches twice and then meets 0 against 'C', giving
// -1. A length of zero or less counts as equal.
int CompareText(const uint8_t* a, const uint8_t* b, int32_t length) {
  if (length <= 0) return 0;
  auto fold = [](uint8_t c) {
    return static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  };
  uint8_t x = 0;
  uint8_t y = 0;
  for (int32_t i = 0; i < length; ++i) {
    x = fold(a[i]);
    y = fold(b[i]);
    if (x != y || x == 0) break;
  }
  return x == y ? 0 : (x > y ? 1 : -1);
}

int CompareKeys(DbState& s, int index, const uint8_t* a, const uint8_t* b, int first, int last) {
  const IndexInfo& ix = s.indexes[index];
  // Equal bounds ask for the whole key, including the hidden address. Otherwise the fields from
  // first up to but not including last are compared: 1 and 2 skip the width of field 0 and compare
  // the second field alone.
  if (first == last) {
    first = 0;
    last = ix.key_field_count;
  }
  first = std::max(first, 0);
  last = std::min(last, ix.key_field_count);
  size_t pos = 0;
  for (int j = 0; j < first && j < ix.key_field_count; ++j) pos += s.fields[ix.key_fields[j]].width;
  for (int j = first; j < last; ++j) {
    const FieldDesc& fd = s.fields[ix.key_fields[j]];
    const int c = CompareField(s, fd, a + pos, b + pos);
    if (c != 0) return c;
    pos += fd.width;
  }
  return 0;
}

int CompareKey(DbState& s, const uint8_t* other, int first, int last) {
  return CompareKeys(s, s.current_index, s.key.data(), other, first, last);
}

// A positive count n is an internal page with n keys and n + 1 children; a negative one is a leaf
// with -n entries. Code that writes a count back must keep the sign.
int PageCount(const uint8_t* page) { return GetI16(page + 12); }

int PageEntries(const uint8_t* page) {
  const int count = PageCount(page);
  return count < 0 ? -count : count;
}

// Leaves in page_position the last key compared and in last_compare how s.key stands to it, which
// FindEntry needs. In a leaf of 10, 20, 30 the key 25 meets 20, then 30, and ends at position 2
// with -1. An empty page gives position 0 and -1.
int SearchPage(DbState& s, const uint8_t* page) {
  const int n = PageEntries(page);
  const int e = s.indexes[s.current_index].entry_size;
  int lo = 0;
  int hi = n - 1;
  int c = -1;
  int mid = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    c = CompareKey(s, page + 18 + static_cast<size_t>(mid) * e, 0, 0);
    // On equality both bounds move, which ends the loop with mid at the match.
    if (c <= 0) hi = mid - 1;
    if (c >= 0) lo = mid + 1;
  }
  s.page_position = mid;
  s.last_compare = c;
  if (PageIsLeaf(page)) return c == 1 ? mid + 1 : mid;
  // An equal separator leads to the right, because a leaf's split copies the first key of the
  // right-hand page into the parent.
  return c == -1 ? mid : mid + 1;
}

bool DescendToLeaf(DbState& s, bool release) {
  const IndexInfo& ix = s.indexes[s.current_index];
  s.entry_size = ix.entry_size;
  s.key_length = ix.key_length;
  s.parent_slot = -1;
  s.page_slot = kRootSlots + 4 * s.current_index;
  for (int depth = 0;; ++depth) {
    if (depth == kMaxDepth) {
      Fail(s, kDbDamaged);
      break;
    }
    if (!ReadPage(s, ix, s.page_slot, s.page.data(), nullptr)) {
      // ReadPage has already unlocked the slot, so it must not be unlocked a second time in the
      // cleanup.
      s.page_slot = -1;
      break;
    }
    const int p = SearchPage(s, s.page.data());
    if (PageIsLeaf(s.page.data())) {
      if (release) {
        UnlockRegion(s, kIndexTable, s.parent_slot, 4);
        UnlockRegion(s, kIndexTable, s.page_slot, 4);
      }
      return true;
    }
    const int32_t child =
        GetI32(s.page.data() + kPageHeader + static_cast<size_t>(p) * ix.entry_size);
    UnlockRegion(s, kIndexTable, s.parent_slot, 4);
    s.parent_slot = s.page_slot;
    std::swap(s.page, s.parent_page);
    if (!ChildSlotOk(child)) {
      s.page_slot = -1;
      Fail(s, kDbDamaged);
      break;
    }
    s.page_slot = child;
  }
  if (release) {
    UnlockRegion(s, kIndexTable, s.parent_slot, 4);
    UnlockRegion(s, kIndexTable, s.page_slot, 4);
    s.parent_slot = -1;
    s.page_slot = -1;
  }
  return false;
}

// Puts s.key with s.record_address into the current index in a single descent. A key that is
// already there gives false without an error code being set here, and splits made on the way down
// are kept even then.
bool InsertKey(DbState& s) {
  const IndexInfo& ix = s.indexes[s.current_index];
  const PageShape shape = TakeShape(s);
  const int e = shape.entry_size, k = shape.key_length;
  const int ih = shape.internal_half, ir = shape.internal_rest;
  const int lh = shape.leaf_half, lr = shape.leaf_rest;
  auto entry = [e](uint8_t* page, int j) {
    return page + kPageHeader + static_cast<size_t>(j) * e;
  };

  int32_t cur = kRootSlots + 4 * s.current_index;
  int32_t cur_block = -1;
  int32_t parent = -1;
  int32_t parent_block = -1;
  int32_t fresh_slot = -1;  // allocated by a split, locked, referenced by no page yet
  int32_t fresh_slot2 = -1;
  int32_t nw = -1;       // the new page of a split until it is written
  bool touched = false;  // a referenced page or link of this call may have changed
  // Called ahead of a write, because a write that fails may still have changed the page.
  auto touch = [&] {
    touched = true;
    s.modified = true;
  };
  // The error code is saved first, since freeing the pages may overwrite it. Once something
  // referenced may have changed, the new pages stay allocated, as a link on disk may already lead
  // to them. Freed slots are struck from cur and nw so that they are not unlocked below.
  auto fail = [&] {
    const uint16_t code = s.error;
    if (!touched) {
      // Nothing refers to the split's new pages yet: give them back.
      for (int32_t slot : {fresh_slot, fresh_slot2}) {
        if (slot == -1) continue;
        FreeChain(s, kIndexTable, slot);
        if (cur == slot) cur = -1;
        if (nw == slot) nw = -1;
      }
    }
    s.error = code;
    UnlockRegion(s, kIndexTable, parent, 4);
    UnlockRegion(s, kIndexTable, cur, 4);
    UnlockRegion(s, kIndexTable, nw, 4);
    return false;
  };

  // The root has no parent, so its split must find an empty one: pn and d are both 0, nothing is
  // shifted, and the buffer ends up with one key and two children.
  PutI16(s.parent_page.data() + 12, 0);
  int d = 0;
  for (int depth = 0;; ++depth) {
    if (depth == kMaxDepth) {
      Fail(s, kDbDamaged);
      return fail();
    }
    if (!ReadPage(s, ix, cur, s.page.data(), &cur_block)) {
      cur = -1;
      return fail();
    }
    uint8_t* page = s.page.data();
    uint8_t* split = s.partner.data();
    uint8_t* up = s.parent_page.data();
    const bool leaf = PageIsLeaf(page);
    const int n = PageEntries(page);
    bool changed = false;

    if (n >= (leaf ? ix.leaf_capacity : ix.internal_capacity)) {
      // A full page is split before going on, so its parent always has room.
      uint8_t* sep = s.separator.data();
      if (leaf) {
        // A full leaf of 170 entries keeps 85 and passes 85 on. The separator is a copy, and the
        // key itself stays in the right-hand leaf.
        const int keep = lh + lr;
        std::memcpy(entry(split, 0), entry(page, keep), static_cast<size_t>(n - keep) * e);
        PutI16(split + 12, static_cast<int16_t>(-(n - keep)));
        PutI16(page + 12, static_cast<int16_t>(-keep));
        std::memcpy(sep, entry(split, 0) + 4, static_cast<size_t>(k));
      } else {
        // Here the middle key moves up instead of being copied. Of 169 keys the page keeps 84, key
        // number 84 goes to the parent and 84 move to the new page; the extra 4 bytes are its last
        // child.
        const int m = ih + ir;
        std::memcpy(entry(split, 0), entry(page, m), static_cast<size_t>(n - m) * e + 4);
        PutI16(split + 12, static_cast<int16_t>(n - m));
        PutI16(page + 12, static_cast<int16_t>(m - 1));
        std::memcpy(sep, entry(page, m - 1) + 4, static_cast<size_t>(k));
        PutI32(split + 4, -1);
        PutI32(split + 8, -1);
      }
      const int pn = PageCount(up);
      // Shifting from behind child d opens a gap for one key and the child to its right. Child d
      // stays in place and is set further down.
      std::memmove(entry(up, d + 1) + 4, entry(up, d) + 4, static_cast<size_t>(pn - d) * e);
      std::memcpy(entry(up, d) + 4, sep, static_cast<size_t>(k));

      int32_t nw_block = -1;
      if (!AllocBlock(s, kIndexTable, &nw, true, &nw_block)) {
        nw = -1;
        return fail();
      }
      fresh_slot = nw;
      if (parent == -1) {
        // The root keeps its slot: its old content moves to a new page and
        // the parent buffer, still empty, becomes the new root.
        int32_t moved = -1;
        int32_t moved_block = -1;
        if (!AllocBlock(s, kIndexTable, &moved, true, &moved_block)) return fail();
        fresh_slot2 = moved;
        parent = cur;
        parent_block = cur_block;
        cur = moved;
        cur_block = moved_block;
        PutI32(up + 4, -1);
        PutI32(up + 8, -1);
      }
      if (leaf) {
        if (d == pn) {
          // The last child: the upper half keeps the old slot, so only the
          // previous leaf's link changes (it hangs under the same parent).
          std::swap(cur, nw);
          std::swap(cur_block, nw_block);
          const int32_t prev = GetI32(page + 8);
          if (prev != -1) {
            touch();
            if (!WriteNextLink(s, kIndexTable, prev, cur)) return fail();
          }
        } else {
          // The next leaf hangs under the same parent here, so its back link is the one to turn to
          // the new page.
          const int32_t next = GetI32(page + 4);
          if (next != -1) {
            touch();
            if (!WritePrevLink(s, kIndexTable, next, nw)) return fail();
          }
        }
        // The chain runs from page to split whichever slots they were given; page keeps its own
        // previous link.
        PutI32(split + 4, GetI32(page + 4));
        PutI32(page + 4, nw);
        PutI32(split + 8, cur);
      }
      PutI16(up + 12, static_cast<int16_t>(pn + 1));
      PutI32(entry(up, d), cur);
      PutI32(entry(up, d + 1), nw);
      // The descent goes on in the half that covers the key, equality again leading right. After
      // the swap, page and cur are that half, while split and nw are the other, which is finished
      // and can be written.
      if (CompareKey(s, sep, 0, 0) >= 0) {
        std::swap(cur, nw);
        std::swap(cur_block, nw_block);
        std::swap(s.page, s.partner);
        page = s.page.data();
        split = s.partner.data();
      }
      PutI32(up, parent);
      PutI32(page, cur);
      PutI32(split, nw);
      if (!WriteBlock(s, kIndexTable, nw, split, nw_block)) return fail();
      touch();
      if (!WriteBlock(s, kIndexTable, parent, up, parent_block)) return fail();
      fresh_slot = fresh_slot2 = -1;
      UnlockRegion(s, kIndexTable, nw, 4);
      nw = -1;
      // The half still in use is not written yet; the write further down covers the split and a
      // new entry together.
      changed = true;
    }

    // The current page now has room for one more key, so a split below it cannot reach further up
    // and the parent can go.
    UnlockRegion(s, kIndexTable, parent, 4);
    parent = -1;
    const int p = SearchPage(s, page);
    if (PageIsLeaf(page)) {
      bool result = false;
      if (s.last_compare != 0) {
        const int count = PageEntries(page);
        std::memmove(entry(page, p + 1), entry(page, p), static_cast<size_t>(count - p) * e);
        PutI16(page + 12, static_cast<int16_t>(-(count + 1)));
        PutI32(entry(page, p), s.record_address);
        std::memcpy(entry(page, p) + 4, s.key.data(), static_cast<size_t>(k));
        result = true;
        changed = true;
      }
      if (changed) {
        touch();
        if (!WriteBlock(s, kIndexTable, cur, page, cur_block)) return fail();
      }
      UnlockRegion(s, kIndexTable, cur, 4);
      return result;
    }
    if (changed) {
      touch();
      if (!WriteBlock(s, kIndexTable, cur, page, cur_block)) return fail();
    }
    const int32_t child = GetI32(entry(page, p));
    parent = cur;
    parent_block = cur_block;
    // The page becomes the parent buffer without being read again, so a split of the child changes
    // and rewrites this copy.
    std::swap(s.page, s.parent_page);
    if (!ChildSlotOk(child)) {
      cur = -1;
      Fail(s, kDbDamaged);
      return fail();
    }
    cur = child;
    d = p;
  }
}

// Removes the entry that has both s.key and s.record_address, in a single descent. When there is
// none it returns false without setting an error code here, though pages refilled on the way stay
// changed.
bool DeleteKey(DbState& s) {
  const IndexInfo& ix = s.indexes[s.current_index];
  const PageShape shape = TakeShape(s);
  const int e = shape.entry_size, k = shape.key_length;
  const int ih = shape.internal_half, ir = shape.internal_rest;
  const int lh = shape.leaf_half, lr = shape.leaf_rest;
  auto entry = [e](uint8_t* page, int j) {
    return page + kPageHeader + static_cast<size_t>(j) * e;
  };
  auto child = [&](uint8_t* page, int j) { return GetI32(entry(page, j)); };
  // Parent key d and child d + 1 leave the parent; the later ones close up.
  auto drop_separator = [&](uint8_t* up, int d) {
    const int n = PageCount(up);
    std::memmove(entry(up, d) + 4, entry(up, d + 1) + 4, static_cast<size_t>(n - d - 1) * e);
    PutI16(up + 12, static_cast<int16_t>(n - 1));
  };

  int32_t cur = kRootSlots + 4 * s.current_index;
  int32_t cur_block = -1;
  int32_t parent = -1;
  int32_t parent_block = -1;
  int32_t right = -1;  // the current page's neighbours under the parent
  int32_t left = -1;
  int32_t partner = -1;
  int32_t partner_block = -1;
  int d = 0;
  auto fail = [&] {
    UnlockRegion(s, kIndexTable, parent, 4);
    UnlockRegion(s, kIndexTable, partner, 4);
    UnlockRegion(s, kIndexTable, cur, 4);
    return false;
  };

  for (int depth = 0;; ++depth) {
    if (depth == kMaxDepth) {
      Fail(s, kDbDamaged);
      return fail();
    }
    if (!ReadPage(s, ix, cur, s.page.data(), &cur_block)) {
      cur = -1;
      return fail();
    }
    bool changed = false;
    const bool leaf = PageIsLeaf(s.page.data());
    const int n = PageEntries(s.page.data());
    // With 24-byte entries the minimum is 85 entries in a leaf and 84 + 1 - 1 = 84 keys in an
    // internal page, just what a split leaves behind. The root is exempt.
    if (parent != -1 && n == (leaf ? lh : ih + ir - 1)) {
      // A page at its minimum is refilled before going into it, so that the
      // deletion below never leaves a page short.
      const bool from_right = right != -1;
      partner = from_right ? right : left;
      if (!ChildSlotOk(partner)) {
        partner = -1;
        Fail(s, kDbDamaged);
        return fail();
      }
      if (!ReadPage(s, ix, partner, s.partner.data(), &partner_block)) {
        partner = -1;
        return fail();
      }
      if (PageIsLeaf(s.partner.data()) != leaf) {
        Fail(s, kDbDamaged);
        return fail();
      }
      uint8_t* page = s.page.data();
      uint8_t* other = s.partner.data();
      uint8_t* up = s.parent_page.data();
      const int pn = PageEntries(other);
      // A partner above this limit can spare an entry and stay at or above its minimum. At or
      // below it, the two fit into one page: at most 85 + 85 = 170 leaf entries, or 84 + 84 keys
      // and the separator, 169.
      if (leaf && pn > lh + lr) {
        if (from_right) {
          std::memcpy(entry(page, n), entry(other, 0), static_cast<size_t>(e));
          std::memmove(entry(other, 0), entry(other, 1), static_cast<size_t>(pn - 1) * e);
          std::memcpy(entry(up, d) + 4, entry(other, 0) + 4, static_cast<size_t>(k));
        } else {
          std::memmove(entry(page, 1), entry(page, 0), static_cast<size_t>(n) * e);
          std::memcpy(entry(page, 0), entry(other, pn - 1), static_cast<size_t>(e));
          // The separator between the left partner and this page is the parent's key before d.
          --d;
          std::memcpy(entry(up, d) + 4, entry(page, 0) + 4, static_cast<size_t>(k));
        }
        PutI16(page + 12, static_cast<int16_t>(-(n + 1)));
        PutI16(other + 12, static_cast<int16_t>(-(pn - 1)));
      } else if (!leaf && pn > ih) {
        if (from_right) {
          // Internal pages borrow by way of the parent: the separator comes down behind the last
          // child, the partner's first child follows it, and the partner's first key goes up in
          // its place. Moving the partner's key across directly would break the order.
          std::memcpy(entry(page, n) + 4, entry(up, d) + 4, static_cast<size_t>(k));
          std::memcpy(entry(page, n + 1), entry(other, 0), 4);
          std::memcpy(entry(up, d) + 4, entry(other, 0) + 4, static_cast<size_t>(k));
          std::memmove(entry(other, 0), entry(other, 1), static_cast<size_t>(pn - 1) * e + 4);
        } else {
          std::memmove(entry(page, 1), entry(page, 0), static_cast<size_t>(n) * e + 4);
          std::memcpy(entry(page, 0), entry(other, pn), 4);
          --d;
          std::memcpy(entry(page, 0) + 4, entry(up, d) + 4, static_cast<size_t>(k));
          std::memcpy(entry(up, d) + 4, entry(other, pn - 1) + 4, static_cast<size_t>(k));
        }
        PutI16(page + 12, static_cast<int16_t>(n + 1));
        PutI16(other + 12, static_cast<int16_t>(pn - 1));
      } else {
        // Merge. Seen from the left-hand page (child d) with the right-hand
        // one (child d + 1) behind it: with a left partner the two swap.
        int ln = n;
        int rn = pn;
        if (!from_right) {
          std::swap(s.page, s.partner);
          std::swap(cur, partner);
          std::swap(cur_block, partner_block);
          std::swap(ln, rn);
          --d;
        }
        page = s.page.data();
        other = s.partner.data();
        s.modified = true;
        int32_t freed = partner;
        if (leaf) {
          std::memcpy(entry(page, ln), entry(other, 0), static_cast<size_t>(rn) * e);
          PutI16(page + 12, static_cast<int16_t>(-(ln + rn)));
          drop_separator(up, d);
          const int32_t right_next = GetI32(other + 4);
          if (PageCount(up) <= d) {
            // The parent's last two children: the merged page takes the
            // right-hand slot, so only the previous leaf's link changes.
            freed = cur;
            // Just the slots change places, not the buffers: the merged content stays in s.page
            // and is written under the right-hand slot.
            std::swap(cur, partner);
            std::swap(cur_block, partner_block);
            if (!WriteNextLink(s, kIndexTable, GetI32(page + 8), cur)) return fail();
          } else {
            if (!WritePrevLink(s, kIndexTable, right_next, cur)) return fail();
          }
          PutI32(page + 4, right_next);
          PutI32(entry(up, d), cur);
        } else {
          // The two halves need a key between them, so the separator comes down and the merged
          // page has ln + rn + 1 keys. A leaf merge simply drops it.
          std::memcpy(entry(page, ln) + 4, entry(up, d) + 4, static_cast<size_t>(k));
          std::memcpy(entry(page, ln + 1), entry(other, 0), static_cast<size_t>(rn) * e + 4);
          PutI16(page + 12, static_cast<int16_t>(ln + rn + 1));
          drop_separator(up, d);
        }
        // Cleared before the page is freed, so that neither the failure path nor the writes below
        // touch that slot again.
        partner = -1;
        if (!FreeChain(s, kIndexTable, freed)) return fail();
      }
      s.modified = true;
      changed = true;
      if (PageCount(s.parent_page.data()) == 0) {
        // The root's last two children merged: the merged page becomes the
        // root, in the root's slot, and the tree loses a level.
        const int32_t gone = cur;
        cur = parent;
        cur_block = parent_block;
        parent = -1;
        if (!FreeChain(s, kIndexTable, gone)) return fail();
      }
      // Slots may have changed hands above, so each buffer gets its present one, which ReadPage
      // will compare. A buffer whose slot is -1 is not written.
      PutI32(s.parent_page.data(), parent);
      PutI32(s.page.data(), cur);
      PutI32(s.partner.data(), partner);
      if (partner != -1 && !WriteBlock(s, kIndexTable, partner, s.partner.data(), partner_block)) {
        return fail();
      }
      if (parent != -1 && !WriteBlock(s, kIndexTable, parent, s.parent_page.data(), parent_block)) {
        return fail();
      }
      UnlockRegion(s, kIndexTable, partner, 4);
      partner = -1;
    }

    UnlockRegion(s, kIndexTable, parent, 4);
    parent = -1;
    uint8_t* page = s.page.data();
    const int p = SearchPage(s, page);
    if (PageIsLeaf(page)) {
      bool result = false;
      const int count = PageEntries(page);
      // The address must match too: in a unique index the key may belong to another record, whose
      // entry has to stay.
      if (s.last_compare == 0 && GetI32(entry(page, p)) == s.record_address) {
        std::memmove(entry(page, p), entry(page, p + 1), static_cast<size_t>(count - p - 1) * e);
        PutI16(page + 12, static_cast<int16_t>(-(count - 1)));
        result = true;
        changed = true;
      }
      if (changed) {
        s.modified = true;
        if (!WriteBlock(s, kIndexTable, cur, page, cur_block)) return fail();
      }
      UnlockRegion(s, kIndexTable, cur, 4);
      return result;
    }
    if (changed) {
      s.modified = true;
      if (!WriteBlock(s, kIndexTable, cur, page, cur_block)) return fail();
    }
    const int keys = PageCount(page);
    // Children are numbered 0 to keys, so the first has no left neighbour and the last no right
    // one. They are noted now in case the child turns out to be at its minimum in the next round.
    left = p > 0 ? child(page, p - 1) : -1;
    right = p < keys ? child(page, p + 1) : -1;
    const int32_t next = child(page, p);
    parent = cur;
    parent_block = cur_block;
    std::swap(s.page, s.parent_page);
    if (!ChildSlotOk(next)) {
      cur = -1;
      Fail(s, kDbDamaged);
      return fail();
    }
    cur = next;
    d = p;
  }
}

// Turns the last comparison into the entry the mode asks for. In a leaf of 10, 20, 30 the key 25
// stops at 30 with -1: the previous modes step back to 20, the following modes stay at 30, and
// equal fails. The slots in page_slot, parent_slot and sibling_slot stay locked on return, for the
// caller to release.
bool FindEntry(DbState& s, int mode, int32_t* address) {
  s.sibling_slot = -1;
  if (!DescendToLeaf(s, false)) return false;
  const IndexInfo& ix = s.indexes[s.current_index];
  const uint8_t* leaf = s.page.data();
  int p = s.page_position;
  const int c = s.last_compare;
  switch (mode) {
    case kReadPrevious:
      if (c <= 0) --p;
      break;
    case kReadAtOrBefore:
      if (c < 0) --p;
      break;
    case kReadEqual:
      if (c != 0) return Fail(s, kDbNotFound);
      break;
    case kReadAtOrAfter:
      if (c > 0) ++p;
      break;
    case kReadNext:
      if (c >= 0) ++p;
      break;
    default:
      break;
  }
  const int n = PageEntries(leaf);
  if (p < 0 || p >= n) {
    // The entry lies in the neighbour leaf, at its end or its start.
    const int32_t next = GetI32(leaf + (p < 0 ? 8 : 4));
    if (next == -1) return Fail(s, kDbNotFound);
    if (!ChildSlotOk(next)) return Fail(s, kDbDamaged);
    if (!ReadPage(s, ix, next, s.partner.data(), nullptr)) return false;
    // Noted only after the read succeeded, as a failed ReadPage holds no lock on the slot.
    s.sibling_slot = next;
    leaf = s.partner.data();
    const int m = PageEntries(leaf);
    // One step sideways is enough because a linked neighbour must be a leaf with entries; an empty
    // one counts as damage.
    if (!PageIsLeaf(leaf) || m == 0) return Fail(s, kDbDamaged);
    p = p < 0 ? m - 1 : 0;
  }
  *address = GetI32(leaf + kPageHeader + static_cast<size_t>(p) * ix.entry_size);
  return true;
}

}  // namespace volken
