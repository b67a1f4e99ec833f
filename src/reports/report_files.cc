#include "reports/report_files.h"

#include <cstdio>
#include <utility>

#include "core/guarded.h"
#include "core/messages.h"
#include "text/blank_trim.h"

namespace volken {

namespace {

// The first lines of every stat configuration: the three templates and
// the report.
constexpr size_t kNameLines = 4;
// Lines are read in pieces of this size until their LF.
constexpr size_t kLinePiece = 4096;
constexpr size_t kReadPiece = 16 * 1024;

// The two messages of a report file or template that cannot be opened.
void SayCannotOpen(RunContext& ctx, const std::string& name) {
  ShowText(ctx, "Unable to open Stat configuration : " + name + " ");
  ShowText(ctx, "Enable to open file " + name + " : ");
}

// One whole line (with its LF, if any) into *line; false at the end of the
// file.
bool GetWholeLine(Stream& s, std::string* line) {
  line->clear();
  std::string piece;
  while (s.GetLine(&piece, kLinePiece)) {
    line->append(piece);
    if (piece.back() == '\n') break;
  }
  return !line->empty();
}

}  // namespace

bool ReadStatConfig(RunContext& ctx, const std::string& name, size_t count,
                    std::vector<std::string>* lines) {
  lines->assign(count, std::string());
  std::unique_ptr<Stream> f = OpenOrExplain(ctx, name, "rb", ShareMode::kDenyWrite);
  if (!f) {
    ShowText(ctx, "Unable to open Stat configuration : " + name + " ");
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    std::string& line = (*lines)[i];
    if (!GetWholeLine(*f, &line)) break;
    CleanCfgLine(line);
    // A comment behind a name leaves the blanks before it, which no DOS
    // name ends with.
    if (i < kNameLines) TrimTrailing(line);
  }
  return true;
}

bool ReadReportTemplate(RunContext& ctx, const std::string& name, std::string* text) {
  text->clear();
  std::unique_ptr<Stream> f = OpenOrExplain(ctx, name, "rb", ShareMode::kDenyWrite);
  bool ok = f != nullptr;
  if (ok) {
    char piece[kReadPiece];
    size_t got = 0;
    while ((got = GuardedRead(ctx, piece, 1, sizeof piece, *f)) != 0) text->append(piece, got);
    if (f->error() != 0) {
      ExplainOpenFailure(ctx, name, f->error());
      ok = false;
    }
  }
  if (!ok) {
    SayCannotOpen(ctx, name);
    return false;
  }
  CheckLineEnds(ctx, name, *text);
  return true;
}

std::unique_ptr<OutputFile> CreateReportFile(RunContext& ctx, const std::string& name) {
  int err = 0;
  std::unique_ptr<OutputFile> file = OutputFile::Create(ctx, name, &err);
  if (!file) {
    ExplainOpenFailure(ctx, name, err);
    SayCannotOpen(ctx, name);
  }
  return file;
}

AreaRecord FetchAreaRecord(RunContext& ctx, Stream& area_cfg, uint16_t n) {
  AreaRecord r;
  if (n == 0) return r;
  const int64_t at = (static_cast<int64_t>(n) - 1) * static_cast<int64_t>(AreaRecord::kSize);
  if (area_cfg.Seek(at, SEEK_SET) != 0 ||
      GuardedRead(ctx, r.b.data(), AreaRecord::kSize, 1, area_cfg) != 1)
    r.Clear();
  return r;
}

}  // namespace volken
