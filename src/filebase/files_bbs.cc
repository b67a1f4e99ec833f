#include "filebase/files_bbs.h"

#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "filebase/area_files.h"
#include "filebase/filebase_state.h"
#include "run/guarded.h"
#include "run/messages.h"
#include "run/passes.h"

namespace volken {

namespace {

// The header text is copied through a buffer of this size, so a header of
// any length is copied whole without holding it in memory.
constexpr size_t kCopyPiece = 64 * 1024;

// What a C string of `s` would show: the bytes before its first zero.
std::string_view UpToZero(std::string_view s) { return s.substr(0, s.find('\0')); }

// Writes `bytes` to FILES.BBS (nothing for an empty text), noting a failure.
void Put(RunContext& ctx, FilesBbsState& f, std::string_view bytes) {
  if (bytes.empty()) return;
  if (GuardedWrite(ctx, bytes.data(), bytes.size(), 1, *f.stream) != 1) f.write_failed = true;
}

// Copies the header text file into FILES.BBS; the number of bytes copied.
int64_t CopyHeaderText(RunContext& ctx, FilesBbsState& f, Stream& in) {
  std::vector<char> piece(kCopyPiece);
  int64_t copied = 0;
  for (;;) {
    size_t got = GuardedRead(ctx, piece.data(), 1, piece.size(), in);
    if (got == 0) break;
    if (GuardedWrite(ctx, piece.data(), got, 1, *f.stream) != 1) {
      f.write_failed = true;
      break;
    }
    copied += static_cast<int64_t>(got);
  }
  if (in.error() != 0) f.write_failed = true;  // the copy is not whole
  return copied;
}

// Reads `length` bytes from the start of FILES.BBS; fewer when it is shorter.
std::string ReadBack(RunContext& ctx, Stream& s, int64_t length) {
  std::string text;
  try {
    text.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    Fatal(ctx, "Not Enough Memory");
  }
  size_t have = 0;
  if (s.Seek(0, SEEK_SET) != 0) return std::string();
  while (have < text.size()) {
    size_t got = GuardedRead(ctx, text.data() + have, 1, text.size() - have, s);
    if (got == 0) break;
    have += got;
  }
  text.resize(have);
  return text;
}

}  // namespace

FilesBbsState& FilesBbs(RunContext& ctx) {
  if (!ctx.files_bbs) ctx.files_bbs = std::make_shared<FilesBbsState>();
  return *ctx.files_bbs;
}

std::string FilesBbsName(const RunContext& ctx, uint16_t n) {
  if (ctx.area.attribute() & 8)
    return Format("%s\\files.%03d", ctx.settings.cd_files_bbs.c_str(), n);
  return std::string(UpToZero(ctx.area.path())) + "\\files.bbs";
}

TemplateContext RunTemplateContext(const RunContext& ctx, const FileHdrRecord* file) {
  TemplateContext t;
  t.file = file;
  t.area = &ctx.area;
  t.group = &ctx.group;
  t.ul_date = ctx.settings.uldate;
  t.count_digit = ctx.settings.count_digit;
  t.today = CalendarDate{ctx.stamp.day, ctx.stamp.month, ctx.stamp.year, ctx.stamp.weekday};
  return t;
}

void OpenFilesBbs(RunContext& ctx, uint16_t n) {
  FilesBbsState& f = FilesBbs(ctx);
  f.stream.reset();
  f.area = n;
  f.header_length = 0;
  f.write_failed = false;
  f.entry_break = 0;
  f.name = FilesBbsName(ctx, n);
  ShowText(ctx, "Opening FILES.BBS : " + f.name);

  f.stream = GuardedOpen(ctx, f.name, "wb+", ShareMode::kDenyWrite);
  if (!f.stream) {
    // Nowhere to write this area's list (a missing CD-ROM list directory):
    // the area is not exported, the run goes on.
    ShowText(ctx, "Enable to create FILES.BBS : " + f.name);
    return;
  }

  const std::string& header = ctx.settings.ra_header;
  if (header.empty()) return;
  std::unique_ptr<Stream> in = GuardedOpen(ctx, header, "rb", ShareMode::kDenyWrite);
  if (!in) {
    ShowText(ctx, "Enable to Read RA Header file " + header);
    throw RunExit{1};
  }
  f.header_length = CopyHeaderText(ctx, f, *in);
}

void WriteFilesBbsEntry(RunContext& ctx, uint16_t /*n*/) {
  FilesBbsState& f = FilesBbs(ctx);
  if (!f.stream) return;
  const FileBaseState& st = FileBase(ctx);
  const FileHdrRecord& hdr = st.hdr;
  const bool file_record = !hdr.is_text();

  // A text line follows the entry before it directly (or the empty line of
  // ADDBLANK): its own leading CR LF overwrites the line end that closed
  // that entry, two bytes, or one for a description ending in a bare LF,
  // whose last character must not be overwritten.
  if (!file_record && st.prev_name_length != 0 && f.entry_break > 0 &&
      f.stream->Tell() >= f.entry_break)
    f.stream->Seek(-f.entry_break, SEEK_CUR);

  if (file_record) {
    std::string name(UpToZero(hdr.name()));
    name.resize(12, ' ');
    name += ' ';
    Put(ctx, f, name);
    if (ctx.settings.fbbs_template) {
      std::string line;
      ExpandEntryTemplate(line, *ctx.settings.fbbs_template, RunTemplateContext(ctx, &hdr));
      Put(ctx, f, UpToZero(line));
    }
  }
  const std::string_view layout = UpToZero(st.layout);
  Put(ctx, f, layout);
  if (!file_record) return;
  if (ctx.settings.add_blank) {
    Put(ctx, f, "\r\n");
    f.entry_break = 2;
  } else {
    f.entry_break = layout.ends_with("\r\n") ? 2 : layout.ends_with('\n') ? 1 : 0;
  }
}

void FinishFilesBbsArea(RunContext& ctx, uint16_t n) {
  FilesBbsState& f = FilesBbs(ctx);
  if (!f.stream) return;
  ShowMessage(ctx, "Updating Files.BBS Statistics");
  Stream& s = *f.stream;
  if (f.header_length > 0) {
    std::string text = ReadBack(ctx, s, f.header_length);
    if (static_cast<int64_t>(text.size()) != f.header_length) f.write_failed = true;
    ExpandAreaCodes(text, n, FileBase(ctx).stats, 1, RunTemplateContext(ctx, nullptr));
    if (s.Seek(0, SEEK_SET) != 0) {
      f.write_failed = true;
    } else {
      Put(ctx, f, text);
    }
  }
  s.Seek(0, SEEK_END);
  if (GuardedFlush(ctx, s) != 0) f.write_failed = true;
  if (s.Close() != 0) f.write_failed = true;
  f.stream.reset();
  if (f.write_failed) ShowText(ctx, "Error in writing FILES.BBS : " + f.name);
}

}  // namespace volken
