/*
 * Feeds the records of the area pass to the configured file lists and completes those lists at the
 * end of the run. SelectListsForArea marks the blocks that take an area, Take then passes its
 * records through the filters of the marked ones, and FinishAreaInLists writes the footer, fills
 * in the header and adds the area to the list's totals. After the last area FinishGeneralLists
 * needs those totals for banner and bottom, and must run before CommitLists, which gives up the
 * output files. Block 0 holds defaults and is skipped throughout.
 */
#include "lists/file_lists.h"

#include <cstdio>

#include "core/guarded.h"
#include "core/messages.h"
#include "filebase/template_values.h"
#include "lists/list_files.h"
#include "lists/list_filters.h"
#include "template/template_expansion.h"

namespace volken {

namespace {

// "%-*.*s" with the field's own length: the text up to a zero byte, padded
// with blanks to that length.
void AppendPadded(std::string& out, std::string_view field) {
  const std::string_view text = UpToZero(field);
  out.append(text);
  out.append(field.size() - text.size(), ' ');
}

int32_t Add32(int32_t a, int32_t b) {
  // Goes through unsigned, where overflow wraps instead of being undefined: 2147483647 plus 1
  // gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A list's totals take one more area: the counters are added; the largest
// and the most downloaded file are replaced only by a greater value, so the
// earlier area keeps a tie.
void AddAreaToTotals(AreaStats& t, const AreaStats& a) {
  t.set_total_kb(Add32(t.total_kb(), a.total_kb()));
  t.set_files(Add32(t.files(), a.files()));
  t.set_download_kb(Add32(t.download_kb(), a.download_kb()));
  t.set_downloads(Add32(t.downloads(), a.downloads()));
  if (a.largest_size() > t.largest_size()) {
    t.set_largest_size(a.largest_size());
    t.set_largest_name(a.largest_name());
  }
  if (a.most_downloads() > t.most_downloads()) {
    t.set_most_downloads(a.most_downloads());
    t.set_most_downloaded_name(a.most_downloaded_name());
  }
}

}  // namespace

FileLists::FileLists(ListDatabase* database) : database_(database) {}

FileLists::~FileLists() = default;

bool FileLists::needs_area_stats_file() const {
  if (area_stats_requested_) return true;
  // The ranking reports draw on the per-area records, so one list with NTOPAREA set is enough to
  // need the file.
  for (int k = 1; k < block_count(); ++k)
    if (defs_[k].ntoparea != 0) return true;
  return false;
}

void FileLists::Put(int k, std::string_view bytes) {
  // A list without an output file drops the bytes here, so callers need not test for one.
  if (OutputFile* f = runs_[k].file.get()) f->Put(bytes);
}

TemplateContext FileLists::GeneralContext(const RunContext& ctx) const {
  TemplateContext t = AreaTemplateContext(ctx, nullptr, nullptr);
  // The general texts belong to no area, so group codes take the group of the area selected last.
  t.group = &last_group_;
  return t;
}

// Call before the area's records arrive: it sets the area, path prefix and flags that AddRecord
// reads. Returns how many lists take the area, 0 meaning none does.
int FileLists::SelectListsForArea(RunContext& ctx, const Area& area) {
  area_ = &area;
  // The start of every path list line of the area.
  path_start_.clear();
  AppendPadded(path_start_, area.record.path());
  path_start_ += '\\';
  last_group_ = area.group;
  int count = 0;
  for (int k = 1; k < block_count(); ++k) {
    const FileListDef& d = defs_[k];
    ListRun& run = runs_[k];
    // Cleared before the test, so a list that passes over this area keeps no state from the one
    // before.
    run.active = run.collecting = run.header_written = false;
    if (run.held || !ListTakesArea(d, area.record, area.number)) continue;
    ++count;
    run.area_stats.Clear();
    const bool has_file = run.file != nullptr;
    if (ctx.settings.file_close && has_file) ShowText(ctx, "Opening Filelist : " + d.output_name);
    run.active = has_file;
    // A list without a file still takes records when its top-ten table, area records or database
    // need them.
    run.collecting = d.ntopdl != 0 || d.ntoparea != 0 || d.database_enabled;
  }
  return count;
}

void FileLists::WriteAreaHeader(RunContext& ctx, int k) {
  const FileListDef& d = defs_[k];
  ListRun& run = runs_[k];
  // Read again for each area and kept with its codes raw, since the statistics they show are known
  // at the area's end.
  if (!ReadTemplate(ctx, d.header_name, &run.header))
    FatalText(Format("Enable to create filelist top %03d ", k) + d.output_name + " " +
              d.header_name);
  if (run.active && run.file) {
    // Remembered so that FinishAreaInLists can come back and write the expanded text over this
    // one.
    run.header_position = run.file->stream().Tell();
    Put(k, run.header);
  }
  run.header_written = true;
}

void FileLists::Take(RunContext& ctx, const PassRecord& r) {
  for (int k = 1; k < block_count(); ++k) AddRecord(ctx, k, r);
}

void FileLists::AddRecord(RunContext& ctx, int k, const PassRecord& r) {
  const FileListDef& d = defs_[k];
  ListRun& run = runs_[k];
  const FileHdrRecord& h = r.hdr();
  const Area& area = *area_;
  if (d.only_free && !IsFreeFile(h, area.record)) return;
  if (!run.active && !run.collecting) return;
  if ((h.attribute() & FileHdrRecord::kUnlisted) != 0) return;
  const uint32_t upload = h.upload_datetime();
  if (d.new_days != 0 && !IsNewEnough(upload, d.new_days, ctx.stamp, PackedTime(ctx.stamp))) return;
  // OLDDAYS is held negated, so the test for new files gets a negative count here and selects old
  // ones.
  if (d.old_days != 0 && !IsNewEnough(upload, d.old_days, ctx.stamp, PackedTime(ctx.stamp))) return;
  if (d.since_last_run && !IsAfterLastRun(upload, last_run_)) return;

  const bool writes = run.active && !d.path_list;
  const bool stores = database_ != nullptr && d.database_enabled;
  const bool file_record = r.file_record();
  std::string_view layout;
  if (file_record) {
    if (!d.missing && (h.attribute() & FileHdrRecord::kMissing) != 0) return;
    // Written with the first record that passes the filters, so an area contributing nothing
    // leaves no header. The flag covers text records, which bring the header but do not raise the
    // file count.
    if (run.area_stats.files() == 0 && !run.header_written && writes) WriteAreaHeader(ctx, k);
    AddFileToStats(run.area_stats, h.name(), h.size(), h.downloads());
    if (run.active && d.path_list) {
      line_.assign(path_start_);
      AppendPadded(line_, h.name());
      line_ += "\r\n";
      Put(k, line_);
    }
    entry_.clear();
    if (writes && run.entry) {
      // Expanded where it goes out: the entry ends at its first zero byte.
      run.entry->Expand(entry_, AreaTemplateContext(ctx, &area, &h));
      // Cut now, because the description is appended next and would otherwise stand behind a zero
      // byte.
      entry_.resize(UpToZero(entry_).size());
    }
    if (d.ntopdl != 0)
      run.top_ten.Enter(area.number, h.downloads(), static_cast<int32_t>(r.position), h.name());
    if (writes || stores) layout = r.Indented();
    if (stores) database_->StoreFileRecord(ctx, k, area, r, layout);
  } else {
    if (writes) {
      // Without INCLUDE a written list ends here, before the header, so text records alone do not
      // open an area in it.
      if (!d.include) return;
      if (run.area_stats.files() == 0 && !run.header_written) WriteAreaHeader(ctx, k);
    }
    entry_.clear();
    text_layout_.assign(r.desc()).append("\r\n");
    layout = text_layout_;
    if (stores && d.include) database_->StoreFileRecord(ctx, k, area, r, layout);
  }
  if (!writes) return;
  // The entry goes out in one write.
  entry_ += layout;
  if (file_record) entry_ += run.separator_line;
  // An empty layout brings no line end of its own, so one is added; with ADDBLANK on too it is
  // still a single CR LF.
  if ((d.add_blank && file_record) || layout.empty()) entry_ += "\r\n";
  Put(k, entry_);
}

void FileLists::WriteAreaFooter(RunContext& ctx, int k, const Area& area) {
  const FileListDef& d = defs_[k];
  if (d.footer_name.empty()) return;
  std::string footer;
  if (!ReadTemplate(ctx, d.footer_name, &footer))
    FatalText(Format("Enable to create filelist top %03d ", k) + d.output_name);
  // Expanded before it is written, unlike the header, as the area's statistics are final by now.
  ExpandAreaCodes(footer, area.number, runs_[k].area_stats, AreaCodeTable::kArea,
                  AreaTemplateContext(ctx, &area, nullptr));
  Put(k, footer);
}

void FileLists::FinishAreaInLists(RunContext& ctx, const Area& area, Stream* area_stats_file) {
  ShowMessage(ctx, "Updating filelists AREA statistics");
  for (int k = 1; k < block_count(); ++k) {
    const FileListDef& d = defs_[k];
    ListRun& run = runs_[k];
    if (run.active) {
      // Also an area where the list took text records only: no raw codes
      // may stay in the list.
      if (run.header_written && !d.path_list) {
        // The footer goes first, while the stream still stands behind the last entry; filling in
        // the header moves it.
        WriteAreaFooter(ctx, k, area);
        ExpandAreaCodes(run.header, area.number, run.area_stats, AreaCodeTable::kArea,
                        AreaTemplateContext(ctx, &area, nullptr));
        // The expanded header has the raw one's length: it goes over it,
        // and the entries behind it stay where they are.
        OutputFile& f = *run.file;
        if (!f.failed()) {
          if (f.stream().Seek(run.header_position, SEEK_SET) != 0) f.MarkFailed();
          f.Put(run.header);
          // Back to the end, or the next area would overwrite the entries behind this header.
          if (!f.failed() && f.stream().Seek(0, SEEK_END) != 0) f.MarkFailed();
        }
      }
      // FILECLOSE: the list file as a close would leave it.
      if (ctx.settings.file_close && run.file) run.file->Flush();
    }
    run.header.clear();
    if (run.active || run.collecting) {
      if (d.ntoparea != 0 && area_stats_file != nullptr) {
        AreaStatRecord rec;
        rec.set_area(static_cast<int16_t>(area.number));
        rec.set_list(static_cast<int16_t>(k));
        rec.set_stats(run.area_stats);
        if (area_stats_file->Seek(0, SEEK_END) != 0 ||
            GuardedWrite(ctx, rec.b.data(), AreaStatRecord::kSize, 1, *area_stats_file) != 1) {
          // Shown for the first failure; later ones just set the flags again.
          if (!area_stats_failed_)
            ShowMessage(ctx, "Error in writing 'AREATMP.STC' statistics file");
          area_stats_failed_ = true;
          ctx.output_failed = true;
        }
      }
      run.active = run.collecting = false;
      AddAreaToTotals(run.totals, run.area_stats);
    }
    run.header_written = false;
  }
  area_ = nullptr;
}

void FileLists::FinishGeneralLists(RunContext& ctx) {
  ShowMessage(ctx, "Updating general filelists Statistics");
  for (int k = 1; k < block_count(); ++k) {
    const ListRun& run = runs_[k];
    // An empty list is deleted when the lists are put in place.
    if (!run.file || defs_[k].path_list || run.totals.files() == 0) continue;
    FinishList(ctx, k);
  }
}

// The banner's total codes filled in, in place, and the bottom appended.
void FileLists::FinishList(RunContext& ctx, int k) {
  const FileListDef& d = defs_[k];
  ListRun& run = runs_[k];
  OutputFile& f = *run.file;
  Stream& s = f.stream();
  if (!f.failed() && run.banner_length > 0) {
    // The banner is read back from the list itself, and its expansion must keep the length, as the
    // lists' further text follows directly.
    std::string banner(static_cast<size_t>(run.banner_length), '\0');
    if (s.Seek(0, SEEK_SET) != 0 || GuardedRead(ctx, banner.data(), banner.size(), 1, s) != 1 ||
        s.Seek(0, SEEK_SET) != 0) {
      f.MarkFailed();
    } else {
      ExpandAreaCodes(banner, 0, run.totals, AreaCodeTable::kTotal, GeneralContext(ctx));
      f.Put(banner);
    }
    if (!f.failed() && s.Seek(0, SEEK_END) != 0) f.MarkFailed();
  }
  if (!d.bottom_name.empty()) {
    std::string bottom;
    if (!ReadTemplate(ctx, d.bottom_name, &bottom))
      FatalText(Format("Enable to open filelist bottom %03d ", k) + d.output_name);
    ExpandAreaCodes(bottom, 0, run.totals, AreaCodeTable::kTotal, GeneralContext(ctx));
    f.Put(bottom);
  }
}

void FileLists::CommitLists(RunContext& ctx) {
  for (int k = 1; k < block_count(); ++k) {
    const FileListDef& d = defs_[k];
    ListRun& run = runs_[k];
    if (!run.file) continue;
    // The file count decides, not the size: a list holding just a banner or text records counts as
    // empty. A path list is kept even when empty.
    if (!d.path_list && run.totals.files() == 0) {
      // A list without files is no list: the old one of its name goes too.
      run.file->Discard();
      run.file.reset();
      if (OutputFile::Remove(ctx, d.output_name) != 0) {
        ShowText(ctx, Format("Error in deleting filelist %03d : ", k) + d.output_name);
        ctx.output_failed = true;
      }
      continue;
    }
    run.file->Finish(Format("Error in writing filelist %03d : ", k));
    run.file.reset();
  }
}

void FileLists::WriteLastRunStamps(RunContext& ctx) {
  for (Stamp& s : stamps_) {
    if (!s.file) continue;  // one that cannot be trusted stays as it is
    LastRunStamp stamp;
    // The time the run started, not the present one, so a file uploaded while the run was going
    // still counts as new next time.
    stamp.set_time(ctx.stamp);
    s.file->Put(stamp.b.data(), LastRunStamp::kSize);
    s.file->Finish("Error in writing last run stamp : ");
    s.file.reset();
  }
  stamps_.clear();
}

}  // namespace volken
