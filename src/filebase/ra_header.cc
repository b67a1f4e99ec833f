#include "filebase/ra_header.h"

#include <climits>
#include <cstdio>
#include <string>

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

constexpr size_t kPasswordField = 16;  // length byte and 15 characters

// The next line of the header text file, cleaned; false at its end.
bool NextLine(Stream& in, std::string& line) {
  if (!in.GetLine(&line, 255)) return false;
  CleanCfgLine(line);
  return true;
}

void ExpandLine(RunContext& ctx, std::string& line, const Area& area, const AreaStats& stats) {
  ExpandAreaCodes(line, area.number, stats, 1, AreaTemplateContext(ctx, &area, nullptr));
}

// Under /U: the placeholders at the start of the new header and index files
// become the header text records, their texts appended to the new
// description file.
void RebuildHeaderText(RunContext& ctx, AreaFiles& f, Stream& in, const Area& area,
                       const AreaStats& stats) {
  const int placeholders = f.header_lines;
  f.header_lines = 0;
  if (f.new_idx->Seek(0, SEEK_SET) != 0) f.FailUpdate(kUpdateErrorText[kIndexFile]);
  if (f.new_hdr->Seek(0, SEEK_SET) != 0) f.FailUpdate(kUpdateErrorText[kHeaderFile]);
  bool lines_left = true;
  std::string line;
  // One record per placeholder and no more: behind them stand the area's
  // own records.
  while (f.header_lines < placeholders) {
    if (lines_left) lines_left = NextLine(in, line);
    if (!lines_left) line.clear();  // the header text shrank during the run
    const int64_t at = f.new_txt->Tell();
    if (at < 0 || at > INT32_MAX) f.FailUpdate(kUpdateErrorText[kTextFile]);
    ExpandLine(ctx, line, area, stats);
    ++f.header_lines;

    FileHdrRecord hdr;
    hdr.set_desc_offset(static_cast<int32_t>(at));
    MarkHeaderText(hdr, line.size());
    FileIdxRecord idx;
    idx.set_desc_offset(static_cast<int32_t>(at));
    if (GuardedWrite(ctx, line.c_str(), line.size() + 1, 1, *f.new_txt) != 1)
      f.FailUpdate(kUpdateErrorText[kTextFile]);
    if (GuardedWrite(ctx, hdr.b.data(), FileHdrRecord::kSize, 1, *f.new_hdr) != 1)
      f.FailUpdate(kUpdateErrorText[kHeaderFile]);
    if (GuardedWrite(ctx, idx.b.data(), FileIdxRecord::kSize, 1, *f.new_idx) != 1)
      f.FailUpdate(kUpdateErrorText[kIndexFile]);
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

// Without /U: the header text records an earlier update wrote are refreshed
// where they stand. The writes are not checked: the records are the
// header text only, and the file base itself stays as it was.
void RefreshHeaderText(RunContext& ctx, AreaFiles& f, Stream& in, const Area& area,
                       const AreaStats& stats) {
  f.header_lines = 0;
  std::string line;
  while (NextLine(in, line)) {
    const int64_t hdr_at = static_cast<int64_t>(f.header_lines) * FileHdrRecord::kSize;
    const int64_t idx_at = static_cast<int64_t>(f.header_lines) * FileIdxRecord::kSize;
    FileHdrRecord hdr;
    FileIdxRecord idx;
    const bool have_hdr = f.old_hdr->Seek(hdr_at, SEEK_SET) == 0 &&
                          GuardedRead(ctx, hdr.b.data(), FileHdrRecord::kSize, 1, *f.old_hdr) == 1;
    // An index shorter than the header gets no record beyond its end.
    const bool have_idx = f.old_idx->Seek(idx_at, SEEK_SET) == 0 &&
                          GuardedRead(ctx, idx.b.data(), FileIdxRecord::kSize, 1, *f.old_idx) == 1;
    if (!have_hdr || !IsHeaderTextRecord(hdr)) NoRoom(ctx);

    // A record that points nowhere (-1, or outside the description file)
    // has no old text to overwrite: its text is appended like a longer one.
    const int64_t text_end = f.old_txt->Length();
    int64_t at = hdr.desc_offset();
    const bool points_in = at >= 0 && at < text_end;
    if (!points_in || line.size() > OldText(ctx, *f.old_txt, at).size()) {
      at = text_end;
      if (at < 0 || at > INT32_MAX) {
        ++f.header_lines;  // no offset can point there: left as it is
        continue;
      }
      hdr.set_desc_offset(static_cast<int32_t>(at));
      idx.set_desc_offset(static_cast<int32_t>(at));
    }
    ExpandLine(ctx, line, area, stats);
    if (f.old_txt->Seek(at, SEEK_SET) == 0)
      GuardedWrite(ctx, line.c_str(), line.size() + 1, 1, *f.old_txt);
    MarkHeaderText(hdr, line.size());
    if (f.old_hdr->Seek(hdr_at, SEEK_SET) == 0)
      GuardedWrite(ctx, hdr.b.data(), FileHdrRecord::kSize, 1, *f.old_hdr);
    if (have_idx && f.old_idx->Seek(idx_at, SEEK_SET) == 0)
      GuardedWrite(ctx, idx.b.data(), FileIdxRecord::kSize, 1, *f.old_idx);
    ++f.header_lines;
  }
}

}  // namespace

void MarkHeaderText(FileHdrRecord& hdr, size_t length) {
  std::string password = Format("TIVEK%zu", length);
  PutPascal(&hdr.b[72], kPasswordField, password);
  // Ended by a zero byte too: the header text test reads it as a C string.
  if (1 + password.size() < kPasswordField) hdr.b[73 + password.size()] = 0;
  hdr.b[71] |= kHeaderTextAttr;
}

void UpdateRaHeader(RunContext& ctx, const Area& area, AreaFiles& f, const AreaStats& stats) {
  const RunSettings& s = ctx.settings;
  if (s.ra_header.empty() || !area.jobs.header_text) return;
  ShowMessage(ctx, "Updating Remote Access Header");
  std::unique_ptr<Stream> in = GuardedOpen(ctx, s.ra_header, "rb", ShareMode::kDenyWrite);
  if (!in) f.FailUpdate("Enable to read RA headerfile " + s.ra_header);
  if (f.update) {
    RebuildHeaderText(ctx, f, *in, area, stats);
  } else {
    RefreshHeaderText(ctx, f, *in, area, stats);
  }
}

}  // namespace volken
