#include "filebase/files_bbs.h"

#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "filebase/base_files.h"
#include "filebase/template_values.h"
#include "platform/dos_path.h"
#include "template/template_expansion.h"
#include "text/desc_layout.h"

namespace volken {

namespace {

// The header text is copied through a buffer of this size, so a header of
// any length is copied whole without holding it in memory.
constexpr size_t kCopyPiece = 64 * 1024;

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

std::string FilesBbsName(const RunSettings& settings, const Area& area) {
  if (area.record.attribute() & AreaRecord::kCdRom)
    return Format("%s\\files.%03d", settings.cd_files_bbs.c_str(), area.number);
  return std::string(UpToZero(area.record.path())) + "\\files.bbs";
}

bool HasFilesBbsDirectory(RunContext& ctx, const Area& area) {
  const RunSettings& s = ctx.settings;
  const bool cd_rom = (area.record.attribute() & AreaRecord::kCdRom) != 0;
  // An empty directory would put the file at the root of the host, and a
  // path on the current drive ("\") needs one.
  if (cd_rom ? s.cd_files_bbs.empty() : UpToZero(area.record.path()).empty()) return false;
  return FilesBbsName(s, area)[0] != '\\' || DriveOf(s.ra_area_cfg) != 0;
}

RunFiles::Id AddAreaRunFiles(RunContext& ctx, const Area& area, bool exported, RunFiles& files) {
  static const char* const kWords[kBaseFiles] = {"index file", "header file", "description file"};
  const AreaFileNames names = AreaFileNamesFor(ctx.settings.ra_base_path, area.number);
  for (int k = 0; k < kBaseFiles; ++k)
    files.Input(names.file[k], Format("the %s of area %d", kWords[k], area.number));
  if (!HasFilesBbsDirectory(ctx, area)) return -1;
  const std::string bbs = FilesBbsName(ctx.settings, area);
  if (!exported) {
    files.Input(bbs, Format("the FILES.BBS of area %d", area.number));
    return -1;
  }
  return files.Output(bbs, Format("Area %d : FILES.BBS ", area.number),
                      Format("area %d as its FILES.BBS", area.number));
}

// Copies the header text file into FILES.BBS; the number of bytes copied.
int64_t FilesBbsExport::CopyHeaderText(RunContext& ctx, Stream& in, const std::string& name) {
  std::vector<char> piece(kCopyPiece);
  int64_t copied = 0;
  for (;;) {
    size_t got = GuardedRead(ctx, piece.data(), 1, piece.size(), in);
    if (got == 0) break;
    if (copied == 0) CheckLineEnds(ctx, name, std::string_view(piece.data(), got));
    if (!out_->Put(piece.data(), got)) break;
    copied += static_cast<int64_t>(got);
  }
  if (in.error() != 0) out_->MarkFailed();  // the copy is not whole
  return copied;
}

FilesBbsExport::FilesBbsExport(RunContext& ctx, const Area& area) : area_(area) {
  const RunSettings& s = ctx.settings;
  if (!HasFilesBbsDirectory(ctx, area)) {
    ShowMessage(ctx, "Area %d has no directory for FILES.BBS", area.number);
    ctx.output_failed = true;
    return;
  }
  name_ = FilesBbsName(s, area);
  ShowText(ctx, "Opening FILES.BBS : " + name_);
  out_ = OutputFile::CreateOrExplain(ctx, name_);
  if (!out_) {
    // Nowhere to write this area's list (a missing CD-ROM list directory):
    // the area is not exported, the run goes on.
    ShowText(ctx, "Enable to create FILES.BBS : " + name_);
    ctx.output_failed = true;
    return;
  }
  const std::string& header = s.ra_header;
  if (header.empty()) return;
  std::unique_ptr<Stream> in = OpenOrExplain(ctx, header, "rb", ShareMode::kDenyWrite);
  if (!in) FatalText("Enable to Read RA Header file " + header);
  header_length_ = CopyHeaderText(ctx, *in, header);
}

FilesBbsExport::~FilesBbsExport() = default;

void FilesBbsExport::Take(RunContext& ctx, const PassRecord& r) {
  if (!out_) return;
  Stream& s = out_->stream();
  const FileHdrRecord& hdr = r.hdr();
  const bool file_record = r.file_record();

  // A text line follows the entry before it directly (or the empty line of
  // ADDBLANK): its own leading CR LF overwrites the line end that closed
  // that entry, two bytes, or one for a description ending in a bare LF,
  // whose last character must not be overwritten.
  if (!file_record && r.prev_name_length != 0 && entry_break_ > 0 && s.Tell() >= entry_break_)
    s.Seek(-entry_break_, SEEK_CUR);

  std::string_view layout;
  if (file_record) {
    std::string name(UpToZero(hdr.name()));
    name.resize(12, ' ');
    name += ' ';
    out_->Put(name);
    if (ctx.settings.fbbs_template) {
      ExpandEntryTemplate(line_, *ctx.settings.fbbs_template,
                          AreaTemplateContext(ctx, &area_, &hdr));
      out_->Put(UpToZero(line_));
    }
    if (ctx.settings.desc_begin != 0) {
      PrefixDesc(r.desc(), line_, r.settings());
      layout = line_;
    } else {
      layout = r.Indented();
    }
  } else {
    line_.assign("\r\n").append(r.desc()).append("\r\n");
    layout = line_;
  }
  layout = UpToZero(layout);
  out_->Put(layout);
  if (!file_record) return;
  if (ctx.settings.add_blank) {
    out_->Put("\r\n");
    entry_break_ = 2;
  } else {
    entry_break_ = layout.ends_with("\r\n") ? 2 : layout.ends_with('\n') ? 1 : 0;
  }
}

void FilesBbsExport::Finish(RunContext& ctx, const AreaStats& stats) {
  if (!out_) return;
  ShowMessage(ctx, "Updating Files.BBS Statistics");
  Stream& s = out_->stream();
  if (header_length_ > 0 && !out_->failed()) {
    std::string text = ReadBack(ctx, s, header_length_);
    if (static_cast<int64_t>(text.size()) != header_length_) out_->MarkFailed();
    ExpandAreaCodes(text, area_.number, stats, AreaCodeTable::kArea,
                    AreaTemplateContext(ctx, &area_, nullptr));
    if (s.Seek(0, SEEK_SET) != 0) {
      out_->MarkFailed();
    } else {
      out_->Put(text);
    }
  }
  // The old FILES.BBS is replaced only by a complete one.
  out_->Finish("Error in writing FILES.BBS : ");
  out_.reset();
}

}  // namespace volken
