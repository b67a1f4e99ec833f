#include "reports/top_ten_report.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "core/messages.h"
#include "filebase/area_files.h"
#include "filebase/file_pass.h"
#include "filebase/template_values.h"
#include "reports/report_files.h"
#include "template/code_token.h"
#include "template/template_expansion.h"
#include "text/blank_trim.h"
#include "text/desc_wrap.h"

namespace volken {

namespace {

// The six lines of the top-ten report's stat configuration.
enum StatLine {
  kHeaderLine,
  kEntryLine,
  kFooterLine,
  kReportLine,
  kMaxLinesLine,
  kTitleLine,
  kStatLines
};

// The codes of this report, in lookup order (a shortened name finds the
// first it begins, as in every code table).
enum class TopTenCode { kArea, kAreaName, kPosition, kDescription, kTitle };
constexpr std::array<std::string_view, 5> kTopTenCodeNames = {"AA", "AN", "POS", "FDESC", "TITLE"};
const CodeTable<TopTenCode> kTopTenCodes(kTopTenCodeNames);

// Where the description column is, searched as written.
constexpr std::string_view kFdescMark = "%FDESC";

// A description is read in pieces of this size up to its zero byte.
constexpr size_t kDescPiece = 2000;

// Fills in AA, AN, POS and TITLE; returns the width of the last FDESC code,
// which writes nothing here (0 when there is none).
long ExpandTopTenCodes(std::string& text, const TopTenFile* file, int position,
                       std::string_view title) {
  long fdesc_width = 0;
  ScanCodes(text, text.size(), kTopTenCodes, ScanStep::kByField,
            [&](TopTenCode code, const CodeToken& token, FieldValue& value) {
              switch (code) {
                case TopTenCode::kArea:
                  if (file != nullptr) value.Number(file->area_number, 0);
                  break;
                case TopTenCode::kAreaName:
                  if (file != nullptr) value.Text(file->area.name());
                  break;
                case TopTenCode::kPosition:
                  value.Number(position, 0);
                  break;
                case TopTenCode::kDescription:
                  fdesc_width = token.width;
                  value.Keep();
                  break;
                case TopTenCode::kTitle:
                  value.WholeText(title);
                  break;
              }
            });
  return fdesc_width;
}

// The description line of `text` (the line holding the FDESC code at
// `mark`) repeated once per piece of `desc`, as top_ten_report.h describes.
void LayOutDescription(std::string& text, size_t mark, long width, std::string_view desc,
                       int max_lines) {
  const size_t lf_before = text.rfind('\n', mark);
  const size_t line_start = lf_before == std::string::npos ? 0 : lf_before + 1;
  const size_t lf = text.find('\n', mark);
  const bool has_lf = lf != std::string::npos;
  const size_t line_end = has_lf ? lf + 1 : text.size();
  const std::string line = text.substr(line_start, line_end - line_start);
  // The field from the '%' on, never into the line's break.
  const size_t field = mark - line_start;
  size_t room = line.size() - field;
  if (has_lf) room -= line.size() - field > 1 && line[line.size() - 2] == '\r' ? 2 : 1;
  const size_t columns = std::min(Columns(width), room);

  std::string out(text, 0, line_start);
  std::string copy;
  int copies = 0;
  size_t d = 0;
  while (copies < max_lines) {
    // A last line without a line feed: the copies each on a line of their own.
    if (copies > 0 && !has_lf) out += "\r\n";
    copy = line;
    std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(field), columns, ' ');
    if (width >= 1) {
      for (size_t col = 0; col < static_cast<size_t>(width) && d < desc.size(); ++col, ++d) {
        if (desc[d] == '\r') {
          ++d;
          if (d < desc.size() && desc[d] == '\n') ++d;
          break;
        }
        if (col < columns) copy[field + col] = desc[d];
      }
    }
    out += copy;
    ++copies;
    // A field below one column shows nothing: one copy, the field blank.
    if (width < 1 || d >= desc.size()) break;
  }
  out.append(text, line_end, std::string::npos);
  text = std::move(out);
}

// The description at `offset` of the description file, up to its zero byte
// or the end of the file.
void ReadDescription(RunContext& ctx, Stream& txt, int32_t offset, std::string* desc) {
  desc->clear();
  const int64_t length = txt.Length();
  if (offset < 0 || offset >= length || txt.Seek(offset, SEEK_SET) != 0) return;
  char piece[kDescPiece];
  size_t got = 0;
  while ((got = GuardedRead(ctx, piece, 1, sizeof piece, txt)) != 0) {
    const size_t end = std::string_view(piece, got).find('\0');
    if (end != std::string_view::npos) {
      desc->append(piece, end);
      return;
    }
    desc->append(piece, got);
  }
}

}  // namespace

TopTenFile LoadTopTenFile(RunContext& ctx, Stream& area_cfg, const TopTenEntry& entry) {
  TopTenFile f;
  f.area_number = entry.area;
  f.area = FetchAreaRecord(ctx, area_cfg, entry.area);
  const AreaFileNames names = AreaFileNamesFor(ctx.settings.ra_base_path, entry.area);
  std::unique_ptr<Stream> hdr =
      OpenOrExplain(ctx, names.file[kHeaderFile], "rb", ShareMode::kDenyNone);
  std::unique_ptr<Stream> txt =
      hdr ? OpenOrExplain(ctx, names.file[kDescriptionFile], "rb", ShareMode::kDenyNone) : nullptr;
  if (!hdr || !txt) Fatal(ctx, "Error in opening RA area : %d", entry.area);
  if (entry.position < 0 || hdr->Seek(entry.position, SEEK_SET) != 0 ||
      GuardedRead(ctx, f.header.b.data(), FileHdrRecord::kSize, 1, *hdr) != 1)
    f.header.Clear();
  ReadDescription(ctx, *txt, f.header.desc_offset(), &f.description);
  return f;
}

void ExpandTopTenLine(const RunContext& ctx, std::string& text, const TopTenFile* file,
                      int position, int max_lines, std::string_view title) {
  if (file != nullptr)
    ExpandEntryCodes(text, RecordTemplateContext(ctx, &file->area, nullptr, &file->header));
  const long width = ExpandTopTenCodes(text, file, position, title);
  // A header has no description: its FDESC code stays as written.
  if (file == nullptr) return;
  const size_t mark = text.find(kFdescMark);
  if (mark == std::string::npos) return;
  try {
    std::string desc = file->description;
    if (width >= 1) {
      std::string work;
      ReformatDesc(desc, static_cast<int>(std::min<long>(width, INT_MAX)),
                   DescSettingsOf(ctx.settings), work);
    }
    LayOutDescription(text, mark, width, desc, max_lines);
  } catch (const std::bad_alloc&) {
    FatalText("Not Enough Memory in Top Ten Files Report");
  }
}

void WriteTopTenReport(RunContext& ctx, const StatReport& report, const RunFiles& files,
                       const TopTenTable& table, Stream& area_cfg) {
  if (!ReportCanBeMade(ctx, report)) return;
  const std::vector<std::string>& cfg = report.lines;
  const int max_lines = static_cast<int16_t>(ReadNumber16(cfg[kMaxLinesLine].c_str()));
  const std::string& title = cfg[kTitleLine];

  // Both report files come first (but a form the check refused); a form
  // that cannot be made whole is dropped with the forms after it, and the
  // old files stay.
  std::array<std::unique_ptr<OutputFile>, kReportExtensions.size()> reports;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (files.Refused(report.outputs[i])) continue;
    reports[i] = CreateReportFile(ctx, cfg[kReportLine] + std::string(kReportExtensions[i]));
    if (!reports[i]) return;
  }

  const std::vector<int> chain = table.Chain();
  const int32_t count = static_cast<int32_t>(chain.size());
  std::string text;
  std::string work;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (!reports[i]) continue;
    const std::string ext(kReportExtensions[i]);
    OutputFile& out = *reports[i];
    if (!ReadReportTemplate(ctx, cfg[kHeaderLine] + ext, &text)) return;
    ExpandTopTenLine(ctx, text, nullptr, 0, 0, title);
    out.Put(text);

    if (!ReadReportTemplate(ctx, cfg[kEntryLine] + ext, &text)) return;
    // An entry is written up to its end as a text: the first zero byte.
    text.resize(UpToZero(text).size());
    ctx.display->ReportProgress(0, count);
    int32_t k = 0;
    for (int e : chain) {
      ctx.display->ReportProgress(++k, count);
      const TopTenFile file = LoadTopTenFile(ctx, area_cfg, table[e]);
      work = text;
      ExpandTopTenLine(ctx, work, &file, k, max_lines, "");
      out.Put(work);
    }

    if (!ReadReportTemplate(ctx, cfg[kFooterLine] + ext, &text)) return;
    out.Put(text);
    out.Finish(kReportWriteError);
  }
}

void UpdateTopTenReports(RunContext& ctx, const FileLists& lists, const StatReports& reports,
                         const RunFiles& files, Stream& area_cfg) {
  ShowMessage(ctx, "Updating TopTen Statistics files");
  ctx.display->ReportWindow();
  for (int k = 1; k <= lists.list_count(); ++k) {
    ctx.display->ReportProgress(0, 0);
    const StatReport* report = reports.Find(k, ReportKind::kTopTen);
    if (report == nullptr || lists.top_ten(k).count() == 0) continue;
    ctx.display->ReportMessage(Format("Reading Topten Statistics file : %d", k));
    WriteTopTenReport(ctx, *report, files, lists.top_ten(k), area_cfg);
  }
}

}  // namespace volken
