// The codes of the template language and how one becomes a field.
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
#ifndef VOLKEN_TEMPLATE_CODE_TOKEN_H_
#define VOLKEN_TEMPLATE_CODE_TOKEN_H_

#include <cstddef>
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

// The code tables, in lookup order.
extern const std::span<const std::string_view> kEntryCodes;    // KA .. FD
extern const std::span<const std::string_view> kAreaCodes;     // AN .. AFDS
extern const std::span<const std::string_view> kTotalCodes;    // TN .. TFDS, DATE
extern const std::span<const std::string_view> kSummaryCodes;  // AA .. TITLE

// Index of the first entry of `table` whose first name.size() characters are
// `name` without regard to case (an entry shorter than the name never
// matches; an empty name finds entry 0), or -1 when none does.
int FindCode(std::span<const std::string_view> table, std::string_view name);

// Longest value a field takes; a wider field gets blanks for the rest.
inline constexpr size_t kMaxValue = 255;

// Writes `value` as the field of a token of `width` that starts at `at`:
// the token's columns become blanks and the value goes in left-aligned
// (width > 0) or right-aligned (width < 0), keeping its first characters
// when it is longer than the field. Nothing is written past the text's end.
void WriteField(std::string& text, size_t at, long width, std::string_view value);

}  // namespace volken

#endif  // VOLKEN_TEMPLATE_CODE_TOKEN_H_
