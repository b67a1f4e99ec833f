#include "stats/area_stats.h"

#include <limits>

namespace volken {
namespace {

// trunc(sum + add) as a 32-bit count. A corrupt size with a high download
// count can leave the 32-bit range; the sum then stays at its limit instead of
// wrapping into nonsense.
// Inside the range the conversion truncates toward zero as trunc does; the
// limits compare alike before and after truncating, as they are integers.
int32_t AddKb(int32_t sum, double add) {
  const double v = static_cast<double>(sum) + add;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Plain counters wrap like the 32-bit fields they are, without overflow.
int32_t Wrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void AddFileToStats(AreaStats& stats, std::string_view name, int32_t size, int16_t downloads) {
  stats.set_total_kb(AddKb(stats.total_kb(), size / 1024.0));
  stats.set_files(Wrap(stats.files(), 1));
  if (size > stats.largest_size()) {
    stats.set_largest_size(size);
    stats.set_largest_name(name);
  }
  stats.set_download_kb(AddKb(stats.download_kb(),
                              static_cast<double>(size) * static_cast<double>(downloads) / 1024.0));
  stats.set_downloads(Wrap(stats.downloads(), downloads));
  if (downloads > stats.most_downloads()) {
    stats.set_most_downloads(downloads);
    stats.set_most_downloaded_name(name);
  }
}

}  // namespace volken
