/*
 * Ranks files in a fixed array by relinking indices, so entries never move once filled. Enter
 * chooses a slot, either the next unused one or the last entry's after unlinking it, fills it and
 * hands it to Insert, which walks down from the top to find its rank. Slots fill in index order
 * and are given up only for immediate reuse, so count_ is also the next unused index.
 */
#include "lists/top_ten.h"

#include <algorithm>

namespace volken {

std::string_view TopTenEntry::file_name() const {
  const auto end = std::find(name.begin(), name.end(), '\0');
  return std::string_view(name.data(), static_cast<size_t>(end - name.begin()));
}

TopTenTable::TopTenTable(int size) : entries_(static_cast<size_t>(std::max(size, 0))) {}

std::vector<int> TopTenTable::Chain() const {
  std::vector<int> chain;
  // The size limit ends the walk even if the links formed a loop.
  for (int i = first_; i >= 0 && chain.size() < entries_.size(); i = entries_[i].down)
    chain.push_back(i);
  return chain;
}

void TopTenTable::Enter(uint16_t area, int32_t downloads, int32_t position, std::string_view name) {
  const int n = size();
  int s = 0;
  if (count_ < n) {
    if (downloads == 0) return;
    s = count_;
  } else {
    // The test for n == 0 must come first, since last_ is then -1 and no valid index.
    if (n == 0 || downloads <= entries_[last_].downloads) return;
    // The last entry makes room: its upper neighbour becomes the last.
    s = last_;
    last_ = entries_[s].up;
    if (last_ >= 0) {
      entries_[last_].down = -1;
    } else {
      // This happens in a table of one entry; Insert then starts a new chain.
      first_ = -1;
    }
    --count_;
  }
  TopTenEntry& e = entries_[s];
  e.area = area;
  e.downloads = downloads;
  e.position = position;
  e.name.fill('\0');
  // At most 12 characters are copied over the zero fill, so the terminator file_name looks for is
  // present.
  std::copy_n(name.data(), std::min(name.size(), TopTenEntry::kNameSize - 1), e.name.begin());
  Insert(s);
  ++count_;
}

// Puts entry s above the first entry whose count is lower than its own, or
// below the last one when there is none.
void TopTenTable::Insert(int s) {
  TopTenEntry& e = entries_[s];
  if (first_ < 0) {
    e.up = e.down = -1;
    first_ = last_ = s;
    return;
  }
  // With the chain 9, 7, 5, a new 7 passes 9 and the old 7, stops at 5 and is linked between them.
  int at = first_;
  while (at >= 0 && entries_[at].downloads >= e.downloads) at = entries_[at].down;
  if (at < 0) {
    e.up = static_cast<int16_t>(last_);
    e.down = -1;
    entries_[last_].down = static_cast<int16_t>(s);
    last_ = s;
    return;
  }
  const int above = entries_[at].up;
  e.up = static_cast<int16_t>(above);
  e.down = static_cast<int16_t>(at);
  entries_[at].up = static_cast<int16_t>(s);
  if (above >= 0) {
    entries_[above].down = static_cast<int16_t>(s);
  } else {
    first_ = s;
  }
}

}  // namespace volken
