#include "reports/report_files.h"

#include <cerrno>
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
constexpr size_t kReportLine = 3;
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

// The keyword that names a report's stat configuration.
const char* KeywordOf(ReportKind kind) {
  switch (kind) {
    case ReportKind::kVolume:
      return "VOLUME";
    case ReportKind::kTopArea:
      return "TOPAREA";
    case ReportKind::kTopTen:
      return "TOPDL";
  }
  return "";
}

// The lines a report's stat configuration is read for.
size_t LinesOf(ReportKind kind) { return kind == ReportKind::kTopTen ? 6 : 5; }

// The first `count` lines of the stat configuration `name` into *lines;
// the error of its open, or 0. With `warn`, a line that begins with ';' is
// said.
int ReadStatLines(RunContext& ctx, const std::string& name, size_t count,
                  std::vector<std::string>* lines, bool warn) {
  lines->assign(count, std::string());
  int err = 0;
  std::unique_ptr<Stream> f =
      GuardedOpen(ctx, name, "rb", ShareMode::kDenyWrite, Stream::kDefaultBuffer, &err);
  if (!f) return err != 0 ? err : ENOENT;
  for (size_t i = 0; i < count; ++i) {
    std::string& line = (*lines)[i];
    if (!GetWholeLine(*f, &line)) break;
    // The lines are read by position: a comment line is a line too, and
    // every line after it means what the one after it should.
    const size_t first = line.find_first_not_of(" \t");
    if (warn && first != std::string::npos && line[first] == ';')
      ShowText(ctx, "Stat configuration " + name + Format(" line %zu", i + 1) +
                        " begins with ';' : its lines are read by position");
    CleanCfgLine(line);
    // A comment behind a name leaves the blanks before it, which no DOS
    // name ends with.
    if (i < kNameLines) TrimTrailing(line);
  }
  return 0;
}

}  // namespace

StatReports StatReports::Read(RunContext& ctx, const FileLists& lists) {
  StatReports out;
  for (int k = 1; k <= lists.list_count(); ++k) {
    const FileListDef& d = lists.list(k);
    const struct {
      ReportKind kind;
      const std::string& cfg;
      bool asked;
    } reports[] = {{ReportKind::kVolume, d.volume_cfg, d.ntoparea != 0},
                   {ReportKind::kTopArea, d.toparea_cfg, d.ntoparea != 0},
                   {ReportKind::kTopTen, d.topdl_cfg, d.ntopdl > 0}};
    for (const auto& want : reports) {
      if (want.cfg.empty() || !want.asked) continue;
      StatReport r;
      r.list = k;
      r.kind = want.kind;
      r.cfg_name = want.cfg;
      r.open_error = ReadStatLines(ctx, r.cfg_name, LinesOf(r.kind), &r.lines, true);
      out.reports_.push_back(std::move(r));
    }
  }
  return out;
}

void StatReports::AddFiles(RunFiles& files) {
  static const char* const kTemplates[kNameLines - 1] = {"header", "entry", "footer"};
  for (StatReport& r : reports_) {
    const std::string report = Format("%s report of filelist %03d", KeywordOf(r.kind), r.list);
    files.Input(r.cfg_name, Format("the %s file of filelist %03d", KeywordOf(r.kind), r.list));
    if (r.open_error != 0) continue;
    for (size_t i = 0; i < kReportExtensions.size(); ++i) {
      const std::string ext(kReportExtensions[i]);
      for (size_t t = 0; t + 1 < kNameLines; ++t)
        if (!r.lines[t].empty())
          files.Input(r.lines[t] + ext,
                      std::string("the ") + kTemplates[t] + " template of the " + report);
      if (!r.lines[kReportLine].empty())
        r.outputs[i] =
            files.Output(r.lines[kReportLine] + ext,
                         Format("Filelist %03d : %s report ", r.list, KeywordOf(r.kind)),
                         Format("filelist %03d as its %s report", r.list, KeywordOf(r.kind)));
    }
  }
}

const StatReport* StatReports::Find(int list, ReportKind kind) const {
  for (const StatReport& r : reports_)
    if (r.list == list && r.kind == kind) return &r;
  return nullptr;
}

bool ReadStatConfig(RunContext& ctx, const std::string& name, size_t count,
                    std::vector<std::string>* lines) {
  const int err = ReadStatLines(ctx, name, count, lines, false);
  if (err == 0) return true;
  ExplainOpenFailure(ctx, name, err);
  ShowText(ctx, "Unable to open Stat configuration : " + name + " ");
  return false;
}

bool ReportCanBeMade(RunContext& ctx, const StatReport& report) {
  if (report.open_error != 0) {
    ExplainOpenFailure(ctx, report.cfg_name, report.open_error);
    ShowText(ctx, "Unable to open Stat configuration : " + report.cfg_name + " ");
  } else if (report.lines[kReportLine].empty()) {
    // Its reports would be ".ASC" and ".ANS", hidden in the working
    // directory.
    ShowText(ctx, "Stat configuration " + report.cfg_name + " names no report file");
  } else {
    return true;
  }
  ctx.output_failed = true;
  return false;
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
    ctx.output_failed = true;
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
    ctx.output_failed = true;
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
