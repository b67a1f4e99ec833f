/*
 * Checks the statistics block that builds up as files are added one at a time: how sums are
 * rounded and limited, which file wins a tie, and where each value lies in the bytes. Count feeds
 * a list of files in order into a fresh block, so the results depend on that order wherever files
 * are equal or fractions are cut. The last test also puts the block into an AreaStatRecord and
 * reads it back.
 */
#include "stats/area_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace volken {
namespace {

struct File {
  std::string name;
  int32_t size;
  int16_t downloads;
};

AreaStats Count(const std::vector<File>& files) {
  AreaStats s;
  for (const File& f : files) AddFileToStats(s, f.name, f.size, f.downloads);
  return s;
}

// Cutting happens per file, so small files can vanish: three of 1023 bytes add 0 KB each time and
// the total stays 0, though together they hold nearly 3 KB.
TEST(AreaStatsTest, KilobyteSumsAreCutAfterEachAddition) {
  struct Case {
    std::vector<File> files;
    int32_t total_kb, download_kb, files_counted, downloads;
  } cases[] = {
      {{{"A", 1023, 0}}, 0, 0, 1, 0},
      {{{"A", 1536, 0}}, 1, 0, 1, 0},
      {{{"A", 1536, 3}}, 1, 4, 1, 3},                  // 4.5 KB downloaded
      {{{"A", 1536, 1}, {"B", 1536, 1}}, 2, 2, 2, 2},  // not 3: each 1.5 is cut
      {{{"A", 1023, 0}, {"B", 1023, 0}, {"C", 1023, 0}}, 0, 0, 3, 0},
      {{{"A", -1536, 2}}, -1, -3, 1, 2},  // signed, cut toward zero
      {{{"A", 2048, -1}}, 2, -2, 1, -1},
  };
  for (const Case& c : cases) {
    AreaStats s = Count(c.files);
    SCOPED_TRACE(c.files.size());
    EXPECT_EQ(s.total_kb(), c.total_kb);
    EXPECT_EQ(s.download_kb(), c.download_kb);
    EXPECT_EQ(s.files(), c.files_counted);
    EXPECT_EQ(s.downloads(), c.downloads);
  }
}

TEST(AreaStatsTest, LargestAndMostDownloadedKeepTheFirstOfEquals) {
  AreaStats s = Count(
      {{"SMALL.ZIP", 10, 4}, {"BIG1.ZIP", 500, 9}, {"BIG2.ZIP", 500, 9}, {"MID.ZIP", 200, 2}});
  EXPECT_EQ(s.largest_size(), 500);
  EXPECT_EQ(s.largest_name(), "BIG1.ZIP");
  EXPECT_EQ(s.most_downloads(), 9);
  EXPECT_EQ(s.most_downloaded_name(), "BIG1.ZIP");
}

TEST(AreaStatsTest, NothingDownloadedNeverBecomesMostDownloaded) {
  AreaStats s = Count({{"NEVER.ZIP", 5000, 0}, {"EMPTY.ZIP", 0, 0}});
  EXPECT_EQ(s.most_downloads(), 0);
  EXPECT_EQ(s.most_downloaded_name(), "");
  EXPECT_EQ(s.downloads(), 0);
  EXPECT_EQ(s.download_kb(), 0);
  EXPECT_EQ(s.largest_name(), "NEVER.ZIP");
  // A file of 0 bytes never replaces the empty block's largest size either.
  EXPECT_EQ(Count({{"EMPTY.ZIP", 0, 1}}).largest_name(), "");
}

TEST(AreaStatsTest, SumsBeyondThirtyTwoBitsStayAtTheLimit) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // The product divided by 1024 is about 68.7 billion, far beyond the 32-bit range, so the sum
  // must stop at the limit instead of wrapping.
  AreaStats s = Count({{"HUGE.ZIP", kMax, 32767}});
  EXPECT_EQ(s.download_kb(), kMax);
  s = Count({{"NEG.ZIP", -kMax, 32767}});
  EXPECT_EQ(s.download_kb(), std::numeric_limits<int32_t>::min());
}

TEST(AreaStatsTest, BlockLayout) {
  AreaStats s = Count({{"LONGNAME.ZIP", 70000, 3}});
  // The field has 13 bytes, so 12 characters and the zero fit.
  s.set_most_downloaded_name("THIRTEENCHARS");  // cut so a zero stays
  EXPECT_EQ(GetI32(&s.b[0]), 68);               // total KB
  EXPECT_EQ(GetI32(&s.b[4]), 1);                // files
  EXPECT_EQ(GetI32(&s.b[8]), 70000);            // largest size
  EXPECT_EQ(GetI32(&s.b[12]), 205);             // 70000 * 3 / 1024 = 205.07
  EXPECT_EQ(GetI32(&s.b[16]), 3);               // downloads
  EXPECT_EQ(GetI32(&s.b[20]), 3);               // highest count
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s.b[24]), 13),
            std::string("LONGNAME.ZIP\0", 13));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s.b[37]), 13),
            std::string("THIRTEENCHAR\0", 13));

  AreaStatRecord r;
  // Stored as the bytes fe ff, which area() reads back unsigned as 65534.
  r.set_area(-2);
  r.set_list(3);
  r.set_stats(s);
  EXPECT_EQ(r.b[0], 0xfe);
  EXPECT_EQ(r.b[1], 0xff);
  EXPECT_EQ(GetI16(&r.b[2]), 3);
  // The block starts at byte 4, after two 16-bit numbers, and the largest size is at 8 within it.
  EXPECT_EQ(GetI32(&r.b[4 + 8]), 70000);
  EXPECT_EQ(r.area(), 65534);  // area numbers run to 65535
  EXPECT_EQ(r.stats().b, s.b);
}

}  // namespace
}  // namespace volken
