// The two top-down passes that change an index (index_store.h): insertion,
// which splits every full page on its way, and deletion, which refills every
// page at its minimum on its way. Each balancing case is a step of its own
// on the walk's pages; the page primitives under them are index_page.h's.
#include <cstring>
#include <utility>

#include "db/lib/index_store.h"
#include "db/lib/record_store.h"

namespace volken {

namespace {

bool Fail(DbState& s, int code) {
  s.error = static_cast<uint16_t>(code);
  return false;
}

// The walk of one insert or delete down the current index: the current page,
// its parent and a partner (the new page of a split, the neighbour of a
// refill), each in one of the state's three page buffers. A page's buffer
// and its slot move together when the walk goes down or swaps halves; a
// slot alone moves when a page takes another's place (a new root, a leaf
// split at the parent's end, a merge into the right-hand slot). Everything
// held is let go when the walk ends.
struct TreePath {
  explicit TreePath(DbState& state)
      : s(state),
        ix(state.indexes[state.current_index]),
        cur(state.page.data(), ix.entry_size),
        partner(state.partner.data(), ix.entry_size),
        parent(state.parent_page.data(), ix.entry_size) {}

  // Current page and partner trade places, buffers and all.
  void SwapWithPartner() {
    SwapSlotsWithPartner();
    cur.page.SwapWith(partner.page);
    std::swap(s.page, s.partner);
  }
  // The current page and partner trade slots; their bytes stay.
  void SwapSlotsWithPartner() {
    std::swap(cur.lock, partner.lock);
    std::swap(cur.block, partner.block);
  }
  // The current page becomes the parent of the next one down, which is read
  // into the parent's old buffer. The parent is let go before.
  void GoDown(int position) {
    parent.lock = std::move(cur.lock);
    std::swap(cur.block, parent.block);
    cur.page.SwapWith(parent.page);
    std::swap(s.page, s.parent_page);
    d = position;
  }
  bool Full() const {
    return cur.page.size() >= (cur.page.leaf() ? ix.leaf_capacity : ix.internal_capacity);
  }
  // A page at its minimum: lh entries of a leaf, ih + ir - 1 keys.
  bool AtMinimum() const {
    const int ih = ix.internal_capacity / 2;
    const int ir = ix.internal_capacity % 2;
    return cur.page.size() == (cur.page.leaf() ? ix.leaf_capacity / 2 : ih + ir - 1);
  }
  int KeyLength() const { return ix.key_length; }

  DbState& s;
  const IndexInfo& ix;
  PagePlace cur, partner, parent;
  int d = 0;  // the current page's place among its parent's children
  // Slots a split allocated that no written page names yet; a failure gives
  // them back.
  int32_t fresh[2] = {-1, -1};
  bool touched = false;  // a page or link this walk named may have changed
};

void Touch(TreePath& path) {
  path.touched = true;
  path.s.modified = true;
}

// Ends a failed insert: a split's slots that no page names yet go back to
// the free list (the error of the failure stands).
bool FailInsert(TreePath& path) {
  DbState& s = path.s;
  const uint16_t code = s.error;
  if (!path.touched) {
    for (int32_t slot : path.fresh) {
      if (slot == -1) continue;
      for (PagePlace* place : {&path.cur, &path.partner}) {
        if (place->slot() == slot) place->lock.Dismiss();
      }
      FreeChain(s, kIndexTable, slot);
    }
  }
  s.error = code;
  return false;
}

// --- insertion ---

// A full leaf's upper entries (from lh + lr on) move to the new page; the
// separator is the first key moved.
void SplitLeaf(TreePath& path, uint8_t* separator) {
  IndexPage& page = path.cur.page;
  IndexPage& split = path.partner.page;
  const int n = page.size();
  const int keep = path.ix.leaf_capacity / 2 + path.ix.leaf_capacity % 2;
  split.CopyEntries(0, page, keep, n - keep);
  split.SetLeafSize(n - keep);
  page.SetLeafSize(keep);
  std::memcpy(separator, split.key(0), static_cast<size_t>(path.KeyLength()));
}

// A full internal page's entries from m = ih + ir on move to the new page;
// key m - 1, the separator, leaves both.
void SplitInternal(TreePath& path, uint8_t* separator) {
  IndexPage& page = path.cur.page;
  IndexPage& split = path.partner.page;
  const int n = page.size();
  const int m = path.ix.internal_capacity / 2 + path.ix.internal_capacity % 2;
  split.CopyEntries(0, page, m, n - m, true);
  split.SetKeyCount(n - m);
  page.SetKeyCount(m - 1);
  std::memcpy(separator, page.key(m - 1), static_cast<size_t>(path.KeyLength()));
  split.head.next = -1;
  split.head.prev = -1;
}

// The root keeps its slot: its old content moves to a new page, and the
// parent buffer, still empty, becomes the new root above both halves.
bool GrowRoot(TreePath& path) {
  int32_t moved = -1;
  int32_t moved_block = -1;
  if (!AllocBlock(path.s, kIndexTable, &moved, true, &moved_block)) return false;
  path.fresh[1] = moved;
  path.parent.lock = std::move(path.cur.lock);
  path.parent.block = path.cur.block;
  path.cur.lock = SlotLock::Adopt(path.s, kIndexTable, moved);
  path.cur.block = moved_block;
  path.parent.page.head.next = -1;
  path.parent.page.head.prev = -1;
  return true;
}

// The leaf chain takes in the new half. At the parent's last child
// (`parent_keys` keys before the separator) the upper half keeps the old
// slot, so only the previous leaf's link changes, and it hangs under the
// same parent; elsewhere the next leaf's link names the new slot.
bool LinkSplitLeaves(TreePath& path, int parent_keys) {
  DbState& s = path.s;
  IndexPage& page = path.cur.page;
  IndexPage& split = path.partner.page;
  if (path.d == parent_keys) {
    path.SwapSlotsWithPartner();
    if (page.head.prev != -1) {
      Touch(path);
      if (!WriteNextLink(s, kIndexTable, page.head.prev, path.cur.slot())) return false;
    }
  } else if (page.head.next != -1) {
    Touch(path);
    if (!WritePrevLink(s, kIndexTable, page.head.next, path.partner.slot())) return false;
  }
  split.head.next = page.head.next;
  page.head.next = path.partner.slot();
  split.head.prev = path.cur.slot();
  return true;
}

// A full page met on the way down is split before the walk goes on, so that
// its parent always has room for the separator. The walk goes on in the half
// the key belongs to.
bool SplitFullPage(TreePath& path) {
  DbState& s = path.s;
  IndexPage& up = path.parent.page;
  const bool leaf = path.cur.page.leaf();
  uint8_t* separator = s.separator.data();
  // The new page, and at the root the new root, are built in buffers that
  // held no page read by this walk: they start as fresh buffers do.
  ClearIfPending(s, path.partner.page.bytes());
  if (!path.parent.lock.held()) ClearIfPending(s, up.bytes());
  if (leaf) {
    SplitLeaf(path, separator);
  } else {
    SplitInternal(path, separator);
  }
  const int parent_keys = up.size();
  up.OpenSeparator(path.d, separator);

  int32_t slot = -1;
  int32_t block = -1;
  if (!AllocBlock(s, kIndexTable, &slot, true, &block)) return false;
  path.partner.lock = SlotLock::Adopt(s, kIndexTable, slot);
  path.partner.block = block;
  path.fresh[0] = slot;
  if (!path.parent.lock.held() && !GrowRoot(path)) return false;
  if (leaf && !LinkSplitLeaves(path, parent_keys)) return false;
  up.SetKeyCount(parent_keys + 1);
  up.SetChild(path.d, path.cur.slot());
  up.SetChild(path.d + 1, path.partner.slot());
  if (CompareKey(s, separator, 0, 0) >= 0) path.SwapWithPartner();

  if (!WritePage(s, path.partner)) return false;
  Touch(path);
  if (!WritePage(s, path.parent)) return false;
  path.fresh[0] = path.fresh[1] = -1;
  path.partner.lock.Release();
  return true;
}

// --- deletion ---

// The pages of a refill: the current page (n entries or keys), its partner
// (pn) and their parent.
struct Refill {
  explicit Refill(TreePath& path)
      : page(path.cur.page),
        other(path.partner.page),
        up(path.parent.page),
        k(static_cast<size_t>(path.KeyLength())),
        n(page.size()),
        pn(other.size()) {}
  IndexPage& page;
  IndexPage& other;
  IndexPage& up;
  const size_t k;
  const int n, pn;
};

// A leaf at its minimum takes one entry from a partner that can spare it;
// the parent's separator follows.
void BorrowLeafEntry(TreePath& path, bool from_right) {
  Refill r(path);
  if (from_right) {
    r.page.CopyEntries(r.n, r.other, 0, 1);
    r.other.ShiftEntries(1, r.pn - 1, -1);
    std::memcpy(r.up.key(path.d), r.other.key(0), r.k);
  } else {
    r.page.ShiftEntries(0, r.n, 1);
    r.page.CopyEntries(0, r.other, r.pn - 1, 1);
    --path.d;
    std::memcpy(r.up.key(path.d), r.page.key(0), r.k);
  }
  r.page.SetLeafSize(r.n + 1);
  r.other.SetLeafSize(r.pn - 1);
}

// An internal page at its minimum takes one key through the parent from a
// partner that can spare it, with the child beside it.
void RotateThroughParent(TreePath& path, bool from_right) {
  Refill r(path);
  if (from_right) {
    std::memcpy(r.page.key(r.n), r.up.key(path.d), r.k);
    r.page.SetChild(r.n + 1, r.other.child(0));
    std::memcpy(r.up.key(path.d), r.other.key(0), r.k);
    r.other.ShiftEntries(1, r.pn - 1, -1, true);
  } else {
    r.page.ShiftEntries(0, r.n, 1, true);
    r.page.SetChild(0, r.other.child(r.pn));
    --path.d;
    std::memcpy(r.page.key(0), r.up.key(path.d), r.k);
    std::memcpy(r.up.key(path.d), r.other.key(r.pn - 1), r.k);
  }
  r.page.SetKeyCount(r.n + 1);
  r.other.SetKeyCount(r.pn - 1);
}

// Two leaves become one; the merged page's slot and links. The parent's
// last two children merge into the right-hand slot, so only the previous
// leaf's link changes; elsewhere the left-hand slot stays and the following
// leaf's link names it.
bool MergeLeaves(TreePath& path, int ln, int rn) {
  DbState& s = path.s;
  IndexPage& page = path.cur.page;
  IndexPage& up = path.parent.page;
  page.CopyEntries(ln, path.partner.page, 0, rn);
  page.SetLeafSize(ln + rn);
  up.DropSeparator(path.d);
  const int32_t right_next = path.partner.page.head.next;
  if (up.size() <= path.d) {
    path.SwapSlotsWithPartner();
    if (!WriteNextLink(s, kIndexTable, page.head.prev, path.cur.slot())) return false;
  } else if (!WritePrevLink(s, kIndexTable, right_next, path.cur.slot())) {
    return false;
  }
  page.head.next = right_next;
  up.SetChild(path.d, path.cur.slot());
  return true;
}

// Two internal pages become one around the parent's separator between them.
void MergeInternal(TreePath& path, int ln, int rn) {
  IndexPage& page = path.cur.page;
  IndexPage& up = path.parent.page;
  std::memcpy(page.key(ln), up.key(path.d), static_cast<size_t>(path.KeyLength()));
  page.CopyEntries(ln + 1, path.partner.page, 0, rn, true);
  page.SetKeyCount(ln + rn + 1);
  up.DropSeparator(path.d);
}

// A page at its minimum merges with a partner that cannot spare an entry.
// Seen from the left-hand page (child d) with the right-hand one behind it:
// with a left partner the two trade places first. The page merged away goes
// to the free list.
bool MergeWithPartner(TreePath& path, bool from_right) {
  int ln = path.cur.page.size();
  int rn = path.partner.page.size();
  if (!from_right) {
    path.SwapWithPartner();
    std::swap(ln, rn);
    --path.d;
  }
  path.s.modified = true;
  if (path.cur.page.leaf()) {
    if (!MergeLeaves(path, ln, rn)) return false;
  } else {
    MergeInternal(path, ln, rn);
  }
  return FreeChain(path.s, kIndexTable, path.partner.lock.Dismiss());
}

// The root's last two children merged: the merged page becomes the root, in
// the root's slot, and the tree loses a level.
bool ShrinkRoot(TreePath& path) {
  const int32_t gone = path.cur.lock.Dismiss();
  path.cur.lock = std::move(path.parent.lock);
  path.cur.block = path.parent.block;
  return FreeChain(path.s, kIndexTable, gone);
}

// A page at its minimum is refilled before the walk goes into it, so that
// the deletion below never leaves a page short: from its right neighbour
// when it has one, else from its left one.
bool RefillPage(TreePath& path, int32_t left, int32_t right) {
  DbState& s = path.s;
  const bool leaf = path.cur.page.leaf();
  const bool from_right = right != -1;
  const int32_t slot = from_right ? right : left;
  if (!ChildSlotOk(slot)) return Fail(s, kDbDamaged);
  if (!ReadPage(s, path.ix, slot, &path.partner)) return false;
  if (path.partner.page.leaf() != leaf) return Fail(s, kDbDamaged);
  const int pn = path.partner.page.size();
  const int ih = path.ix.internal_capacity / 2;
  const int lh = path.ix.leaf_capacity / 2;
  const int lr = path.ix.leaf_capacity % 2;
  if (leaf && pn > lh + lr) {
    BorrowLeafEntry(path, from_right);
  } else if (!leaf && pn > ih) {
    RotateThroughParent(path, from_right);
  } else if (!MergeWithPartner(path, from_right)) {
    return false;
  }
  s.modified = true;
  if (path.parent.page.size() == 0 && !ShrinkRoot(path)) return false;
  if (path.partner.lock.held() && !WritePage(s, path.partner)) return false;
  if (path.parent.lock.held() && !WritePage(s, path.parent)) return false;
  path.partner.lock.Release();
  return true;
}

}  // namespace

bool InsertKey(DbState& s) {
  TreePath path(s);
  path.parent.page.SetKeyCount(0);
  int32_t slot = RootSlot(s.current_index);
  for (int depth = 0;; ++depth) {
    if (depth == kMaxDepth) {
      Fail(s, kDbDamaged);
      return FailInsert(path);
    }
    if (!ReadPage(s, path.ix, slot, &path.cur)) return FailInsert(path);
    bool changed = false;
    if (path.Full()) {
      if (!SplitFullPage(path)) return FailInsert(path);
      changed = true;
    }
    path.parent.lock.Release();
    IndexPage& page = path.cur.page;
    const PageSearch found = SearchPage(s, page);
    if (page.leaf()) {
      const bool inserted = found.compare != 0;  // else an equal key is there
      if (inserted) page.InsertLeafEntry(found.index, s.record_address, s.key.data());
      if (inserted || changed) {
        Touch(path);
        if (!WritePage(s, path.cur)) return FailInsert(path);
      }
      return inserted;
    }
    if (changed) {
      Touch(path);
      if (!WritePage(s, path.cur)) return FailInsert(path);
    }
    slot = page.child(found.index);
    path.GoDown(found.index);
    if (!ChildSlotOk(slot)) {
      Fail(s, kDbDamaged);
      return FailInsert(path);
    }
  }
}

bool DeleteKey(DbState& s) {
  TreePath path(s);
  int32_t slot = RootSlot(s.current_index);
  int32_t left = -1;  // the current page's neighbours under its parent
  int32_t right = -1;
  for (int depth = 0;; ++depth) {
    if (depth == kMaxDepth) return Fail(s, kDbDamaged);
    if (!ReadPage(s, path.ix, slot, &path.cur)) return false;
    bool changed = false;
    if (path.parent.lock.held() && path.AtMinimum()) {
      if (!RefillPage(path, left, right)) return false;
      changed = true;
    }
    path.parent.lock.Release();
    IndexPage& page = path.cur.page;
    const PageSearch found = SearchPage(s, page);
    if (page.leaf()) {
      const bool removed = found.compare == 0 && page.child(found.probe) == s.record_address;
      if (removed) page.RemoveLeafEntry(found.probe);
      if (removed || changed) {
        s.modified = true;
        if (!WritePage(s, path.cur)) return false;
      }
      return removed;
    }
    if (changed) {
      s.modified = true;
      if (!WritePage(s, path.cur)) return false;
    }
    const int p = found.index;
    left = p > 0 ? page.child(p - 1) : -1;
    right = p < page.size() ? page.child(p + 1) : -1;
    slot = page.child(p);
    path.GoDown(p);
    if (!ChildSlotOk(slot)) return Fail(s, kDbDamaged);
  }
}

}  // namespace volken
