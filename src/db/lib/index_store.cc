/*
 * Turns the caller's field and index descriptors into key layouts, copies keys out of and into
 * records, compares them, and walks an index from its root to a leaf. The descriptors must be
 * derived first, since key copies, comparisons and page views rely on the widths and entry sizes
 * found there. A lookup expects the search key in the state's key buffer; the descent reads a
 * page, searches it and follows the chosen child until it meets a leaf. The last probe in that
 * leaf then decides which entry a read mode means.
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

bool Fail(DbState& s, int code) {
  s.error = static_cast<uint16_t>(code);
  return false;
}

int Sign(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Calls a comparison callback with the two operands in the control block,
// giving the caller's own key fields back afterwards.
int CallCompare(DbControl& ctl, const DbCallback& fn, const uint8_t* a, const uint8_t* b,
                int32_t length) {
  uint8_t* saved_key = ctl.key;
  uint8_t* saved_second = ctl.second_key;
  const int32_t saved_count = ctl.count;
  ctl.key = const_cast<uint8_t*>(a);
  ctl.second_key = const_cast<uint8_t*>(b);
  ctl.count = length;
  // Cleared first, so a callback that leaves the result alone counts as finding the operands
  // equal.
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

// A missing table or a number past its end gives an empty text, so a bad index value in a record
// still compares instead of reading outside the table.
const uint8_t* TableText(const FieldDesc& fd, uint16_t i) {
  static const uint8_t kEmpty[1] = {0};
  if (fd.string_table == nullptr || i >= fd.string_table->size()) return kEmpty;
  return reinterpret_cast<const uint8_t*>((*fd.string_table)[i].c_str());
}

int CompareField(DbState& s, const FieldDesc& fd, const uint8_t* a, const uint8_t* b) {
  switch (fd.type) {
    case kFieldText:
      return CallCompare(*s.control, s.control->text_compare, a, b, fd.width);
    case kFieldStringIndex:
      // The strings carry a terminating zero, where the built-in comparison stops; 65535 is just
      // an upper bound, not a length to be read.
      return CallCompare(*s.control, s.control->text_compare, TableText(fd, GetU16(a)),
                         TableText(fd, GetU16(b)), 65535);
    case kFieldCustom:
      return CallCompare(*s.control, fd.compare, a, b, fd.width);
    default:
      return CompareNumber(fd.type, a, b);
  }
}

// The caller's fields copied and given their widths; the first of type 3, 5
// or 10 becomes the record-address field.
bool CopyFields(DbState& s, const FieldDesc* fields, int n) {
  for (int i = 0; i < n; ++i) {
    FieldDesc& fd = s.fields[i];
    fd = fields[i];
    switch (fd.type) {
      case kFieldInt32:
      case kFieldUInt32:
      case kFieldAddress:
        fd.width = 4;
        // The first candidate in table order wins, so the order of the caller's fields decides
        // which one holds the record address.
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
      // Text and custom fields have no fixed size and keep the width the caller gave.
      case kFieldText:
        break;
      case kFieldCustom:
        if (!fd.compare) return Fail(s, kDbBadFields);
        break;
      default:
        return Fail(s, kDbBadFields);
    }
  }
  return s.address_field >= 0 ? true : Fail(s, kDbBadFields);
}

// One index's key fields, key length and capacities from its descriptor.
bool DeriveIndex(DbState& s, const IndexDesc& id, IndexInfo* ix) {
  int count = 0;
  while (id.fields[count] != -1) ++count;
  ix->duplicates = id.duplicates != 0 ? 1 : 0;
  try {
    ix->key_fields.reserve(static_cast<size_t>(count) + ix->duplicates);
  } catch (const std::bad_alloc&) {
    return Fail(s, kDbNoMemory);
  }
  int64_t length = 0;
  for (int j = 0; j < count; ++j) {
    const int16_t fn = id.fields[j];
    // Checked before the number is used to look up a width in the field table.
    if (fn < 0 || fn >= s.field_count) return Fail(s, kDbBadIndexes);
    ix->key_fields.push_back(fn);
    length += s.fields[fn].width;
  }
  if (ix->duplicates) {
    length += 4;
    // The number just past the caller's fields names the hidden address field. Its 4 bytes are
    // added by hand because DeriveDescriptors fills that field in after all indexes are derived.
    ix->key_fields.push_back(static_cast<int16_t>(s.field_count));
  }
  if (length > kMaxKeyLength) return Fail(s, kDbBadIndexes);
  ix->key_length = static_cast<int>(length);
  ix->key_field_count = static_cast<int>(ix->key_fields.size());
  ix->entry_size = ix->key_length + 4;
  // An internal page needs 18 bytes besides its entries: the 14-byte header and the last child,
  // which has no key. With 20-byte keys an entry takes 24 bytes, so 4078 / 24 gives 169 keys,
  // while a leaf holds 4082 / 24 = 170 entries.
  ix->internal_capacity = (kPageSize - 18) / ix->entry_size;
  ix->leaf_capacity = (kPageSize - 14) / ix->entry_size;
  return true;
}

}  // namespace

bool PrepareDescriptors(DbState& s, const DbControl& ctl) {
  return DeriveDescriptors(s, ctl) && StoreOpen(s);
}

bool DeriveDescriptors(DbState& s, const DbControl& ctl) {
  s.error = 0;
  int nf = 0;
  while (ctl.fields != nullptr && ctl.fields[nf].type != 0) ++nf;
  int ni = 0;
  while (ctl.indexes != nullptr && ctl.indexes[ni].fields != nullptr) ++ni;
  try {
    // One field more than the caller has, kept for the hidden address field.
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

  if (nf > 32766) return Fail(s, kDbBadFields);  // field numbers are 16-bit
  if (!CopyFields(s, ctl.fields, nf)) return false;
  // A block must carry data behind its 8-byte header, or a record would
  // chain new blocks without end.
  if (s.record_block_size <= 8) return Fail(s, kDbBadFields);
  if (ni > kMaxIndexes) return Fail(s, kDbBadIndexes);

  bool any_duplicates = false;
  s.max_key_length = 0;
  s.page_buffer_size = kPageSize;
  for (int i = 0; i < ni; ++i) {
    IndexInfo& ix = s.indexes[i];
    if (!DeriveIndex(s, ctl.indexes[i], &ix)) return false;
    any_duplicates = any_duplicates || ix.duplicates;
    // Buffers have room for one entry above an internal page's capacity. With 24-byte entries that
    // is 170 * 24 + 18 = 4098 bytes, a little more than the page itself; the largest need among
    // the indexes counts.
    s.page_buffer_size =
        std::max(s.page_buffer_size, (ix.internal_capacity + 1) * ix.entry_size + 18);
    s.max_key_length = std::max(s.max_key_length, ix.key_length);
  }
  if (any_duplicates) {
    FieldDesc& hidden = s.fields[nf];
    hidden.type = kFieldAddress;
    hidden.width = 4;
    // The hidden field shares the real address field's offset, so the record supplies the address
    // at the end of the key without any extra storage.
    hidden.offset = s.fields[s.address_field].offset;
  }
  return true;
}

void BuildKeyOf(const DbState& s, int index, uint8_t* record, uint8_t* key,
                KeyDirection direction) {
  // Key fields lie back to back without padding, so the position advances by the width in both
  // directions. Copying to the record changes just the bytes of the key fields.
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
    // A shared zero byte ends both texts as equal. If only one text ends here, the bytes differ
    // and the shorter one sorts first. For "ab" against "AC" the loop stops at B and C, giving -1.
    if (x != y || x == 0) break;
  }
  return x == y ? 0 : (x > y ? 1 : -1);
}

int CompareKeys(DbState& s, int index, const uint8_t* a, const uint8_t* b, int first, int last) {
  const IndexInfo& ix = s.indexes[index];
  if (first == last) {
    first = 0;
    last = ix.key_field_count;
  }
  first = std::max(first, 0);
  last = std::min(last, ix.key_field_count);
  size_t pos = 0;
  // Finds where the first compared field starts by adding the widths before it: with widths 4, 2
  // and 20, field 2 starts at byte 6.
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

PageSearch SearchPage(DbState& s, const IndexPage& page) {
  const int n = page.size();
  // In locals: the comparisons are calls, after which the view's fields
  // would be read again.
  const uint8_t* keys = page.key(0);
  const size_t e = static_cast<size_t>(page.entry_size());
  int lo = 0;
  int hi = n - 1;
  // Kept when the page is empty, so the key counts as lying before position 0.
  int c = -1;
  int mid = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    c = CompareKey(s, keys + static_cast<size_t>(mid) * e, 0, 0);
    // On a match both bounds move past each other and the loop ends with mid on the equal entry
    // and c at 0.
    if (c <= 0) hi = mid - 1;
    if (c >= 0) lo = mid + 1;
  }
  PageSearch found;
  found.probe = mid;
  found.compare = c;
  if (page.leaf()) {
    // With leaf keys 10, 20, 30, searching 25 ends at probe 2 with -1, giving index 2; searching
    // 35 ends there with 1, giving 3. The index is thus also the place for an insertion.
    found.index = c == 1 ? mid + 1 : mid;
  } else {
    // An equal key goes to the right-hand child, because a separator is the lower bound of the
    // keys behind it: 20 among 10, 20, 30 leads to child 2.
    found.index = c == -1 ? mid : mid + 1;
  }
  return found;
}

bool ReadPage(DbState& s, const IndexInfo& ix, int32_t slot, PagePlace* at) {
  // The lock comes before the read and stays with the caller on success, so a page that is changed
  // and written back is held the whole time.
  if (!SlotLock::Take(s, kIndexTable, slot, &at->lock)) return false;
  NoteRead(s, at->page.bytes());
  if (!ReadBlock(s, kIndexTable, slot, at->page.bytes(), false, &at->block)) {
    at->lock.Release();
    return false;
  }
  at->page.Parse();
  const IndexPage& page = at->page;
  const bool shape_ok =
      page.leaf() ? page.size() <= ix.leaf_capacity : page.size() <= ix.internal_capacity;
  // A page that names another slot was reached through a wrong link or block. The count is checked
  // too, since later searches and moves use it to address bytes in the buffer.
  if (page.head.own_slot != slot || !shape_ok) {
    at->lock.Release();
    return Fail(s, kDbDamaged);
  }
  return true;
}

bool WritePage(DbState& s, PagePlace& at) {
  // Splits and merges hand slots from one page to another by moving locks, so the slot is taken
  // from the lock at the time of writing.
  at.page.head.own_slot = at.lock.slot();
  at.page.Seal();
  return WriteBlock(s, kIndexTable, at.lock.slot(), at.page.bytes(), at.block);
}

bool ChildSlotOk(int32_t slot) { return slot >= kFirstSlot && slot % 4 == 0; }

int32_t RootSlot(int index) { return kRootSlots + 4 * index; }

bool DescendToLeaf(DbState& s, LeafCursor* at) {
  const IndexInfo& ix = s.indexes[s.current_index];
  at->parent = PagePlace(s.parent_page.data(), ix.entry_size);
  at->leaf = PagePlace(s.page.data(), ix.entry_size);
  int32_t slot = RootSlot(s.current_index);
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (!ReadPage(s, ix, slot, &at->leaf)) return false;
    at->found = SearchPage(s, at->leaf.page);
    if (at->leaf.page.leaf()) return true;
    const int32_t child = at->leaf.page.child(at->found.index);
    // The page just searched stays locked as the parent while the next round locks and reads its
    // child.
    at->parent.lock = std::move(at->leaf.lock);
    std::swap(at->parent.block, at->leaf.block);
    at->parent.page.SwapWith(at->leaf.page);
    // The state's buffers trade places along with the views, so at->leaf.page keeps pointing into
    // s.page, where the next page is read.
    std::swap(s.page, s.parent_page);
    if (!ChildSlotOk(child)) return Fail(s, kDbDamaged);
    slot = child;
  }
  return Fail(s, kDbDamaged);
}

bool ReachLeaf(DbState& s) {
  LeafCursor at;
  return DescendToLeaf(s, &at);
}

bool FindEntry(DbState& s, int mode, LeafCursor* at, int32_t* address) {
  if (!DescendToLeaf(s, at)) return false;
  const IndexInfo& ix = s.indexes[s.current_index];
  const IndexPage* leaf = &at->leaf.page;
  // The compare value is the key's sign against the entry at the probe, so one step at most
  // reaches the wanted entry. With keys 10, 20, 30 and key 25, the probe is 2 and the sign -1:
  // kReadPrevious steps back to 20, kReadNext stays on 30.
  int p = at->found.probe;
  const int c = at->found.compare;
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
  if (p < 0 || p >= leaf->size()) {
    // The entry lies in the neighbour leaf, at its end or its start.
    const int32_t next = p < 0 ? leaf->head.prev : leaf->head.next;
    // The end of the leaf chain: no entry exists in that direction.
    if (next == -1) return Fail(s, kDbNotFound);
    if (!ChildSlotOk(next)) return Fail(s, kDbDamaged);
    // The neighbour goes into the third buffer, because the leaf and its parent stay held in the
    // other two.
    at->neighbour = PagePlace(s.partner.data(), ix.entry_size);
    if (!ReadPage(s, ix, next, &at->neighbour)) return false;
    leaf = &at->neighbour.page;
    // Just one step along the chain is taken, so the neighbour must be a leaf with an entry to
    // land on.
    if (!leaf->leaf() || leaf->size() == 0) return Fail(s, kDbDamaged);
    // Stepping left lands on the neighbour's last entry, stepping right on its first.
    p = p < 0 ? leaf->size() - 1 : 0;
  }
  *address = leaf->child(p);
  return true;
}

}  // namespace volken
