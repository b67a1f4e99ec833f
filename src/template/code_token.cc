/*
 * Splits a template code such as AN### into a name and a signed field width, looks the name up in
 * a table of codes, and writes a value over a field of the text. ParseCodeToken yields the name
 * that FindCode takes and the width that WriteField takes, where a negative width means
 * right-aligned. WriteField keeps the length of the text, so other positions in it stay usable.
 */
#include "template/code_token.h"

#include <algorithm>
#include <array>

namespace volken {
namespace {

// In these tables a name that begins another one comes first (ABD before ABDN), because FindCode
// takes the first entry that starts with the given letters. Entries must be upper case, as only
// the searched name is folded.
constexpr std::array<std::string_view, 12> kEntry = {"KA", "KB", "KC", "KD", "KE", "UN",
                                                     "UD", "DC", "AB", "FN", "FS", "FD"};
constexpr std::array<std::string_view, 13> kArea = {
    "AN", "AL", "AS", "AGN", "AGL", "ANF", "AFS", "ALFS", "ALFN", "ABD", "ABDN", "AFDF", "AFDS"};
constexpr std::array<std::string_view, 14> kTotal = {"TN",   "TL",   "TS",   "TGN",  "TGL",
                                                     "TNF",  "TFS",  "TLFS", "TLFN", "TBD",
                                                     "TBDN", "TFDF", "TFDS", "DATE"};
constexpr std::array<std::string_view, 8> kSummary = {"AA",  "AN",   "ATS", "ANF",
                                                      "ADL", "ANDL", "PO",  "TITLE"};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

const std::span<const std::string_view> kEntryCodes(kEntry);
const std::span<const std::string_view> kAreaCodes(kArea);
const std::span<const std::string_view> kTotalCodes(kTotal);
const std::span<const std::string_view> kSummaryCodes(kSummary);

CodeToken ParseCodeToken(std::string_view after_percent) {
  size_t i = 0;
  while (i < after_percent.size() && IsLetter(after_percent[i])) ++i;
  CodeToken token;
  token.name = after_percent.substr(0, i);
  bool right = i < after_percent.size() && after_percent[i] == '#';
  while (i < after_percent.size() && (after_percent[i] == '@' || after_percent[i] == '#')) ++i;
  // The 1 counts the percent sign: AN@@@ gives 6 and AN### gives -6. Only the first filler
  // character sets the side.
  token.width = static_cast<long>(i) + 1;
  if (right) token.width = -token.width;
  return token;
}

// Abbreviations match: in kAreaCodes "AF" gives 6, the index of AFS. An empty name matches entry
// 0.
int FindCode(std::span<const std::string_view> table, std::string_view name) {
  for (size_t k = 0; k < table.size(); ++k) {
    std::string_view entry = table[k];
    if (entry.size() < name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = Upper(name[i]) == entry[i];
    if (same) return static_cast<int>(k);
  }
  return -1;
}

void WriteField(std::string& text, size_t at, long width, std::string_view value) {
  if (at >= text.size()) return;
  size_t columns = static_cast<size_t>(width < 0 ? -width : width);
  columns = std::min(columns, text.size() - at);
  char* field = text.data() + at;
  std::fill(field, field + columns, ' ');
  // The full width ignores the cut at the end of the text: 42 in width -6 starts at offset 4 even
  // when five columns remain, and the 2 is dropped.
  size_t full = static_cast<size_t>(width < 0 ? -width : width);
  size_t n = std::min(value.size(), full);
  // Right-aligned values start where they end at the token's last column.
  size_t start = width < 0 ? full - n : 0;
  for (size_t i = 0; i < n && start + i < columns; ++i) field[start + i] = value[i];
}

}  // namespace volken
