// DecodeFileListCfg: the list blocks of the configuration file, and what
// the lists make of them before the area loop.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <vector>

#include "config/config_lines.h"
#include "config/main_config.h"
#include "core/guarded.h"
#include "core/messages.h"
#include "lists/file_lists.h"
#include "lists/list_files.h"
#include "text/blank_trim.h"
#include "text/desc_layout.h"

namespace volken {

namespace {

// At most this many blocks, the defaults block included.
constexpr int kMaxBlocks = 100;
// Used only for the figure in the warning: a table of 10 entries is reported as 270 bytes.
constexpr long kTopTenEntryBytes = 27;

// What a list keyword has the reader do besides storing its value.
enum class ListAction {
  kStore,
  kTopTenSize,     // NTOPDL: the block's own top-ten table
  kTopTenReport,   // TOPDL: the top-ten report is asked for, with a value or not
  kAreaReport,     // TOPAREA, VOLUME: the area rankings are asked for
  kFlags,          // FLAGx: the flags of set x
  kAreaList,       // AREALST: the area list file, loaded
  kEntryTemplate,  // LSTFMT: the first line of the template file
  kDatabase,       // DATABASE: the list's database
  kNewDays,        // NEWDAYS: the list's own filter, no longer its database's
  kOldDays,        // OLDDAYS: stored negated
  kLastRun,        // FROMLAST: the last-run stamp file
};

using ListKeyword = Keyword<FileListDef, ListAction>;

constexpr ValueKind kNumber = ValueKind::kNumber;
constexpr ValueKind kSwitch = ValueKind::kSwitch;
constexpr ValueKind kText = ValueKind::kText;
constexpr ValueKind kPath = ValueKind::kPath;

// Table order decides which keyword a line is (the first that matches).
const ListKeyword kListKeywords[] = {
    {"SECURITY", kNumber, &FileListDef::security},
    {"GROUP", kNumber, &FileListDef::group},
    {"OUTFILE", kPath, &FileListDef::output_name},
    {"HEADER", kPath, &FileListDef::header_name},
    {"FOOTER", kPath, &FileListDef::footer_name},
    {"TOPBANNER", kPath, &FileListDef::banner_name},
    {"BOTTOM", kPath, &FileListDef::bottom_name},
    {"NEWDAYS", kNumber, &FileListDef::new_days, ListAction::kNewDays},
    {"AREASELECT", kText},  // accepted, no effect
    {"MAXAREAS", kNumber},  // accepted, no effect
    {"NTOPDL", kNumber, ListAction::kTopTenSize},
    {"NTOPAREA", kNumber, &FileListDef::ntoparea},
    {"TOPDL", kPath, &FileListDef::topdl_cfg, ListAction::kTopTenReport},
    {"TOPAREA", kPath, &FileListDef::toparea_cfg, ListAction::kAreaReport},
    {"VOLUME", kPath, &FileListDef::volume_cfg, ListAction::kAreaReport},
    {"STATFILE", kText},  // accepted, no effect
    {"FLAG", kText, ListAction::kFlags},
    {"AREALST", kPath, ListAction::kAreaList},
    {"MISSING", kSwitch, &FileListDef::missing},
    {"INCLUDE", kSwitch, &FileListDef::include},
    {"LSTFMT", kPath, ListAction::kEntryTemplate},
    {"SEPARATOR", kText, &FileListDef::separator},
    {"ONLYFREE", kSwitch, &FileListDef::only_free},
    {"ADDBLANK", kSwitch, &FileListDef::add_blank},
    {"DATABASE", kPath, ListAction::kDatabase},
    {"OLDDAYS", kNumber, ListAction::kOldDays},
    {"PATHLIST", ValueKind::kNone, &FileListDef::path_list},
    {"BUFSIZE", kNumber, &FileListDef::buf_size},
    {"FROMLAST", kPath, ListAction::kLastRun},
};

}  // namespace

// Reads the blocks line by line into a FileLists.
class ListConfigReader {
 public:
  // The name is kept by reference and must live as long as the reader.
  ListConfigReader(RunContext& ctx, FileLists& lists, const std::string& name)
      : ctx_(ctx), lists_(lists), name_(name) {}

  void Read(Stream& f) {
    ConfigLineReader lines(f);
    ConfigLine line;
    while (lines.Next(&line)) {
      switch (line.place) {
        case BlockPlace::kOutside:
          break;  // a line of the main configuration
        case BlockPlace::kBegin:
          OpenBlock();
          break;
        case BlockPlace::kInside:
          if (!refused_) Line(line);
          break;
        case BlockPlace::kEnd:
          CloseBlock();
          break;
      }
    }
    // A block without its END line ends with the file.
    if (lines.in_block()) CloseBlock();
  }

 private:
  FileListDef& def() { return lists_.defs_.back(); }
  FileLists::ListRun& run() { return lists_.runs_.back(); }
  int block() const { return static_cast<int>(lists_.defs_.size()) - 1; }

  void Line(ConfigLine& line) {
    const ListKeyword* k = FindKeyword<ListKeyword>(kListKeywords, line.text);
    if (k != nullptr) {
      const KeywordValue v = Apply(*k, line.text);
      // ADDBLANK is the main reader's too, which says so.
      if (v.not_a_number && !IsMainConfigLine(line.text))
        ShowText(ctx_, NotANumberMessage(k->word, name_, line.number, line.text));
      return;
    }
    // Blocks do not nest: a BEGIN line inside one is passed over.
    if (!line.text.empty() && !StartsWithNoCase(line.text, "BEGIN") && !IsMainConfigLine(line.text))
      ShowText(ctx_, Format("Unknown keyword in %s line %d : ", name_.c_str(), line.number) +
                         TrimTrailing(line.text));
  }

  void OpenBlock() {
    const int number = blocks_seen_++;
    refused_ = number >= kMaxBlocks;
    if (refused_) {
      ShowMessage(ctx_, "Too many filelists : block %d ignored", number);
      return;
    }
    std::vector<FileListDef>& defs = lists_.defs_;
    narrowed_ = false;
    try {
      defs.push_back(defs.empty() ? FileListDef() : defs.front());
      lists_.runs_.emplace_back();
      // An inherited FROMLAST names the defaults block's stamp.
      if (lists_.runs_.size() > 1) run().stamp = lists_.runs_.front().stamp;
      // An inherited NTOPDL gives the block a table of its own.
      if (def().ntopdl > 0) run().top_ten = TopTenTable(def().ntopdl);
    } catch (const std::bad_alloc&) {
      Fatal(ctx_, "Not Enough Memory");
    }
  }

  KeywordValue Apply(const ListKeyword& k, const std::string& line) {
    FileListDef& d = def();
    const KeywordValue v = k.Read(line);
    k.Store(v, d);
    switch (k.action) {
      case ListAction::kStore:
        break;
      case ListAction::kTopTenSize:
        TopTenSize(d, v.number);
        break;
      case ListAction::kTopTenReport:
        d.topdl_line = true;
        lists_.top_ten_requested_ = true;
        break;
      case ListAction::kAreaReport:
        lists_.area_stats_requested_ = true;
        break;
      case ListAction::kFlags:
        AddFlags(d, line, v);
        break;
      case ListAction::kAreaList:
        if (v.text) {
          d.area_list = LoadAreaList(*v.text);
          d.area_list_name = *v.text;
        }
        break;
      case ListAction::kEntryTemplate:
        if (v.text) {
          d.entry_template = LoadTemplateFile(ctx_, *v.text);
          d.entry_template_name = *v.text;
          if (d.entry_template) CheckLineEnds(ctx_, *v.text, *d.entry_template);
        }
        break;
      case ListAction::kDatabase:
        if (v.text) DatabaseLine(d, *v.text);
        break;
      case ListAction::kNewDays:
        narrowed_ = false;
        break;
      case ListAction::kOldDays:
        d.old_days = static_cast<int16_t>(-v.number);
        break;
      case ListAction::kLastRun:
        if (v.text) {
          NoteLastRun(*v.text);
          d.since_last_run = true;
          d.last_run_name = *v.text;
        }
        break;
    }
    return v;
  }

  // NTOPDL n: a table of n entries of the block's own; none for n <= 0.
  void TopTenSize(FileListDef& d, int16_t n) {
    try {
      if (n > 0) {
        run().top_ten = TopTenTable(n);
        d.ntopdl = n;
        return;
      }
    } catch (const std::bad_alloc&) {
    }
    ShowMessage(ctx_, "Not Enough memory to make TT stats %d Memory needed %ld", block(),
                static_cast<long>(n) * kTopTenEntryBytes);
    run().top_ten = TopTenTable();
    d.ntopdl = 0;
  }

  // FLAGx: an 'X' at position k (1 to 8) of the value adds flag k of set x
  // (A to D), bit set * 8 + k - 1.
  static void AddFlags(FileListDef& d, const std::string& line, const KeywordValue& v) {
    const int letter = line.size() > 4 ? std::toupper(static_cast<unsigned char>(line[4])) : 0;
    if (letter < 'A' || letter > 'D' || !v.text) return;
    const int set = letter - 'A';
    for (size_t i = 0; i < v.text->size() && i < 8; ++i)
      if (std::toupper(static_cast<unsigned char>((*v.text)[i])) == 'X')
        d.flags |= 1u << (set * 8 + static_cast<int>(i));
  }

  // DATABASE: the database outputs set the list's database up, and the list
  // takes what its database takes: every file when the database is built
  // anew; on the other days, whose difference lists hold the month's files
  // between them, the files of the last d days, d the day of the month.
  void DatabaseLine(FileListDef& d, const std::string& dir) {
    d.database_dir = dir;
    if (!lists_.database_) return;
    const ListDatabase::Setup setup = lists_.database_->SetupListDatabase(ctx_, d, block());
    run().database = setup.enabled;
    switch (setup.mode) {
      case ListDatabase::Mode::kNone:
        break;
      case ListDatabase::Mode::kFull:
        d.new_days = 0;
        narrowed_ = false;
        break;
      case ListDatabase::Mode::kDifference:
        d.new_days = static_cast<int16_t>(ctx_.stamp.day);
        narrowed_ = true;
        break;
    }
  }

  // The cleaned lines of an area list file, each followed by a blank.
  std::string LoadAreaList(const std::string& file) {
    std::unique_ptr<Stream> f = OpenOrExplain(ctx_, file, "rt", ShareMode::kDenyWrite);
    if (!f) FatalText("Enable to open area list : " + file + " ");
    std::string list, line;
    try {
      while (f->GetLine(&line, 255)) {
        list += CleanConfigLine(line);
        list += ' ';
      }
    } catch (const std::bad_alloc&) {
      Fatal(ctx_, "Not Enough Memory");
    }
    return list;
  }

  // FROMLAST: the stamp file, one entry per file whatever its spelling; it
  // is read once the check has passed it (CreateOutputs).
  void NoteLastRun(const std::string& file) {
    FileLists::Stamp s;
    s.name = file;
    s.identified = ctx_.platform.Identify(file, &s.identity) == 0;
    s.block = block();
    std::vector<FileLists::Stamp>& stamps = lists_.stamps_;
    size_t i = 0;
    while (i < stamps.size() &&
           !(s.identified && stamps[i].identified && SameFile(s.identity, stamps[i].identity)))
      ++i;
    if (i == stamps.size()) stamps.push_back(std::move(s));
    run().stamp = static_cast<int>(i);
    lists_.stamp_lines_.push_back(run().stamp);
  }

  // End of a block: a list that writes a file and that its database
  // narrows says so, once.
  void CloseBlock() {
    if (refused_) return;
    const FileListDef& d = def();
    if (block() > 0 && narrowed_ && !d.output_name.empty())
      ShowMessage(ctx_,
                  "Filelist %03d : its DATABASE line limits it to the files of the last %d days",
                  block(), d.new_days);
  }

  RunContext& ctx_;
  FileLists& lists_;
  const std::string& name_;
  bool refused_ = false;   // the open block is beyond the limit
  bool narrowed_ = false;  // the block's DATABASE line sets its NEWDAYS
  int blocks_seen_ = 0;
};

std::unique_ptr<FileLists> ReadFileListCfg(RunContext& ctx, const std::string& name,
                                           ListDatabase* database) {
  std::unique_ptr<Stream> f = OpenOrExplain(ctx, name, "rt", ShareMode::kDenyWrite);
  if (!f) Fatal(ctx, "Enable to open configuration file");
  std::unique_ptr<FileLists> lists(new FileLists(database));
  ListConfigReader(ctx, *lists, name).Read(*f);
  return lists;
}

std::unique_ptr<FileLists> DecodeFileListCfg(RunContext& ctx, const std::string& name,
                                             ListDatabase* database) {
  std::unique_ptr<FileLists> lists = ReadFileListCfg(ctx, name, database);
  RunFiles files;
  if (database) database->AddFiles(files);
  lists->AddFiles(files);
  files.Check(ctx);
  lists->CreateOutputs(ctx, files);
  return lists;
}

namespace {

std::string BlockName(int k) {
  return k == 0 ? std::string("the defaults block") : Format("filelist %03d", k);
}

// A stamp later than the run's start: its uploads would never be listed.
bool InTheFuture(const LocalTime& t, const LocalTime& now) {
  const int a[] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredths};
  const int b[] = {now.year, now.month, now.day, now.hour, now.minute, now.second, now.hundredths};
  return std::lexicographical_compare(std::begin(b), std::end(b), std::begin(a), std::end(a));
}

}  // namespace

void FileLists::AddFiles(RunFiles& files) {
  for (int k = 1; k < block_count(); ++k)
    runs_[k].output = files.Output(defs_[k].output_name, Format("Filelist %03d : ", k),
                                   Format("filelist %03d", k));
  for (Stamp& s : stamps_)
    s.output = files.Output(s.name, Format("Filelist %03d : last run stamp ", s.block),
                            BlockName(s.block) + " as its last run stamp");
  for (int k = 0; k < block_count(); ++k) {
    const FileListDef& d = defs_[k];
    const struct {
      const char* keyword;
      const std::string& name;
    } inputs[] = {{"HEADER", d.header_name},         {"FOOTER", d.footer_name},
                  {"TOPBANNER", d.banner_name},      {"BOTTOM", d.bottom_name},
                  {"LSTFMT", d.entry_template_name}, {"AREALST", d.area_list_name}};
    for (const auto& in : inputs)
      files.Input(in.name, Format("the %s file of ", in.keyword) + BlockName(k));
  }
}

// The previous-run stamp from the file (the run's start when it is missing
// or shorter than its 9 bytes), and the file that renews it at the end.
void FileLists::ReadLastRun(RunContext& ctx, Stamp& stamp) {
  Platform& p = ctx.platform;
  LocalTime t = ctx.stamp;
  if (p.Exists(stamp.name)) {
    int err = 0;
    std::unique_ptr<Stream> f = Stream::Open(p, stamp.name, "rb", ShareMode::kDenyWrite, &err, 64,
                                             /*guarded=*/false);
    if (!f) {
      ExplainOpenFailure(ctx, stamp.name, err);
      FatalText("Cannot open : " + stamp.name);
    }
    LastRunStamp s;
    if (f->Read(s.b.data(), LastRunStamp::kSize, 1) == 1) t = s.time();
  }
  if (InTheFuture(t, ctx.stamp)) {
    // Its list would take nothing and move the stamp on: those uploads
    // would never be listed.
    ShowText(ctx, Format("Filelist %03d : last run stamp ", stamp.block) + stamp.name +
                      " is in the future");
    ctx.output_failed = true;
    stamp.bad = true;
    return;
  }
  stamp.previous = t;
  stamp.file = OutputFile::CreateOrExplain(ctx, stamp.name);
  if (!stamp.file) FatalText("Cannot open : " + stamp.name);
}

void FileLists::CreateOutputs(RunContext& ctx, const RunFiles& files) {
  // The stamps in the order of their lines: the one read last applies (one
  // that cannot be trusted is not read at all).
  std::vector<bool> read(stamps_.size(), false);
  for (int i : stamp_lines_) {
    Stamp& s = stamps_[static_cast<size_t>(i)];
    if (!read[static_cast<size_t>(i)]) {
      read[static_cast<size_t>(i)] = true;
      s.bad = files.Refused(s.output);
      if (!s.bad) ReadLastRun(ctx, s);
    }
    if (!s.bad) last_run_ = s.previous;
  }
  // The list files share one budget for their write buffers: a few large
  // lists go out in large pieces (fewer writes and hand-overs to the
  // writer behind), many lists in the stream's usual ones.
  int list_files = 0;
  for (int k = 1; k < block_count(); ++k)
    if (!defs_[k].output_name.empty()) ++list_files;
  list_buffer_ = std::clamp(kListBuffers / static_cast<size_t>(std::max(list_files, 1)),
                            Stream::kDefaultBuffer, kListBufferMax);
  for (int k = 1; k < block_count(); ++k) {
    FileListDef& d = defs_[k];
    ListRun& run = runs_[k];
    run.held = d.since_last_run && run.stamp >= 0 && stamps_[run.stamp].bad;
    if (run.held) continue;
    if (run.database) d.database_enabled = database_->OpenListDatabase(ctx, k, files);
    if (!d.output_name.empty() && !files.Refused(run.output)) CreateListFile(ctx, k);
  }
}

// A list's file is created with its raw top banner.
void FileLists::CreateListFile(RunContext& ctx, int k) {
  const FileListDef& d = defs_[k];
  ListRun& out = runs_[k];
  out.file = OutputFile::CreateOrExplain(ctx, d.output_name, list_buffer_);
  if (!out.file) FatalText("DecodeFileListCfg : Enable to create file listing : " + d.output_name);
  if (!d.separator.empty()) {
    FillPattern(out.separator_line, d.separator, 79);
    out.separator_line += "\r\n";
  }
  if (d.path_list) return;
  if (d.entry_template) out.entry.emplace(*d.entry_template);
  std::string banner;
  if (!ReadTemplate(ctx, d.banner_name, &banner))
    FatalText("DecodeFileListCfg : Enable to read Top File : " + d.banner_name);
  out.banner_length = static_cast<int64_t>(banner.size());
  out.file->Put(banner);
  // FILECLOSE: the list file as a close would leave it; it stays open,
  // under its temporary name.
  if (ctx.settings.file_close) out.file->Flush();
}

}  // namespace volken
