// Expansion of the template codes of file entries, area headers and footers,
// list banners and bottoms, and area ranking reports.
//
// Every code is replaced in place by its value in a field exactly as wide as
// the code as written, so a text keeps its length: a header can be written
// raw first and expanded over itself later. Codes whose name finds no entry
// of the table in use stay as written. Templates are byte strings; every
// byte of `text` is template text (a zero byte is an ordinary character).
//
// Entry codes   KA KB KC KD KE (keywords 1 to 5), UN (uploader), UD (upload
//               date, by ULDATE), DC (download counter "[05]", unpadded and
//               uncut), AB (" FNM" flags), FN (name), FS (size), FD (file date)
// Area codes    AN AL AS AGN AGL ANF AFS ALFS ALFN ABD ABDN AFDF AFDS
// Total codes   TN TL TS TGN TGL TNF TFS TLFS TLFN TBD TBDN TFDF TFDS DATE:
//               the same values at the same places, and today's long date
// Summary codes AA AN ATS ANF ADL ANDL PO TITLE
//
// Numbers are formatted with their token's width and alignment (left-aligned
// tokens give left-aligned digits) and cut to the field's first columns when
// longer. A value holds at most 255 characters; a wider field gets blanks for
// the rest. Values from records end at their first zero byte and never reach
// beyond their record field.
#ifndef VOLKEN_TEMPLATE_TEMPLATE_EXPANSION_H_
#define VOLKEN_TEMPLATE_TEMPLATE_EXPANSION_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ra/records.h"
#include "stats/area_stats.h"
#include "template/code_token.h"
#include "template/dates.h"

namespace volken {

// The run's current values that the codes read. A null record reads as a
// record of zeros: empty texts and 0.
struct TemplateContext {
  const FileHdrRecord* file = nullptr;  // entry codes
  const AreaRecord* area = nullptr;     // AB (free area), AL AS AGN / TL TS TGN
  const GroupRecord* group = nullptr;   // AGL / TGL
  int ul_date = 0;                      // ULDATE, the short date layout of UD and FD
  int count_digit = 0;                  // COUNTDIGIT, digits of the DC counter
  CalendarDate today;                   // DATE: the run's date
};

// Expands the entry codes of `text` for ctx.file in ctx.area. After a code
// the scan resumes behind its value, or behind its field when the value is
// shorter: a value cut to its field hides the codes that start within its
// length. A DC counter longer than its token overwrites what follows, up to
// the end of the text.
void ExpandEntryCodes(std::string& text, const TemplateContext& ctx);

// `target` becomes `tmpl` with its entry codes expanded.
void ExpandEntryTemplate(std::string& target, std::string_view tmpl, const TemplateContext& ctx);

// An entry template parsed once, for a list that expands it for every
// file: Expand gives what ExpandEntryTemplate gives for the same text.
class EntryTemplate {
 public:
  explicit EntryTemplate(std::string_view tmpl);
  // `target` becomes the template with its entry codes expanded.
  void Expand(std::string& target, const TemplateContext& ctx) const;

 private:
  struct Code {
    size_t at;   // the '%'
    long width;  // of the token, as CodeToken has it
    EntryCode code;
  };
  std::string text_;
  std::vector<Code> codes_;  // every '%' whose name finds a code, in order
};

// The table ExpandAreaCodes reads: the area codes (an area's list header
// and footer, its FILES.BBS header and header text) or the total codes (a
// list's top banner and bottom).
enum class AreaCodeTable { kArea, kTotal };

// Expands the area or total codes of `text` with `number` for AN/TN,
// `stats` for the counters and ctx.area, ctx.group and ctx.today; ctx.file
// is not read. The scan moves on as in ExpandEntryCodes. The general lists
// pass a null ctx.area (TL empty, TS and TGN 0) and the group record read
// last.
void ExpandAreaCodes(std::string& text, int number, const AreaStats& stats, AreaCodeTable table,
                     const TemplateContext& ctx);

// Expands the summary codes in the first `length` bytes of `text` (all of
// it when shorter) for `entry` at report position `position` with `title`.
// `area` is the record of the entry's area, loaded by the caller for AN; AN
// is empty for area number 0 or a null record. The scan moves on behind each
// field, so a long value never hides the following code.
void ExpandSummaryCodes(std::string& text, size_t length, const AreaEntry& entry, int position,
                        std::string_view title, const AreaRecord* area);

}  // namespace volken

#endif  // VOLKEN_TEMPLATE_TEMPLATE_EXPANSION_H_
