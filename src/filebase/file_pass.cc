#include "filebase/file_pass.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "filebase/area_files.h"
#include "run/guarded.h"
#include "run/messages.h"
#include "run/passes.h"
#include "screen/status.h"
#include "text/blank_trim.h"
#include "text/desc_layout.h"
#include "text/desc_wrap.h"

namespace volken {

namespace {

// Descriptions are read in pieces until their zero byte, none is cut: a
// first small one that most fit, then pieces of the old 2000-byte buffer.
constexpr size_t kDescFirstPiece = 256;
constexpr size_t kDescPiece = 2000;
// The running totals on the status screen are redrawn every this many files.
constexpr int32_t kTotalsEvery = 64;

[[noreturn]] void ReadFailed(RunContext& ctx, uint16_t n) {
  FailUpdate(ctx, n, Format("Error in reading RA area : %d", n));
}

void ShowTotals(RunContext& ctx, const AreaStats& s) {
  ShowAreaTotals(ctx.screen, s.files(), s.total_kb(), s.download_kb(), s.downloads());
}

// The next header record of the old header file; false at its end.
bool ReadHeader(RunContext& ctx, FileBaseState& st, uint16_t n) {
  Stream& h = *st.files.old_hdr;
  if (GuardedRead(ctx, st.hdr.b.data(), FileHdrRecord::kSize, 1, h) == 1) return true;
  // A read error must not pass for the end: under /U the base would be cut.
  if (h.error() != 0 && ctx.settings.update) ReadFailed(ctx, n);
  return false;
}

// The next record of the old index file into st.idx; false when there is
// none (an index shorter than the header).
bool ReadIndex(RunContext& ctx, FileBaseState& st, uint16_t n) {
  Stream& x = *st.files.old_idx;
  if (GuardedRead(ctx, st.idx.b.data(), FileIdxRecord::kSize, 1, x) == 1) return true;
  if (x.error() != 0) ReadFailed(ctx, n);
  st.idx.Clear();
  return false;
}

// Steps 6 to 15 of the pass for the record in st.hdr.
void ProcessRecord(RunContext& ctx, FileBaseState& st, const DescSettings& ds, uint16_t n) {
  const RunSettings& s = ctx.settings;
  st.desc.clear();
  st.layout.clear();
  ReadDescription(ctx, st, n);

  const bool file_record = !st.hdr.is_text();
  if (file_record) {
    ReformatResult r = ReformatDesc(st.desc, s.linelen, ds, st.work, /*trim_before_wrap=*/true);
    if (r == ReformatResult::kReformatted) {
      TrimTrailing(st.desc);
    } else if (r == ReformatResult::kWidthBelowOne && !st.linelen_warned) {
      st.linelen_warned = true;
      ShowMessage(ctx, "LINELEN below 1 : descriptions are not wrapped");
    }
  }
  st.laid_out = false;
  ++st.record_counter;

  if (file_record) {
    st.bar_drawn = ProgressBar(ctx.screen, 1, 6, kBarAttr, 78, kBarChar, st.record_counter,
                               st.record_count, st.bar_drawn);
    AddFileToStats(st.stats, st.hdr.name(), st.hdr.size(), st.hdr.downloads());
    // Formatting the four totals costs more than the rest of a record's
    // bookkeeping; the display shows them at a bounded rate anyway, so they
    // are written every so many files and when the area is done.
    if (st.stats.files() % kTotalsEvery == 0) {
      ShowTotals(ctx, st.stats);
      if (ctx.refresh_display) ctx.refresh_display(false);
    }
  }

  const bool marker = IsMarkerRecord(st.hdr);
  if (!marker) st.marker_passed = true;

  if (s.export_bbs && st.marker_passed) {
    if (!file_record) {
      st.layout.assign("\r\n").append(st.desc).append("\r\n");
    } else if (s.desc_begin != 0) {
      PrefixDesc(st.desc, st.layout, ds);
    } else {
      IndentDesc(st.desc, st.layout, ds);
      st.laid_out = true;
    }
    WriteFilesBbsEntry(ctx, n);
  }

  if (ctx.list_blocks > 0 && st.marker_passed) {
    if (!file_record) {
      st.layout.assign(st.desc).append("\r\n");
    } else if (!st.laid_out) {
      IndentDesc(st.desc, st.layout, ds);
      st.laid_out = true;
    }
    AddRecordToLists(ctx, n);
  }

  if (s.update) {
    if (s.add_header_ra && marker) {
      // The header update writes the header text afresh: the old record
      // goes, with its index record and its description.
      st.idx_read = ReadIndex(ctx, st, n);
    } else {
      WriteFileRecord(ctx, n);
    }
  }
  st.prev_name_length = st.hdr.name_length();
}

void RunFilePass(RunContext& ctx, FileBaseState& st, uint16_t n) {
  Platform& p = ctx.platform;
  AreaFiles& f = st.files;
  const DescSettings ds = DescSettingsOf(ctx);

  st.marker_passed = false;
  st.prev_name_length = 0;
  st.text_length = std::max<int64_t>(f.old_txt->Length(), 0);
  st.stats.Clear();
  ShowTotals(ctx, st.stats);

  const int64_t header_length = std::max<int64_t>(f.old_hdr->Length(), 0);
  st.record_count =
      static_cast<int32_t>(std::min<int64_t>(header_length / FileHdrRecord::kSize, INT32_MAX));
  st.record_counter = 0;
  st.bar_drawn = 0;
  st.record_pos = 0;
  bool have = false;
  if (st.record_count != 0) {
    st.record_pos = f.old_hdr->Tell();
    have = ReadHeader(ctx, st, n);
  }

  std::string_view name = ctx.area.name();
  const int len = static_cast<int>(name.size());
  ShowMessage(ctx, "Decoding Area .... : %d %*.*s", n, len, len, name.data());
  ShowMessage(ctx, "Memory available.. : %lu - Stack Available : %d", p.MemoryAvailable(),
              p.StackAvailable());

  while (have) {
    ProcessRecord(ctx, st, ds, n);
    st.record_pos = f.old_hdr->Tell();
    have = ReadHeader(ctx, st, n);
  }
  ShowTotals(ctx, st.stats);
  if (ctx.refresh_display) ctx.refresh_display(false);
}

}  // namespace

DescSettings DescSettingsOf(const RunContext& ctx) {
  const RunSettings& s = ctx.settings;
  DescSettings d;
  d.dowrap = s.dowrap != 0;
  d.wrap = s.wrap != 0;
  d.striphigh = s.strip_high != 0;
  d.fullstrip = s.full_strip != 0;
  d.linelen = s.linelen;
  d.firstx = s.firstx;
  d.descbegin = s.desc_begin;
  d.strip = MakeStripSet(ctx.strip_codes);
  return d;
}

void ReadDescription(RunContext& ctx, FileBaseState& st, uint16_t n) {
  st.desc.clear();
  const int64_t off = st.hdr.desc_offset();
  // -1 is no description; anything else outside the file points nowhere.
  if (off < 0 || off >= st.text_length) return;
  Stream& t = *st.files.old_txt;
  if (t.Seek(off, SEEK_SET) != 0) {
    if (ctx.settings.update) ReadFailed(ctx, n);
    return;
  }
  int64_t remaining = st.text_length - off;
  char piece_buf[kDescPiece];
  size_t want = kDescFirstPiece;
  while (remaining > 0) {
    const size_t piece =
        static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(want)));
    if (GuardedRead(ctx, piece_buf, piece, 1, t) != 1) {
      if (t.error() != 0 && ctx.settings.update) ReadFailed(ctx, n);
      return;
    }
    const void* zero = std::memchr(piece_buf, 0, piece);
    if (zero != nullptr) {
      st.desc.append(piece_buf, static_cast<size_t>(static_cast<const char*>(zero) - piece_buf));
      return;
    }
    st.desc.append(piece_buf, piece);
    remaining -= static_cast<int64_t>(piece);
    want = kDescPiece;
  }
}

void WriteFileRecord(RunContext& ctx, uint16_t n) {
  FileBaseState& st = FileBase(ctx);
  AreaFiles& f = st.files;
  st.idx_read = ReadIndex(ctx, st, n);
  if (!st.desc.empty()) {
    const int64_t at = f.new_txt->Tell();
    // An offset is a signed 32-bit field; a file beyond it cannot be pointed into.
    if (at > INT32_MAX) FailUpdate(ctx, n, kUpdateErrorText[kTextFile]);
    st.hdr.set_desc_offset(static_cast<int32_t>(at));
    st.idx.set_desc_offset(static_cast<int32_t>(at));
    // With its zero byte, which a std::string keeps behind its end.
    if (GuardedWrite(ctx, st.desc.c_str(), st.desc.size() + 1, 1, *f.new_txt) != 1)
      FailUpdate(ctx, n, kUpdateErrorText[kTextFile]);
  } else {
    st.hdr.set_desc_offset(-1);
    st.idx.set_desc_offset(-1);
  }
  if (GuardedWrite(ctx, st.hdr.b.data(), FileHdrRecord::kSize, 1, *f.new_hdr) != 1)
    FailUpdate(ctx, n, kUpdateErrorText[kHeaderFile]);
  if (st.idx_read && GuardedWrite(ctx, st.idx.b.data(), FileIdxRecord::kSize, 1, *f.new_idx) != 1)
    FailUpdate(ctx, n, kUpdateErrorText[kIndexFile]);
}

void ProcessAreaFiles(RunContext& ctx, uint16_t n) {
  FileBaseState& st = FileBase(ctx);
  WithBackupsGuarded(ctx, [&] { RunFilePass(ctx, st, n); });
}

}  // namespace volken
