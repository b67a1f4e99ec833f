// The order of the area rankings: the quicksort's equal-key orders of the
// worked examples, and a sorted permutation for any keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "reports/area_reports.h"

namespace volken {
namespace {

// Areas 1, 2, ... with the given sizes (and downloads), in AREATMP.STC
// order; the result as the area numbers in sorted order.
std::vector<int> Sorted(const std::vector<int32_t>& keys, RankKey key) {
  std::vector<AreaEntry> e;
  for (size_t i = 0; i < keys.size(); ++i) {
    AreaEntry a;
    a.area = static_cast<int16_t>(i + 1);
    (key == RankKey::kTotalSize ? a.total_kb : a.downloads) = keys[i];
    e.push_back(a);
  }
  SortAreaEntries(e, 0, static_cast<int>(e.size()) - 1, key);
  std::vector<int> out;
  for (const AreaEntry& a : e) out.push_back(a.area);
  return out;
}

TEST(SortAreaEntries, EqualKeysFollowTheQuicksort) {
  struct Case {
    std::vector<int32_t> keys;
    std::vector<int> order;
  };
  const Case cases[] = {
      {{7, 7, 7}, {3, 2, 1}},              // A, B, C of one size: C, B, A
      {{1, 9, 5, 9}, {4, 2, 3, 1}},        // D, B, C, A
      {{2, 2, 2, 2}, {3, 4, 1, 2}},        // four equal keys
      {{5}, {1}},                          // one area
      {{-3, 0, 4}, {3, 2, 1}},             // signed keys
      {{3, 3, 1, 3, 3}, {5, 4, 1, 2, 3}},  // ties around a smaller key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sorted(c.keys, RankKey::kTotalSize), c.order) << ::testing::PrintToString(c.keys);
    EXPECT_EQ(Sorted(c.keys, RankKey::kDownloads), c.order) << ::testing::PrintToString(c.keys);
  }
}

// The key chosen is the only one looked at.
TEST(SortAreaEntries, SortsByTheChosenKey) {
  std::vector<AreaEntry> e(3);
  for (int i = 0; i < 3; ++i) {
    e[i].area = static_cast<int16_t>(i + 1);
    e[i].total_kb = 10 * (i + 1);
    e[i].downloads = 10 * (3 - i);
  }
  SortAreaEntries(e, 0, 2, RankKey::kTotalSize);
  EXPECT_EQ(e[0].area, 3);
  SortAreaEntries(e, 0, 2, RankKey::kDownloads);
  EXPECT_EQ(e[0].area, 1);
}

// Whatever the keys: a permutation in descending order, also for many
// areas with few distinct keys (the stack stays shallow).
TEST(SortAreaEntries, AnyKeysComeOutDescending) {
  std::mt19937 rng(7);
  for (int distinct : {1, 3, 1000000}) {
    std::vector<AreaEntry> e(32000);
    for (size_t i = 0; i < e.size(); ++i) {
      e[i].area = static_cast<int16_t>(i + 1);
      e[i].total_kb = static_cast<int32_t>(rng() % static_cast<uint32_t>(distinct)) - distinct / 2;
    }
    std::vector<AreaEntry> before = e;
    SortAreaEntries(e, 0, static_cast<int>(e.size()) - 1, RankKey::kTotalSize);
    EXPECT_TRUE(std::is_sorted(e.begin(), e.end(), [](const AreaEntry& a, const AreaEntry& b) {
      return a.total_kb > b.total_kb;
    })) << distinct;
    auto by_area = [](const AreaEntry& a, const AreaEntry& b) { return a.area < b.area; };
    std::sort(e.begin(), e.end(), by_area);
    for (size_t i = 0; i < e.size(); ++i) ASSERT_EQ(e[i].total_kb, before[i].total_kb);
  }
  // Already in order, and in reverse order.
  std::vector<int32_t> up, down;
  for (int i = 0; i < 2000; ++i) {
    up.push_back(i);
    down.push_back(2000 - i);
  }
  std::vector<int> expect_down(2000);
  for (int i = 0; i < 2000; ++i) expect_down[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(Sorted(down, RankKey::kDownloads), expect_down);
  std::vector<int> expect_up(expect_down.rbegin(), expect_down.rend());
  EXPECT_EQ(Sorted(up, RankKey::kDownloads), expect_up);
}

}  // namespace
}  // namespace volken
