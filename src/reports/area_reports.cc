#include "reports/area_reports.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "core/messages.h"
#include "reports/report_files.h"
#include "template/template_expansion.h"

namespace volken {

namespace {

constexpr const char* kAreaStatsName = "AREATMP.STC";

// The five lines of an area ranking's stat configuration.
enum StatLine { kHeaderLine, kEntryLine, kFooterLine, kReportLine, kTitleLine, kStatLines };

// Adds in unsigned arithmetic because signed overflow is undefined; a sum too large wraps, so
// 2147483647 + 1 gives -2147483648.
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t KeyOf(const AreaEntry& e, RankKey key) {
  return key == RankKey::kTotalSize ? e.total_kb : e.downloads;
}

// One form (".ASC" or ".ANS") of a ranking report; false when it could not
// be made, which skips the forms after it.
bool WriteStatReportForm(RunContext& ctx, const std::vector<std::string>& cfg, std::string_view ext,
                         std::span<const AreaEntry> entries, size_t shown, const AreaEntry& totals,
                         Stream& area_cfg) {
  std::unique_ptr<OutputFile> report = CreateReportFile(ctx, cfg[kReportLine] + std::string(ext));
  if (!report) return false;
  std::string text;
  // A template that cannot be read leaves the report unmade: the old one
  // stays.
  if (!ReadReportTemplate(ctx, cfg[kHeaderLine] + std::string(ext), &text)) return false;
  ExpandSummaryCodes(text, text.size(), totals, 0, cfg[kTitleLine], nullptr);
  report->Put(text);
  if (!ReadReportTemplate(ctx, cfg[kEntryLine] + std::string(ext), &text)) return false;
  std::string entry_text;
  for (size_t k = 0; k < shown; ++k) {
    const AreaEntry& e = entries[k];
    const AreaRecord area = FetchAreaRecord(ctx, area_cfg, static_cast<uint16_t>(e.area));
    entry_text = text;
    ExpandSummaryCodes(entry_text, entry_text.size(), e, static_cast<int>(k + 1), "", &area);
    report->Put(entry_text);
  }
  if (!ReadReportTemplate(ctx, cfg[kFooterLine] + std::string(ext), &text)) return false;
  ExpandSummaryCodes(text, text.size(), totals, 0, "", nullptr);
  report->Put(text);
  report->Finish(kReportWriteError);
  return true;
}

}  // namespace

void SortAreaEntries(std::span<AreaEntry> entries, int low, int high, RankKey key) {
  // The two parts left behind are sorted independently of each other, so
  // the smaller one is sorted first, by a call, and the larger one in this
  // loop: the stack stays shallow whatever the keys.
  while (low < high) {
    // The key is copied, not the index, because the swaps below may move the middle entry.
    const int32_t pivot = KeyOf(entries[static_cast<size_t>((low + high) / 2)], key);
    int i = low;
    int j = high;
    do {
      while (KeyOf(entries[static_cast<size_t>(i)], key) > pivot && i < high) ++i;
      while (KeyOf(entries[static_cast<size_t>(j)], key) < pivot && j > low) --j;
      // Both scans stop at keys equal to the pivot, and those are swapped too; this is what fixes
      // the order of ties. Skipping equal keys would change the reports. When i equals j the swap
      // does nothing, but both still step on, which ends the loop.
      if (i <= j) {
        std::swap(entries[static_cast<size_t>(i)], entries[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Here low..j holds keys no smaller than the pivot and i..high keys no larger. An entry left
    // between them is already in place.
    if (j - low < high - i) {
      if (low < j) SortAreaEntries(entries, low, j, key);
      low = i;
    } else {
      if (i < high) SortAreaEntries(entries, i, high, key);
      high = j;
    }
  }
}

void WriteStatReport(RunContext& ctx, const StatReport& report, const RunFiles& files,
                     std::span<const AreaEntry> entries, int limit, const AreaEntry& totals,
                     Stream& area_cfg) {
  if (limit == 0 || !ReportCanBeMade(ctx, report)) return;
  const size_t shown = limit < 0 ? 0 : std::min(static_cast<size_t>(limit), entries.size());
  for (size_t i = 0; i < kReportExtensions.size(); ++i) {
    // A form the check refused is not written; the other one is.
    if (files.Refused(report.outputs[i])) continue;
    if (!WriteStatReportForm(ctx, report.lines, kReportExtensions[i], entries, shown, totals,
                             area_cfg))
      return;
  }
}

void UpdateAreaReports(RunContext& ctx, const FileLists& lists, const StatReports& reports,
                       const RunFiles& files, Stream& area_cfg,
                       std::unique_ptr<Stream>& area_stats_file) {
  ShowMessage(ctx, "Updating AREA Statistics files");
  ctx.display->ReportWindow();
  // What the area pass wrote must reach the file before it is read again.
  if (area_stats_file && GuardedFlush(ctx, *area_stats_file) != 0) {
    ShowMessage(ctx, "Error in writing 'AREATMP.STC' statistics file");
    ctx.output_failed = true;
  }
  area_stats_file.reset();
  area_stats_file = OpenOrExplain(ctx, kAreaStatsName, "rb+", ShareMode::kDenyNone);
  if (!area_stats_file) Fatal(ctx, "Enable to open 'AREATMP.STC' statistics file");
  Stream& f = *area_stats_file;
  const int64_t length = std::max<int64_t>(f.Length(), 0);
  const int32_t records = static_cast<int32_t>(
      std::min<int64_t>(length / static_cast<int64_t>(AreaStatRecord::kSize), INT32_MAX));

  std::vector<AreaEntry> entries;
  for (int k = 1; k <= lists.list_count(); ++k) {
    const FileListDef& d = lists.list(k);
    if (d.volume_cfg.empty() && d.toparea_cfg.empty()) continue;
    ctx.display->ReportProgress(0, records);
    ctx.display->ReportMessage(Format("Reading Statistics TMP file : %d", k));
    entries.clear();
    AreaEntry totals;
    AreaStatRecord rec;
    int32_t read = 0;
    f.ClearError();
    if (f.Seek(0, SEEK_SET) == 0) {
      while (GuardedRead(ctx, rec.b.data(), AreaStatRecord::kSize, 1, f) == 1) {
        ctx.display->ReportProgress(++read, records);
        if (rec.list() != k) continue;
        const AreaStats s = rec.stats();
        entries.push_back(
            AreaEntry{s.total_kb(), s.download_kb(), rec.area(), s.files(), s.downloads()});
        totals.total_kb = Add32(totals.total_kb, s.total_kb());
        totals.download_kb = Add32(totals.download_kb, s.download_kb());
        totals.files = Add32(totals.files, s.files());
        totals.downloads = Add32(totals.downloads, s.downloads());
      }
    }
    if (f.error() != 0) {
      // Reports from part of the records would pass for the whole: the old
      // reports stay.
      ShowMessage(ctx, "Error in reading 'AREATMP.STC' statistics file");
      ctx.output_failed = true;
      continue;
    }
    if (entries.empty()) continue;
    const int last = static_cast<int>(entries.size()) - 1;
    if (const StatReport* volume = reports.Find(k, ReportKind::kVolume)) {
      SortAreaEntries(entries, 0, last, RankKey::kTotalSize);
      WriteStatReport(ctx, *volume, files, entries, d.ntoparea, totals, area_cfg);
    }
    if (const StatReport* toparea = reports.Find(k, ReportKind::kTopArea)) {
      SortAreaEntries(entries, 0, last, RankKey::kDownloads);
      WriteStatReport(ctx, *toparea, files, entries, d.ntoparea, totals, area_cfg);
    }
  }
}

}  // namespace volken
