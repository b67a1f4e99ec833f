/*
 * Turns a strip table into a byte-indexed set and tests texts against it. The flag recorded while
 * building decides whether the search may skip bytes below 128.
 */
#include "text/desc_settings.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace volken {

StripSet MakeStripSet(std::string_view table) {
  StripSet set;
  for (char c : table) {
    if (c == '\0') break;
    set.in[static_cast<unsigned char>(c)] = true;
    if (static_cast<unsigned char>(c) < 0x80) set.low_members = true;
  }
  return set;
}

bool StripSet::HoldsAny(std::string_view text) const {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  if (!low_members) {
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
      while (high != 0) {
        if (Has(p[i + static_cast<size_t>(__builtin_ctz(high))])) return true;
        // Clears the lowest set bit, so each high byte is looked up once.
        high &= high - 1;
      }
    }
#endif
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      // No byte of this word has its top bit set, so none can be a member.
      if ((word & 0x8080808080808080ull) == 0) continue;
      for (size_t k = 0; k < 8; ++k)
        if (Has(p[i + k])) return true;
    }
  }
  // Checks the last few bytes, or the whole text when the set has low members.
  for (; i < n; ++i)
    if (Has(p[i])) return true;
  return false;
}

}  // namespace volken
