#include "filebase/ra_header.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "core/messages.h"
#include "filebase/area_files.h"
#include "filebase/template_values.h"
#include "template/template_expansion.h"
#include "text/blank_trim.h"

namespace volken {

namespace {

// The longest text an in-place refresh looks at: a header line holds at
// most 255 characters, so an old text of 256 always has room.
constexpr size_t kOldTextMax = 256;

// The next line of the header text file, cleaned; false at its end.
bool NextLine(RunContext& ctx, Stream& in, std::string& line) {
  if (!in.GetLine(&line, 255)) return false;
  CheckLineEnds(ctx, ctx.settings.ra_header, line);
  CleanCfgLine(line);
  return true;
}

void ExpandLine(RunContext& ctx, std::string& line, const Area& area, const AreaStats& stats) {
  ExpandAreaCodes(line, area.number, stats, AreaCodeTable::kArea,
                  AreaTemplateContext(ctx, &area, nullptr));
}

// Under /U: the placeholders at the start of the new header and index files
// become the header text records, their texts appended to the new
// description file.
void RebuildHeaderText(RunContext& ctx, AreaUpdate& update, Stream& in, const Area& area,
                       const AreaStats& stats) {
  NewBase& base = update.new_base();
  update.EnsureWritten(base.Rewind());
  bool lines_left = true;
  std::string line;
  // One record per placeholder and no more: behind them stand the area's
  // own records.
  for (int i = 0; i < base.room(); ++i) {
    if (lines_left) lines_left = NextLine(ctx, in, line);
    if (!lines_left) line.clear();  // the header text shrank during the run
    ExpandLine(ctx, line, area, stats);
    FileHdrRecord hdr;
    MarkHeaderText(hdr, line.size());
    FileIdxRecord idx;
    update.EnsureWritten(base.Fill(ctx, hdr, idx, line));
  }
}

// The text a record's description offset points at, up to its zero byte
// and at most kOldTextMax bytes.
std::string OldText(RunContext& ctx, Stream& txt, int64_t offset) {
  std::string text(kOldTextMax, '\0');
  if (txt.Seek(offset, SEEK_SET) != 0) return std::string();
  size_t got = GuardedRead(ctx, text.data(), 1, text.size(), txt);
  text.resize(got);
  return text.substr(0, text.find('\0'));
}

[[noreturn]] void NoRoom(RunContext& ctx) {
  ShowMessage(ctx, "Not enough room to update RA Header");
  ShowMessage(ctx, "Run Quintor with the Remote Access Update command line first");
  Fatal(ctx, "Switch the DOWRAP keyword OFF to Accelerate process");
}

// One header text record to refresh in place: its line and what stands
// on disk for it.
struct Refresh {
  std::string line;  // cleaned, not yet expanded
  FileHdrRecord hdr;
  FileIdxRecord idx;
  bool have_idx = false;   // an index shorter than the header has none
  bool points_in = false;  // its offset lies in the description file
  int64_t old_offset = 0;
  int64_t old_length = 0;  // its old text, up to the zero byte
  // Where the text that runs into its room starts: behind the last zero
  // byte before its offset (a description starting from there on reads on
  // into the room).
  int64_t text_start = 0;
  bool shared = false;  // another record's description lies in its room
};

// The position behind the last zero byte before `offset` of the
// description file (0 when there is none).
int64_t TextStart(RunContext& ctx, Stream& txt, int64_t offset) {
  char piece[4096];
  int64_t end = offset;
  while (end > 0) {
    const int64_t from =
        end > static_cast<int64_t>(sizeof piece) ? end - static_cast<int64_t>(sizeof piece) : 0;
    const size_t n = static_cast<size_t>(end - from);
    if (txt.Seek(from, SEEK_SET) != 0 || GuardedRead(ctx, piece, n, 1, txt) != 1) return end;
    for (size_t i = n; i > 0; --i)
      if (piece[i - 1] == '\0') return from + static_cast<int64_t>(i);
    end = from;
  }
  return 0;
}

// Every description offset of the area's old header and index records,
// with the number of its record.
std::vector<std::pair<size_t, int64_t>> AllOffsets(RunContext& ctx, OldBase& base) {
  std::vector<std::pair<size_t, int64_t>> offsets;
  if (base.header().Seek(0, SEEK_SET) == 0) {
    FileHdrRecord r;
    for (size_t i = 0; GuardedRead(ctx, r.b.data(), FileHdrRecord::kSize, 1, base.header()) == 1;
         ++i)
      offsets.emplace_back(i, r.desc_offset());
  }
  if (base.index().Seek(0, SEEK_SET) == 0) {
    FileIdxRecord r;
    for (size_t i = 0; GuardedRead(ctx, r.b.data(), FileIdxRecord::kSize, 1, base.index()) == 1;
         ++i)
      offsets.emplace_back(i, r.desc_offset());
  }
  return offsets;
}

// The end of the description file, or one byte further when its last text
// has no zero byte: that text runs to the end of the file and must not run
// on into what is appended (the byte between reads as zero).
int64_t AppendStart(RunContext& ctx, Stream& txt, int64_t text_end) {
  char last = 0;
  if (text_end > 0 && txt.Seek(text_end - 1, SEEK_SET) == 0 &&
      GuardedRead(ctx, &last, 1, 1, txt) == 1 && last != '\0')
    return text_end + 1;
  return text_end;
}

// Where a text of `length` bytes appended for record `self` goes: at
// `start`, or further on when an offset of another
// record points beyond the end into where it would stand. Such an offset
// reads an empty description now and must not come to read the header
// text; the gap reads as zero bytes. `offsets` is sorted by offset.
int64_t AppendPlace(int64_t start, size_t length,
                    const std::vector<std::pair<size_t, int64_t>>& offsets, size_t self) {
  int64_t at = start;
  for (const auto& [owner, d] : offsets) {
    if (owner == self || d < at) continue;
    if (d > at + static_cast<int64_t>(length)) break;
    at = d + 1;
  }
  return at;
}

// Marks the refreshes whose room (the old text and its zero byte) holds
// another record's description, or is the end of one that starts before
// it: writing there would damage it.
void MarkSharedRooms(const std::vector<std::pair<size_t, int64_t>>& offsets,
                     std::vector<Refresh>& refreshes) {
  for (const auto& [i, at] : offsets) {
    for (size_t k = 0; k < refreshes.size(); ++k) {
      Refresh& x = refreshes[k];
      if (k != i && x.points_in && at >= x.text_start && at <= x.old_offset + x.old_length)
        x.shared = true;
    }
  }
}

// Writes `bytes` at `at` of `s` and flushes; false when it did not go
// through.
bool WriteThrough(RunContext& ctx, Stream& s, int64_t at, const void* bytes, size_t n) {
  return s.Seek(at, SEEK_SET) == 0 && GuardedWrite(ctx, bytes, n, 1, s) == 1 &&
         GuardedFlush(ctx, s) == 0;
}

// Without /U: the header text records an earlier update wrote are refreshed
// where they stand. A line that fits its old text overwrites it; a longer
// one, one whose record points nowhere, or one whose room another record's
// description uses, is appended to the description file first (behind any
// offset of another record that points beyond the end, so that a damaged
// record never comes to show it), and the records point there only once
// that write went through. A write that
// fails ends the run like a failed update write, the records as they were
// (an appended text that did not go through is cut off again).
void RefreshHeaderText(RunContext& ctx, AreaFiles& f, Stream& in, const Area& area,
                       const AreaStats& stats) {
  OldBase& base = f.old();
  Stream& hdr_file = base.header();
  Stream& idx_file = base.index();
  Stream& txt_file = base.description();
  std::vector<Refresh> refreshes;
  bool no_room = false;
  std::string line;
  while (NextLine(ctx, in, line)) {
    const size_t i = refreshes.size();
    Refresh x;
    x.line = line;
    const bool have_hdr =
        hdr_file.Seek(static_cast<int64_t>(i) * FileHdrRecord::kSize, SEEK_SET) == 0 &&
        GuardedRead(ctx, x.hdr.b.data(), FileHdrRecord::kSize, 1, hdr_file) == 1;
    x.have_idx = idx_file.Seek(static_cast<int64_t>(i) * FileIdxRecord::kSize, SEEK_SET) == 0 &&
                 GuardedRead(ctx, x.idx.b.data(), FileIdxRecord::kSize, 1, idx_file) == 1;
    if (!have_hdr || !IsHeaderTextRecord(x.hdr)) {
      // The lines before this one are refreshed, then the run ends.
      no_room = true;
      break;
    }
    x.old_offset = x.hdr.desc_offset();
    x.points_in = x.old_offset >= 0 && x.old_offset < txt_file.Length();
    if (x.points_in) {
      x.old_length = static_cast<int64_t>(OldText(ctx, txt_file, x.old_offset).size());
      x.text_start = TextStart(ctx, txt_file, x.old_offset);
    }
    refreshes.push_back(std::move(x));
  }
  std::vector<std::pair<size_t, int64_t>> offsets = AllOffsets(ctx, base);
  std::sort(offsets.begin(), offsets.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  MarkSharedRooms(offsets, refreshes);

  for (size_t self = 0; self < refreshes.size(); ++self) {
    Refresh& x = refreshes[self];
    const int64_t hdr_at = static_cast<int64_t>(self) * FileHdrRecord::kSize;
    const int64_t idx_at = static_cast<int64_t>(self) * FileIdxRecord::kSize;
    const bool append =
        !x.points_in || x.shared || static_cast<int64_t>(x.line.size()) > x.old_length;
    const int64_t text_end = txt_file.Length();
    const int64_t at =
        append ? AppendPlace(AppendStart(ctx, txt_file, text_end), x.line.size(), offsets, self)
               : x.old_offset;
    if (at < 0 || at > INT32_MAX) continue;  // no offset can point there: left as it is
    ExpandLine(ctx, x.line, area, stats);
    // A write that did not go through must not land later either; a text
    // appended for it is cut off again, and the records stay as they were.
    auto fail = [&](BaseFile which) {
      for (Stream* st : {&txt_file, &hdr_file, &idx_file}) st->DiscardPendingWrites();
      if (append && text_end >= 0) txt_file.SetLength(text_end);
      f.Fail(kUpdateErrorText[which]);
    };
    if (!WriteThrough(ctx, txt_file, at, x.line.c_str(), x.line.size() + 1)) fail(kDescriptionFile);
    const FileHdrRecord old_hdr = x.hdr;
    x.hdr.set_desc_offset(static_cast<int32_t>(at));
    x.idx.set_desc_offset(static_cast<int32_t>(at));
    MarkHeaderText(x.hdr, x.line.size());
    if (!WriteThrough(ctx, hdr_file, hdr_at, x.hdr.b.data(), FileHdrRecord::kSize))
      fail(kHeaderFile);
    if (x.have_idx && !WriteThrough(ctx, idx_file, idx_at, x.idx.b.data(), FileIdxRecord::kSize)) {
      idx_file.DiscardPendingWrites();
      WriteThrough(ctx, hdr_file, hdr_at, old_hdr.b.data(), FileHdrRecord::kSize);
      fail(kIndexFile);
    }
  }
  if (no_room) NoRoom(ctx);
}

}  // namespace

void MarkHeaderText(FileHdrRecord& hdr, size_t length) {
  std::string password = Format("TIVEK%zu", length);
  // Ended by a zero byte too: the header text test reads it as a C string.
  hdr.set_terminated_password(password);
  hdr.set_attribute(hdr.attribute() | kHeaderTextAttr);
}

void UpdateRaHeader(RunContext& ctx, const Area& area, AreaFiles& f, const AreaStats& stats) {
  const RunSettings& s = ctx.settings;
  if (s.ra_header.empty() || !area.jobs.header_text) return;
  ShowMessage(ctx, "Updating Remote Access Header");
  std::unique_ptr<Stream> in = OpenOrExplain(ctx, s.ra_header, "rb", ShareMode::kDenyWrite);
  if (!in) f.Fail("Enable to read RA headerfile " + s.ra_header);
  if (AreaUpdate* update = f.update()) {
    RebuildHeaderText(ctx, *update, *in, area, stats);
  } else {
    RefreshHeaderText(ctx, f, *in, area, stats);
  }
}

}  // namespace volken
