#include "filebase/file_pass.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/guarded.h"
#include "core/messages.h"
#include "text/blank_trim.h"
#include "text/desc_layout.h"
#include "text/desc_wrap.h"

namespace volken {

namespace {

// The running totals on the status screen are redrawn every this many files.
constexpr int32_t kTotalsEvery = 64;

[[noreturn]] void ReadFailed(AreaFiles& f, uint16_t n) {
  f.Fail(Format("Error in reading RA area : %d", n));
}

void ShowTotals(RunContext& ctx, const AreaStats& s) {
  ctx.display->AreaTotals(s.files(), s.total_kb(), s.download_kb(), s.downloads());
}

}  // namespace

const std::string& PassRecord::Indented() const {
  if (!indented_) {
    IndentDesc(desc_, layout_, settings_);
    indented_ = true;
  }
  return layout_;
}

DescSettings DescSettingsOf(const RunSettings& s) {
  DescSettings d;
  d.dowrap = s.dowrap != 0;
  d.wrap = s.wrap != 0;
  d.striphigh = s.strip_high != 0;
  d.fullstrip = s.full_strip != 0;
  d.linelen = s.linelen;
  d.firstx = s.firstx;
  d.descbegin = s.desc_begin;
  d.strip = MakeStripSet(s.strip_codes);
  return d;
}

// The next header record of the old header file; false at its end.
bool FilePass::ReadHeader(RunContext& ctx, AreaFiles& f, const Area& area) {
  Stream& h = f.old().header();
  if (GuardedRead(ctx, hdr_.b.data(), FileHdrRecord::kSize, 1, h) == 1) return true;
  // A read error must not pass for the end: under /U the base would be cut.
  if (h.error() != 0 && area.jobs.update) ReadFailed(f, area.number);
  return false;
}

// The next record of the old index file; false when there is none (an
// index shorter than the header).
bool FilePass::ReadIndex(RunContext& ctx, AreaFiles& f, const Area& area) {
  Stream& x = f.old().index();
  if (GuardedRead(ctx, idx_.b.data(), FileIdxRecord::kSize, 1, x) == 1) return true;
  if (x.error() != 0) ReadFailed(f, area.number);
  idx_.Clear();
  return false;
}

// The current record's description from the old description file: the
// bytes from its offset up to its zero byte (or the end of the file),
// however long. An offset of -1, below it, or at or beyond the end of the
// file gives an empty description.
void FilePass::ReadDescription(RunContext& ctx, AreaFiles& f, const Area& area) {
  desc_.clear();
  const int64_t off = hdr_.desc_offset();
  // -1 is no description; anything else outside the file points nowhere.
  if (off < 0 || off >= text_length_) return;
  Stream& t = f.old().text();
  if (t.Seek(off, SEEK_SET) != 0) {
    if (area.jobs.update) ReadFailed(f, area.number);
    return;
  }
  if (GuardedReadUntilZero(ctx, &desc_, text_length_ - off, t) != 0 && t.error() != 0 &&
      area.jobs.update)
    ReadFailed(f, area.number);
}

// Under /U: the current record, its index record (the next one of the old
// index file, when there is one) and its description into the new file
// base (NewBase::Append).
void FilePass::WriteFileRecord(RunContext& ctx, AreaFiles& f, const Area& area) {
  idx_read_ = ReadIndex(ctx, f, area);
  AreaUpdate& update = *f.update();
  update.EnsureWritten(update.new_base().Append(ctx, hdr_, idx_read_ ? &idx_ : nullptr, desc_));
}

AreaStats FilePass::ProcessAreaFiles(RunContext& ctx, const Area& area, AreaFiles& f,
                                     std::span<AreaConsumer* const> consumers) {
  Platform& p = ctx.platform;
  const RunSettings& s = ctx.settings;
  const DescSettings ds = DescSettingsOf(s);
  const bool update = area.jobs.update;
  const uint16_t n = area.number;

  AreaStats stats;
  bool header_text_passed = false;  // a record that is not header text was seen
  int prev_name_length = 0;
  OldBase& old = f.old();
  text_length_ = std::max<int64_t>(old.text().Length(), 0);
  ShowTotals(ctx, stats);

  const int64_t header_length = std::max<int64_t>(old.header().Length(), 0);
  const int32_t record_count =
      static_cast<int32_t>(std::min<int64_t>(header_length / FileHdrRecord::kSize, INT32_MAX));
  int32_t record_counter = 0;
  ctx.display->AreaProgress(0, record_count);
  int64_t record_pos = 0;
  bool have = false;
  if (record_count != 0) {
    record_pos = old.header().Tell();
    have = ReadHeader(ctx, f, area);
  }

  std::string_view name = area.record.name();
  const int len = static_cast<int>(name.size());
  ShowMessage(ctx, "Decoding Area .... : %d %*.*s", n, len, len, name.data());
  ShowMessage(ctx, "Memory available.. : %lu - Stack Available : %d", p.MemoryAvailable(),
              p.StackAvailable());

  while (have) {
    ReadDescription(ctx, f, area);
    const bool file_record = !hdr_.is_text();
    if (file_record) {
      ReformatResult r = ReformatDesc(desc_, s.linelen, ds, work_, /*trim_before_wrap=*/true);
      if (r == ReformatResult::kReformatted) {
        TrimTrailing(desc_);
      } else if (r == ReformatResult::kWidthBelowOne && !linelen_warned_) {
        linelen_warned_ = true;
        ShowMessage(ctx, "LINELEN below 1 : descriptions are not wrapped");
      }
    }
    ++record_counter;

    if (file_record) {
      ctx.display->AreaProgress(record_counter, record_count);
      AddFileToStats(stats, hdr_.name(), hdr_.size(), hdr_.downloads());
      // Formatting the four totals costs more than the rest of a record's
      // bookkeeping; the display shows them at a bounded rate anyway, so
      // they are written every so many files and when the area is done.
      if (stats.files() % kTotalsEvery == 0) {
        ShowTotals(ctx, stats);
        ctx.display->Refresh(false);
      }
    }

    const bool header_text = IsHeaderTextRecord(hdr_);
    if (!header_text) header_text_passed = true;

    if (header_text_passed && !consumers.empty()) {
      PassRecord r(hdr_, desc_, ds, layout_);
      r.prev_name_length = prev_name_length;
      r.position = update ? f.update()->new_base().header_position() : record_pos;
      for (AreaConsumer* c : consumers) c->Take(ctx, r);
    }

    if (update) {
      if (area.jobs.header_text && header_text) {
        // The header update writes the header text afresh: the old record
        // goes, with its index record and its description.
        idx_read_ = ReadIndex(ctx, f, area);
      } else {
        WriteFileRecord(ctx, f, area);
      }
    }
    prev_name_length = hdr_.name_length();
    record_pos = old.header().Tell();
    have = ReadHeader(ctx, f, area);
  }
  ShowTotals(ctx, stats);
  ctx.display->Refresh(false);
  return stats;
}

}  // namespace volken
