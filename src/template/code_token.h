// The codes of the template language, how one becomes a field, and the scan
// every expansion makes.
//
// A code token is '%', a run of ASCII letters (the code name, any case) and a
// run of fill characters '@' or '#'. Its width is the whole token; the field
// is right-aligned when the first character after the letters is '#':
//   "%FN@@@@@@@@@@@"  FN, left-aligned, 14 columns
//   "%FS#######"      FS, right-aligned, 10 columns
//   "%ANF"            ANF, left-aligned, 4 columns
// A code name finds the first table entry it begins (case-blind), so a
// shortened name is a code too: "%A" is AN among the area codes, and a '%'
// without letters is a one-column field of a table's first code.
//
// The scan (ScanCodes) finds each '%' in turn, parses its token and looks it
// up in one table; a name that finds no code leaves the '%' as written and
// the scan goes on behind it. A code's value replaces the token's columns,
// and the scan goes on behind the field, or behind the value when that is
// longer and the table's expansion says so (ScanStep).
#ifndef VOLKEN_TEMPLATE_CODE_TOKEN_H_
#define VOLKEN_TEMPLATE_CODE_TOKEN_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace volken {

struct CodeToken {
  std::string_view name;  // the letters as written
  long width = 1;         // columns of the whole token; negative: right-aligned
};

// Parses the token whose '%' stands just before `after_percent`.
CodeToken ParseCodeToken(std::string_view after_percent);

// The columns of a field of `width` (either alignment).
inline size_t Columns(long width) { return static_cast<size_t>(width < 0 ? -width : width); }

// Whether `entry` (capital letters) begins with `name` in any case.
inline bool CodeNameBegins(std::string_view entry, std::string_view name) {
  if (entry.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != entry[i]) return false;
  }
  return true;
}

// Index of the first of `names` whose first name.size() characters are
// `name` without regard to case (a name shorter than `name` never matches;
// an empty name finds entry 0), or -1 when none does.
int FindCode(std::span<const std::string_view> names, std::string_view name);

// A table of codes: its names in lookup order, the k-th name standing for
// the code whose value is k. A lookup looks only at the names that begin
// with the name's first letter, in table order (every name begins with a
// capital letter).
template <typename Code>
class CodeTable {
 public:
  constexpr explicit CodeTable(std::span<const std::string_view> names) : names_(names) {
    for (size_t k = 0; k < names.size(); ++k) {
      const char c = names[k].empty() ? '\0' : names[k][0];
      if (k >= 32 || c < 'A' || c > 'Z') {
        linear_ = true;
      } else {
        starting_[c - 'A'] |= uint32_t{1} << k;
      }
    }
  }

  std::span<const std::string_view> names() const { return names_; }
  size_t size() const { return names_.size(); }
  // The index FindCode(names(), name) gives.
  int Lookup(std::string_view name) const {
    if (linear_) return FindCode(names_, name);
    if (name.empty()) return names_.empty() ? -1 : 0;
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return -1;
    for (uint32_t m = starting_[c - 'A']; m != 0; m &= m - 1) {
      const int k = std::countr_zero(m);
      if (CodeNameBegins(names_[static_cast<size_t>(k)], name)) return k;
    }
    return -1;
  }
  // The code `name` finds, or none.
  std::optional<Code> Find(std::string_view name) const {
    const int k = Lookup(name);
    if (k < 0) return std::nullopt;
    return static_cast<Code>(k);
  }

 private:
  std::span<const std::string_view> names_;
  uint32_t starting_[26] = {};  // by first letter: bit k for name k
  bool linear_ = false;         // a table the letters cannot sort: looked through
};

template <typename Code>
int FindCode(const CodeTable<Code>& table, std::string_view name) {
  return table.Lookup(name);
}

// The codes of each table, in table order.
enum class EntryCode {
  kKeyword1,  // KA .. KE: the file's keywords 1 to 5
  kKeyword2,
  kKeyword3,
  kKeyword4,
  kKeyword5,
  kUploader,    // UN
  kUploadDate,  // UD, by ULDATE
  kCounter,     // DC: "[05]", written unpadded and uncut
  kFlags,       // AB: " FNM"
  kName,        // FN
  kSize,        // FS
  kFileDate,    // FD, by ULDATE
};
// The area codes and the total codes give the same value at the same place
// (AN and TN, AL and TL, ...); DATE is a total code alone.
enum class AreaCode {
  kNumber,              // AN / TN: the number the caller passes
  kAreaName,            // AL / TL
  kAsNumber,            // AS / TS: area record offset 128
  kGroupNumber,         // AGN / TGN
  kGroupName,           // AGL / TGL
  kFiles,               // ANF / TNF
  kTotalKb,             // AFS / TFS
  kLargestKb,           // ALFS / TLFS
  kLargestName,         // ALFN / TLFN
  kMostDownloads,       // ABD / TBD
  kMostDownloadedName,  // ABDN / TBDN
  kDownloads,           // AFDF / TFDF
  kDownloadKb,          // AFDS / TFDS
  kDate,                // DATE: today's long date
};
enum class SummaryCode {
  kArea,        // AA
  kAreaName,    // AN
  kTotalKb,     // ATS
  kFiles,       // ANF
  kDownloadKb,  // ADL
  kDownloads,   // ANDL
  kPosition,    // PO
  kTitle,       // TITLE
};

extern const CodeTable<EntryCode> kEntryCodes;      // KA .. FD
extern const CodeTable<AreaCode> kAreaCodes;        // AN .. AFDS
extern const CodeTable<AreaCode> kTotalCodes;       // TN .. TFDS, DATE
extern const CodeTable<SummaryCode> kSummaryCodes;  // AA .. TITLE

// Longest value a field takes; a wider field gets blanks for the rest.
inline constexpr size_t kMaxValue = 255;

// Writes `value` as the field of a token of `width` that starts at `at`:
// the token's columns become blanks and the value goes in left-aligned
// (width > 0) or right-aligned (width < 0), keeping its first characters
// when it is longer than the field. Nothing is written past the text's end.
inline void WriteField(std::string& text, size_t at, long width, std::string_view value) {
  if (at >= text.size()) return;
  const size_t full = Columns(width);
  const size_t columns = std::min(full, text.size() - at);
  char* field = text.data() + at;
  std::fill(field, field + columns, ' ');
  const size_t n = std::min(value.size(), full);
  // Right-aligned values start where they end at the token's last column.
  const size_t start = width < 0 ? full - n : 0;
  if (n > 0 && start < columns)
    std::memcpy(field + start, value.data(), std::min(n, columns - start));
}

// The value of one code as the scan writes it, made in a fixed buffer so
// that expanding a line allocates nothing.
class FieldValue {
 public:
  // A text up to its first zero byte, at most kMaxValue characters.
  void Text(std::string_view s);
  // A text as it is, however long (a title the sysop wrote), read where it
  // stands: it must last until the scan has written it.
  void WholeText(std::string_view s) { view_ = s; }
  // Text, read where it stands (a record's field): it must last until the
  // scan has written it.
  void FieldText(std::string_view s) { view_ = s.substr(0, std::min(s.find('\0'), kMaxValue)); }
  // A number in the token's own width and alignment (as "%*ld" with the
  // negated width prints it): left-aligned tokens give left-aligned digits.
  void Number(long long v, long width);
  // The short date (FormatShortDate) of the packed date-time's date.
  void ShortDate(uint32_t datetime, int code);
  // The download counter: "[%0*d]" with `digits` (a negative count pads
  // with blanks on the right, as printf's '-' flag does), written as it is,
  // neither padded nor cut to the field, up to the end of the scan.
  void Counter(int v, int digits);
  // No value: the token stays as written and the scan goes on behind it.
  void Keep() { write_ = Write::kNone; }

  std::string_view view() const { return view_; }

  // Writes the value for `token` at `at` of `text` (up to `end` for a
  // counter); the columns the scan moves on by.
  size_t WriteOver(std::string& text, size_t at, size_t end, const CodeToken& token,
                   bool step_by_field) const;
  void Reset() {
    view_ = {};
    write_ = Write::kField;
  }

 private:
  enum class Write { kField, kRaw, kNone };
  void SetBuffer(size_t n) { view_ = std::string_view(buf_.data(), n); }

  std::array<char, kMaxValue + 24> buf_;
  std::string_view view_;
  Write write_ = Write::kField;
};

// How far the scan moves on after a code: behind its field (a long value
// never hides the next code), or behind its value when that is longer (a
// value cut to its field hides the codes that start within its length).
enum class ScanStep { kByField, kByValue };

// Expands the codes of `table` in the first `end` bytes of `text`, in place:
// `format(code, token, value)` sets the value of each code found.
template <typename Code, typename Format>
void ScanCodes(std::string& text, size_t end, const CodeTable<Code>& table, ScanStep step,
               Format&& format) {
  FieldValue value;
  size_t pos = 0;
  while (pos < end) {
    const size_t at = text.find('%', pos);
    if (at == std::string::npos || at >= end) return;
    const CodeToken token = ParseCodeToken(std::string_view(text).substr(at + 1, end - at - 1));
    const std::optional<Code> code = table.Find(token.name);
    if (!code) {
      pos = at + 1;
      continue;
    }
    value.Reset();
    format(*code, token, value);
    pos = at + value.WriteOver(text, at, end, token, step == ScanStep::kByField);
  }
}

}  // namespace volken

#endif  // VOLKEN_TEMPLATE_CODE_TOKEN_H_
