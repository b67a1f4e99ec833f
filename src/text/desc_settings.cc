#include "text/desc_settings.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace volken {

StripSet MakeStripSet(std::string_view table) {
  StripSet set;
  for (char c : table) {
    if (c == '\0') break;
    const auto b = static_cast<unsigned char>(c);
    set.in[b] = true;
    if (b < 0x80) {
      set.low_members = true;
    } else {
      set.high_rows[b & 0x0F] =
          static_cast<uint8_t>(set.high_rows[b & 0x0F] | (1u << ((b >> 4) - 8)));
    }
  }
  return set;
}

namespace {

#if defined(__x86_64__)
// Sixteen bytes at a time (the last ones from a zero-padded copy: byte 0 is
// never a member): each byte's row (its low four bits) looked up in the
// table of high members, tested for the bit of its top four bits (none for
// a byte below 128).
__attribute__((target("ssse3"))) inline bool HoldsHigh(__m128i x, __m128i rows) {
  const __m128i bits =
      _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, static_cast<char>(128));
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i row = _mm_shuffle_epi8(rows, _mm_and_si128(x, low4));
  const __m128i bit = _mm_shuffle_epi8(bits, _mm_and_si128(_mm_srli_epi16(x, 4), low4));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(row, bit), _mm_setzero_si128())) != 0xFFFF;
}

__attribute__((target("ssse3"))) bool HighMembers(const StripSet& set, const char* p, size_t n) {
  const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.high_rows.data()));
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    if (HoldsHigh(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), rows)) return true;
  if (i == n) return false;
  alignas(16) char rest[16] = {};
  std::memcpy(rest, p + i, n - i);
  return HoldsHigh(_mm_load_si128(reinterpret_cast<const __m128i*>(rest)), rows);
}

#endif

}  // namespace

bool HasByteShuffle() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

bool StripSet::HoldsAny(std::string_view text) const {
  const char* p = text.data();
  const size_t n = text.size();
#if defined(__x86_64__)
  if (!low_members && HasByteShuffle()) return HighMembers(*this, p, n);
#endif
  size_t i = 0;
  if (!low_members) {
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) continue;
      for (size_t k = 0; k < 8; ++k)
        if (Has(p[i + k])) return true;
    }
  }
  for (; i < n; ++i)
    if (Has(p[i])) return true;
  return false;
}

}  // namespace volken
