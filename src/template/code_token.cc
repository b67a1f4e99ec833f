/*
 * Parses the tokens of a template, looks their names up, and makes and writes the values that
 * replace them. A scan parses the text behind a '%', asks a code table for the code, has its
 * caller set a FieldValue and then calls WriteOver, whose result says how far to move on. A
 * FieldValue is a view, either of its own buffer or of text that stands elsewhere, so it must be
 * written before the next value is made. The template text never changes its length.
 */
#include "template/code_token.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "template/dates.h"

namespace volken {
namespace {

// A name's place is its enum value, and the first name that begins with the written letters wins,
// so the order also settles shortened names: "%F" is FN, not FS or FD.
constexpr std::array<std::string_view, 12> kEntry = {"KA", "KB", "KC", "KD", "KE", "UN",
                                                     "UD", "DC", "AB", "FN", "FS", "FD"};
// "ABD" must stay ahead of "ABDN" and "AL" ahead of "ALFS"; otherwise the short name would find
// the longer code.
constexpr std::array<std::string_view, 13> kArea = {
    "AN", "AL", "AS", "AGN", "AGL", "ANF", "AFS", "ALFS", "ALFN", "ABD", "ABDN", "AFDF", "AFDS"};
constexpr std::array<std::string_view, 14> kTotal = {"TN",   "TL",   "TS",   "TGN",  "TGL",
                                                     "TNF",  "TFS",  "TLFS", "TLFN", "TBD",
                                                     "TBDN", "TFDF", "TFDS", "DATE"};
constexpr std::array<std::string_view, 8> kSummary = {"AA",  "AN",   "ATS", "ANF",
                                                      "ADL", "ANDL", "PO",  "TITLE"};
// These compare counts only: two names swapped within a table would still compile and give each
// other's values.
static_assert(kEntry.size() == static_cast<size_t>(EntryCode::kFileDate) + 1);
static_assert(kArea.size() == static_cast<size_t>(AreaCode::kDownloadKb) + 1);
static_assert(kTotal.size() == static_cast<size_t>(AreaCode::kDate) + 1);
static_assert(kSummary.size() == static_cast<size_t>(SummaryCode::kTitle) + 1);

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

const CodeTable<EntryCode> kEntryCodes(kEntry);
const CodeTable<AreaCode> kAreaCodes(kArea);
const CodeTable<AreaCode> kTotalCodes(kTotal);
const CodeTable<SummaryCode> kSummaryCodes(kSummary);

CodeToken ParseCodeToken(std::string_view after_percent) {
  size_t i = 0;
  while (i < after_percent.size() && IsLetter(after_percent[i])) ++i;
  CodeToken token;
  token.name = after_percent.substr(0, i);
  // The first fill character alone sets the alignment: "%FS#@" is right-aligned, with width -5.
  bool right = i < after_percent.size() && after_percent[i] == '#';
  while (i < after_percent.size() && (after_percent[i] == '@' || after_percent[i] == '#')) ++i;
  token.width = static_cast<long>(i) + 1;
  if (right) token.width = -token.width;
  return token;
}

int FindCode(std::span<const std::string_view> names, std::string_view name) {
  for (size_t k = 0; k < names.size(); ++k)
    if (CodeNameBegins(names[k], name)) return static_cast<int>(k);
  return -1;
}

void FieldValue::Text(std::string_view s) {
  const size_t n = std::min({s.find('\0'), s.size(), kMaxValue});
  std::copy_n(s.data(), n, buf_.data());
  SetBuffer(n);
}

// Formatted by hand: an entry line of a list formats several per file.
void FieldValue::Number(long long v, long width) {
  char* b = buf_.data();
  // A number longer than its field stays whole here; WriteField then keeps its first characters,
  // so 123456 in "%ANF" shows as 1234.
  const size_t n = static_cast<size_t>(std::to_chars(b, b + kMaxValue + 1, v).ptr - b);
  const size_t w = std::min(Columns(width), kMaxValue);
  const size_t pad = w > n ? w - n : 0;
  if (width > 0) {  // left-aligned
    std::fill_n(b + n, pad, ' ');
  } else if (pad > 0) {
    // At width -10 the digits of 1234 move 6 places right; with a smaller pad the two ranges
    // overlap, hence memmove.
    std::memmove(b + pad, b, n);
    std::fill_n(b, pad, ' ');
  }
  SetBuffer(std::min(n + pad, kMaxValue));
}

void FieldValue::ShortDate(uint32_t datetime, int code) {
  SetBuffer(FormatShortDate(buf_.data(), static_cast<uint16_t>(datetime >> 16), code));
}

void FieldValue::Counter(int v, int digits) {
  char num[16];
  char* end = std::to_chars(num, num + sizeof num, v).ptr;
  const bool negative = v < 0;
  const char* mag = negative ? num + 1 : num;
  const size_t n = static_cast<size_t>(end - num);
  // The sign counts as a column: -5 with 3 digits has n = 2 and gets one zero, "[-05]". With -3
  // digits, 5 becomes "[5  ]".
  const size_t w = std::min(Columns(digits), kMaxValue);
  char* b = buf_.data();
  size_t k = 0;
  b[k++] = '[';
  if (digits >= 0) {
    if (negative) b[k++] = '-';
    for (size_t i = n; i < w; ++i) b[k++] = '0';
    for (const char* p = mag; p < end; ++p) b[k++] = *p;
  } else {
    for (const char* p = num; p < end; ++p) b[k++] = *p;
    for (size_t i = n; i < w; ++i) b[k++] = ' ';
  }
  b[k++] = ']';
  SetBuffer(std::min(k, kMaxValue));
  write_ = Write::kRaw;
}

size_t FieldValue::WriteOver(std::string& text, size_t at, size_t end, const CodeToken& token,
                             bool step_by_field) const {
  const size_t columns = Columns(token.width);
  switch (write_) {
    case Write::kNone:
      return columns;
    case Write::kRaw: {
      // Blanks over the token's columns, the value over them up to `end`.
      std::fill_n(text.data() + at, std::min(columns, end - at), ' ');
      // "[05]" is one longer than the token "%DC", so its "]" replaces the template character
      // behind it. `at` must be below `end`, or the unsigned difference wraps.
      std::copy_n(view_.data(), std::min(view_.size(), end - at), text.data() + at);
      break;
    }
    case Write::kField:
      WriteField(text, at, token.width, view_);
      break;
  }
  // Behind the field at least: the tail of a right-aligned value is data
  // (a file name, a keyword), never template text to expand again.
  return step_by_field ? columns : std::max(columns, view_.size());
}

}  // namespace volken
