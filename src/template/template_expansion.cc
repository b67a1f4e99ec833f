/*
 * Fills templates for file entries, areas and area rankings by choosing a value for each code the
 * scan finds. Entry and area expansions read their records from the context, with empty ones where
 * a pointer is null; the ranking gets its data as arguments. File entries have two paths to the
 * same text: ExpandEntryCodes searches the text on each call, while EntryTemplate finds the codes
 * once and Expand replays them for each file. Both use EntryValue, so a new value reaches both,
 * but a change to how the scan moves must be made in Expand too.
 */
#include "template/template_expansion.h"

#include <algorithm>
#include <optional>

#include "template/code_token.h"

namespace volken {
namespace {

// These need static storage: the expansions hold references to them, and FieldText may keep a view
// into the record until the value is written.
const FileHdrRecord kNoFile{};
const AreaRecord kNoArea{};
const GroupRecord kNoGroup{};

}  // namespace

namespace {

// The value of entry code `code` for `file` in `area`.
void EntryValue(EntryCode code, const FileHdrRecord& file, const AreaRecord& area,
                const TemplateContext& ctx, FieldValue& value) {
  switch (code) {
    case EntryCode::kKeyword1:
    case EntryCode::kKeyword2:
    case EntryCode::kKeyword3:
    case EntryCode::kKeyword4:
    case EntryCode::kKeyword5:
      // Keywords are asked for from 0, so KC asks for 2; this needs the five enum values to stay
      // consecutive and in order.
      value.FieldText(
          file.keyword(static_cast<int>(code) - static_cast<int>(EntryCode::kKeyword1)));
      break;
    case EntryCode::kUploader:
      value.FieldText(file.uploader());
      break;
    case EntryCode::kUploadDate:
      value.ShortDate(file.upload_datetime(), ctx.ul_date);
      break;
    case EntryCode::kCounter:
      // Counter negates a negative count to get its columns; the clamp keeps that from overflowing
      // for the smallest int where long has 32 bits.
      value.Counter(file.downloads(), std::clamp(ctx.count_digit, -static_cast<int>(kMaxValue),
                                                 static_cast<int>(kMaxValue)));
      break;
    case EntryCode::kFlags: {
      const uint8_t a = file.attribute();
      const char flags[4] = {' ', IsFreeFile(file, area) ? 'F' : ' ',
                             (a & FileHdrRecord::kFlagN) ? 'N' : ' ',
                             (a & FileHdrRecord::kMissing) ? 'M' : ' '};
      // The array ends with this case, so Text must copy it; FieldText would leave a view of dead
      // storage. Its size is passed because no zero byte ends it.
      value.Text(std::string_view(flags, sizeof flags));
      break;
    }
    case EntryCode::kName:
      value.FieldText(file.name());
      break;
    case EntryCode::kSize:
      // Width 0 gives bare digits, which WriteField then aligns: 1234 in "%FS#######" ends up
      // behind 6 blanks.
      value.Number(file.size(), 0);
      break;
    case EntryCode::kFileDate:
      value.ShortDate(file.file_datetime(), ctx.ul_date);
      break;
  }
}

}  // namespace

void ExpandEntryCodes(std::string& text, const TemplateContext& ctx) {
  const FileHdrRecord& file = ctx.file ? *ctx.file : kNoFile;
  const AreaRecord& area = ctx.area ? *ctx.area : kNoArea;
  // A value longer than its field hides the codes within its length. With the name "LONGNAME.ZIP",
  // "%FN%FS#######" becomes "LON%FS#######": the scan goes on at 12, behind the second '%' at 3.
  ScanCodes(text, text.size(), kEntryCodes, ScanStep::kByValue,
            [&](EntryCode code, const CodeToken& /*token*/, FieldValue& value) {
              EntryValue(code, file, area, ctx, value);
            });
}

void ExpandEntryTemplate(std::string& target, std::string_view tmpl, const TemplateContext& ctx) {
  target.assign(tmpl);
  ExpandEntryCodes(target, ctx);
}

EntryTemplate::EntryTemplate(std::string_view tmpl) : text_(tmpl) {
  // Codes that a long value might hide are recorded too, since value lengths differ by file and
  // only Expand can tell. Their positions ascend, which Expand relies on.
  for (size_t at = text_.find('%'); at != std::string::npos; at = text_.find('%', at + 1)) {
    const CodeToken token = ParseCodeToken(std::string_view(text_).substr(at + 1));
    if (const std::optional<EntryCode> code = kEntryCodes.Find(token.name))
      codes_.push_back({at, token.width, *code});
  }
}

// As ScanCodes over the template: the scan writes nothing behind the place
// it goes on from, so the text from there on is the template's own, and its
// codes are where the template has them.
void EntryTemplate::Expand(std::string& target, const TemplateContext& ctx) const {
  const FileHdrRecord& file = ctx.file ? *ctx.file : kNoFile;
  const AreaRecord& area = ctx.area ? *ctx.area : kNoArea;
  target.assign(text_);
  FieldValue value;
  size_t pos = 0;
  for (const Code& c : codes_) {
    // The previous value reaches past the start of this code, so it is passed over, just as a
    // search from `pos` would miss its '%'.
    if (c.at < pos) continue;
    value.Reset();
    EntryValue(c.code, file, area, ctx, value);
    // WriteOver reads only the token's width, so the name may be empty. The false must match the
    // kByValue of ExpandEntryCodes, or the two paths would give different text.
    pos = c.at + value.WriteOver(target, c.at, target.size(), CodeToken{{}, c.width}, false);
  }
}

void ExpandAreaCodes(std::string& text, int number, const AreaStats& stats, AreaCodeTable table,
                     const TemplateContext& ctx) {
  const AreaRecord& area = ctx.area ? *ctx.area : kNoArea;
  const GroupRecord& group = ctx.group ? *ctx.group : kNoGroup;
  // Today's date is formatted once per expansion, when a DATE code asks.
  std::string today;
  bool today_done = false;
  // Both tables yield AreaCode, so one switch serves them; kDate arrives only through kTotalCodes,
  // as the area names stop before it.
  ScanCodes(text, text.size(), table == AreaCodeTable::kArea ? kAreaCodes : kTotalCodes,
            ScanStep::kByValue, [&](AreaCode code, const CodeToken& token, FieldValue& value) {
              const long width = token.width;
              switch (code) {
                case AreaCode::kNumber:
                  value.Number(number, width);
                  break;
                case AreaCode::kAreaName:
                  value.Text(area.name());
                  break;
                case AreaCode::kAsNumber:
                  value.Number(area.as_number(), width);
                  break;
                case AreaCode::kGroupNumber:
                  value.Number(area.group(), width);
                  break;
                case AreaCode::kGroupName:
                  value.Text(group.name());
                  break;
                case AreaCode::kFiles:
                  value.Number(stats.files(), width);
                  break;
                case AreaCode::kTotalKb:
                  value.Number(stats.total_kb(), width);
                  break;
                case AreaCode::kLargestKb:
                  // The size is kept in bytes and the division drops the rest: 2047 shows as 1,
                  // and a file below 1024 bytes as 0.
                  value.Number(stats.largest_size() / 1024, width);
                  break;
                case AreaCode::kLargestName:
                  value.Text(stats.largest_name());
                  break;
                case AreaCode::kMostDownloads:
                  value.Number(stats.most_downloads(), width);
                  break;
                case AreaCode::kMostDownloadedName:
                  value.Text(stats.most_downloaded_name());
                  break;
                case AreaCode::kDownloads:
                  value.Number(stats.downloads(), width);
                  break;
                case AreaCode::kDownloadKb:
                  value.Number(stats.download_kb(), width);
                  break;
                case AreaCode::kDate:
                  if (!today_done) FormatLongDate(today, ctx.today);
                  today_done = true;
                  value.Text(today);
                  break;
              }
            });
}

void ExpandSummaryCodes(std::string& text, size_t length, const AreaEntry& entry, int position,
                        std::string_view title, const AreaRecord* area) {
  // Stays empty for a totals entry (area 0) or a null record; the field then becomes blanks and
  // the token does not remain in the text.
  std::string_view area_name;
  if (entry.area != 0 && area != nullptr) area_name = area->name();
  // Codes behind `length` stay as written, and a token that crosses it is parsed only up to it:
  // with length 5, "ab%ANF" is read as "%AN". Moving by field keeps a long title from hiding the
  // next code: with "Top areas", "%TITLE%PO" shows "Top ar" and still expands PO.
  ScanCodes(text, std::min(length, text.size()), kSummaryCodes, ScanStep::kByField,
            [&](SummaryCode code, const CodeToken& token, FieldValue& value) {
              const long width = token.width;
              switch (code) {
                case SummaryCode::kArea:
                  value.Number(entry.area, width);
                  break;
                case SummaryCode::kAreaName:
                  value.Text(area_name);
                  break;
                case SummaryCode::kTotalKb:
                  value.Number(entry.total_kb, width);
                  break;
                case SummaryCode::kFiles:
                  value.Number(entry.files, width);
                  break;
                case SummaryCode::kDownloadKb:
                  value.Number(entry.download_kb, width);
                  break;
                case SummaryCode::kDownloads:
                  value.Number(entry.downloads, width);
                  break;
                case SummaryCode::kPosition:
                  value.Number(position, width);
                  break;
                case SummaryCode::kTitle:
                  // Text stops at a zero byte and at kMaxValue characters; WriteField then cuts
                  // the title to the token's columns.
                  value.Text(title);
                  break;
              }
            });
}

}  // namespace volken
