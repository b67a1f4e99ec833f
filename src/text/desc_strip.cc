#include "text/desc_strip.h"

#include <array>
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include <cstdint>
#include <cstring>

namespace volken {

namespace {

// Bytes that NormalizeDesc treats otherwise than copy or collapse.
constexpr std::array<bool, 256> MakeSlowBytes() {
  std::array<bool, 256> t{};
  t[';'] = t[','] = t['\r'] = true;
  return t;
}
constexpr std::array<bool, 256> kSlowByte = MakeSlowBytes();

// NormalizeDesc byte by byte: the byte at src[i] (with the LF after a CR).
// Only whether the previous output byte is a space matters to the rules.
template <bool kStrip>
inline void NormalizeStep(const unsigned char* __restrict src, size_t n, size_t& i,
                          unsigned char* __restrict out, size_t& w, bool& prev_space,
                          const bool* __restrict strip) {
  const unsigned char c = src[i];
  // Most bytes are copied, and a space after a space is dropped: without a
  // branch, as that is the common case of every description.
  if (!kSlowByte[c] && (!kStrip || !strip[c])) {
    const bool space = c == ' ';
    out[w] = c;
    w += !(space & prev_space);
    prev_space = space;
    ++i;
    return;
  }
  const bool has_next = i + 1 < n;
  if ((c == ';' || c == ',') && !(has_next && src[i + 1] == ' ')) {
    out[w++] = c;
    out[w++] = ' ';
    prev_space = true;
  } else if (c == ' ' && prev_space) {
    // collapse
  } else if (c == '\r') {
    if (!prev_space) out[w++] = ' ';
    if (has_next && src[i + 1] == '\n') ++i;
    prev_space = true;
  } else if (kStrip && strip[c] && c != ' ' && c != ';' && c != ',') {
    // stripped; the previous byte stays the previous one
  } else {
    out[w++] = c;
    prev_space = c == ' ';
  }
  ++i;
}

#if defined(__x86_64__)
// For each 8-bit mask of bytes to keep: the positions of its bits, in order
// (the byte shuffle that packs those bytes to the front), and their number.
struct PackTable {
  std::array<std::array<uint8_t, 8>, 256> order{};
  std::array<uint8_t, 256> count{};
};
constexpr PackTable MakePackTable() {
  PackTable t;
  for (unsigned m = 0; m < 256; ++m) {
    unsigned n = 0;
    for (unsigned b = 0; b < 8; ++b)
      if ((m >> b) & 1u) t.order[m][n++] = static_cast<uint8_t>(b);
    t.count[m] = static_cast<uint8_t>(n);
  }
  return t;
}
alignas(64) constexpr PackTable kPack = MakePackTable();

// Sixteen bytes at a time (fewer at the end of the text). Within a block a
// CR counts as a space and the LF behind it drops out (also one just behind
// the block, which is then consumed with it), a space after a space drops
// out, and the bytes kept are packed together with one byte shuffle per
// half block. A ';' or ',' that no space follows gets one: when a CR
// follows it, that CR is the space; at the block's end the space is added
// behind it. Any other such ';' or ',' and, with stripping, a strip-table
// byte leave the block to the byte-by-byte steps (0). `out` has 16 bytes to
// spare. `avail` is the number of bytes left; returns the number consumed.
template <bool kStrip>
__attribute__((target("ssse3"))) size_t NormalizeBlock(const unsigned char* src, size_t avail,
                                                       unsigned char* out, size_t& w,
                                                       bool& prev_space,
                                                       const bool* __restrict strip) {
  // Near the end the block is read from a zero-padded copy, so that no load
  // goes past the text.
  alignas(16) unsigned char padded[32];
  const unsigned char* from = src;
  unsigned length = 16;
  if (avail <= 16) {
    std::memset(padded, 0, sizeof padded);
    std::memcpy(padded, src, avail);
    from = padded;
    length = static_cast<unsigned>(avail);
  }
  const unsigned valid = length == 16 ? 0xFFFFu : (1u << length) - 1u;
  const unsigned last = length - 1;
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const auto mask = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
  if (kStrip) {
    for (unsigned high = mask(x) & valid; high != 0; high &= high - 1)
      if (strip[from[__builtin_ctz(high)]]) return 0;
  }
  const __m128i cr = _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'));
  const unsigned m_sp = mask(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
  const unsigned m_cr = mask(cr) & valid;
  const unsigned m_lf = mask(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
  const unsigned m_pc = mask(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(';')), _mm_cmpeq_epi8(x, _mm_set1_epi8(','))));
  // The byte behind the block, when there is one (a padded zero is none).
  const unsigned next_space = (m_sp >> 1) | (length == 16 && from[16] == ' ' ? 0x8000u : 0u);
  const unsigned added = m_pc & ~next_space & valid;
  const unsigned cr_is_space = added & (m_cr >> 1);
  const unsigned at_end = (added & ~cr_is_space) >> last;
  if (((added & ~cr_is_space) & ~(1u << last)) != 0) return 0;
  const unsigned lf_after_cr = m_lf & (m_cr << 1);
  const unsigned space_like = (m_sp | m_cr | lf_after_cr) & valid;
  const unsigned after_space = ((space_like | added) << 1) | (prev_space ? 1u : 0u);
  const unsigned drop = ((space_like & after_space) & ~(cr_is_space << 1)) | lf_after_cr;
  const unsigned keep = ~drop & valid;
  // The block with its CRs made spaces, its kept bytes packed half by half.
  const __m128i bytes =
      _mm_or_si128(_mm_andnot_si128(cr, x), _mm_and_si128(cr, _mm_set1_epi8(' ')));
  const unsigned lo = keep & 0xFFu, hi = keep >> 8;
  _mm_storel_epi64(
      reinterpret_cast<__m128i*>(out + w),
      _mm_shuffle_epi8(bytes,
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.order[lo].data()))));
  w += kPack.count[lo];
  _mm_storel_epi64(
      reinterpret_cast<__m128i*>(out + w),
      _mm_shuffle_epi8(_mm_srli_si128(bytes, 8),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.order[hi].data()))));
  w += kPack.count[hi];
  if (at_end != 0) out[w++] = ' ';
  prev_space = (((space_like | added) >> last) & 1u) != 0;
  if (length < 16) return length;
  // A CR at the block's end takes the LF behind it along.
  return (m_cr & 0x8000u) != 0 && avail > 16 && src[16] == '\n' ? 17 : 16;
}

#endif

// The loop of NormalizeDesc, made with and without stripping. Blocks are
// used where the processor has them and no strip-table member is below 128.
template <bool kStrip>
size_t NormalizeBytes(const unsigned char* __restrict src, size_t n, unsigned char* __restrict out,
                      const bool* __restrict strip, bool blocks) {
  size_t w = 0;
  bool prev_space = true;  // so that leading spaces vanish
  size_t i = 0;
#if defined(__x86_64__)
  while (blocks && i < n) {
    if (const size_t used = NormalizeBlock<kStrip>(src + i, n - i, out, w, prev_space, strip)) {
      i += used;
      continue;
    }
    const size_t end = n - i < 16 ? n : i + 16;
    while (i < end) NormalizeStep<kStrip>(src, n, i, out, w, prev_space, strip);
  }
#else
  (void)blocks;
#endif
  while (i < n) NormalizeStep<kStrip>(src, n, i, out, w, prev_space, strip);
  return w;
}

}  // namespace

void NormalizeDesc(std::string_view source, std::string& target, const DescSettings& settings) {
  const size_t n = source.size();
  // Rule 1 adds at most one byte per source byte; 16 more for the block
  // stores.
  target.resize(2 * n + 16);
  auto* out = reinterpret_cast<unsigned char*>(target.data());
  const auto* src = reinterpret_cast<const unsigned char*>(source.data());
  const bool blocks = HasByteShuffle();
  const size_t w = settings.striphigh ? NormalizeBytes<true>(src, n, out, settings.strip.in.data(),
                                                             blocks && !settings.strip.low_members)
                                      : NormalizeBytes<false>(src, n, out, nullptr, blocks);
  target.resize(w);
  if (settings.fullstrip) FullStripDesc(target);
}

namespace {

// Values of the repetition mark besides a character code.
constexpr int kNoMark = -1;
constexpr int kOther = -2;
// Neighbour beyond either end of the text.
constexpr int kNothing = -1;

bool IsLetterOrDigit(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsAccented(int c) {
  switch (c) {
    case 130:
    case 138:
    case 131:
    case 136:
    case 147:
    case 140:
    case 132:
    case 137:
    case 139:
    case 148:
      return true;
    default:
      return false;
  }
}

bool IsBracketSign(int c) { return c > 0 && std::strchr("()[]{}%&", c) != nullptr; }
bool IsClosingBracket(int c) { return c == ')' || c == ']' || c == '}'; }
bool IsArithmeticSign(int c) { return c == '+' || c == '*' || c == '/'; }

}  // namespace

// The rules read the text as it was (with the '!' rewrite applied) while
// the output is written over it from the front. The output never passes the
// read position, so what the rules look at ahead is still unwritten; the
// previous input character is kept aside, as the output may have replaced it.
void FullStripDesc(std::string& text) {
  unsigned char* t = reinterpret_cast<unsigned char*>(text.data());
  const size_t n = text.size();
  size_t w = 0;
  int mark = kNoMark;
  bool live = false;  // the character that set mark is the last one written
  int prev = kNothing;
  size_t i = 0;

  auto put = [&](int ch) {
    t[w++] = static_cast<unsigned char>(ch);
    mark = ch;
    live = true;
  };
  auto take_back = [&] {
    --w;
    live = false;
  };
  auto ends_with_space = [&] { return w > 0 && t[w - 1] == ' '; };

  while (i < n) {
    const int c = t[i];
    const int next = i + 1 < n ? t[i + 1] : kNothing;
    size_t used = 1;  // input characters consumed by this step
    int last = c;     // the last of them

    if (IsLetterOrDigit(c) || IsAccented(c)) {
      put(c);
    } else if (IsClosingBracket(c) && w == 0) {
      // drop
    } else if (IsBracketSign(c)) {
      if (IsLetterOrDigit(next) || IsLetterOrDigit(prev)) put(c);
    } else if (mark >= 0 && c == mark && mark != '.') {
      if (mark != ' ' && live) take_back();
    } else if (mark == kOther && c != ' ' && c != '.') {
      if (live) take_back();
    } else if (w == 0) {
      // leading punctuation and spaces
    } else if (IsArithmeticSign(c)) {
      if (IsLetterOrDigit(next) || IsLetterOrDigit(prev)) put(c);
    } else if (c == '!' && prev != '!') {
      if (next == '=') {
        put('!');
        put('=');
        used = 2;
        last = next;
      } else {
        for (size_t k = i + 1; k < n && (t[k] == '!' || t[k] == '.'); ++k) t[k] = ' ';
        t[i] = '.';
        mark = '.';
        live = false;
        continue;  // the same position again, now a '.'
      }
    } else if (c == '.') {
      size_t run = 1;
      while (i + run < n && t[i + run] == '.') ++run;
      if (run == 1) {
        if (!ends_with_space()) put('.');
      } else if (run == 3) {
        put('.');
        put('.');
        put('.');
        used = 3;
        last = '.';
      } else {
        mark = '.';
        live = false;
        used = run;
        last = '.';
      }
    } else if (c == '<') {
      if (next == '>') {
        put('<');
        put('>');
        used = 2;
        last = next;
      } else if (prev == ' ' && next == ' ') {
        put('<');
      } else {
        mark = '<';
        live = false;
      }
    } else if (c == '-') {
      if (next == '>') {
        put('-');
        put('>');
        used = 2;
        last = next;
      } else {
        put('-');
      }
    } else if (c == '=') {
      if (next == '>') {
        put('=');
        put('>');
        used = 2;
        last = next;
      } else if (prev == ' ' && next == ' ') {
        put('=');
      }
    } else if (c == '>') {
      if (prev == ' ' && next == ' ') {
        put('>');
      } else {
        mark = '>';
        live = false;
      }
    } else if (c == ' ') {
      if (!ends_with_space()) put(' ');
    } else {
      put(c);
      mark = kOther;
    }
    i += used;
    prev = last;
  }
  text.resize(w);
}

}  // namespace volken
