// DecodeFileListCfg: the list blocks of the configuration file.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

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
constexpr long kTopTenEntryBytes = 27;

enum Keyword {
  kSecurity,
  kGroup,
  kOutfile,
  kHeader,
  kFooter,
  kTopBanner,
  kBottom,
  kNewDays,
  kAreaSelect,
  kMaxAreas,
  kNTopDl,
  kNTopArea,
  kTopDl,
  kTopArea,
  kVolume,
  kStatFile,
  kFlag,
  kAreaLst,
  kMissing,
  kInclude,
  kLstFmt,
  kSeparator,
  kOnlyFree,
  kAddBlank,
  kDatabase,
  kOldDays,
  kPathList,
  kBufSize,
  kFromLast,
};

// Table order decides which keyword a line is (the first that matches).
constexpr std::string_view kListKeywords[] = {
    "SECURITY", "GROUP",   "OUTFILE",    "HEADER",    "FOOTER",   "TOPBANNER",
    "BOTTOM",   "NEWDAYS", "AREASELECT", "MAXAREAS",  "NTOPDL",   "NTOPAREA",
    "TOPDL",    "TOPAREA", "VOLUME",     "STATFILE",  "FLAG",     "AREALST",
    "MISSING",  "INCLUDE", "LSTFMT",     "SEPARATOR", "ONLYFREE", "ADDBLANK",
    "DATABASE", "OLDDAYS", "PATHLIST",   "BUFSIZE",   "FROMLAST",
};

bool StartsWithNoCase(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
  return true;
}

int FindKeyword(std::string_view line) {
  for (size_t k = 0; k < std::size(kListKeywords); ++k)
    if (StartsWithNoCase(line, kListKeywords[k])) return static_cast<int>(k);
  return -1;
}

// The number right after the keyword, C-style, its low 16 bits.
int16_t NumberAfter(const std::string& line, int keyword) {
  return static_cast<int16_t>(ReadNumber16(line.c_str() + kListKeywords[keyword].size()));
}

}  // namespace

// Reads the blocks line by line into a FileLists.
class ListConfigReader {
 public:
  ListConfigReader(RunContext& ctx, FileLists& lists, const std::string& name)
      : ctx_(ctx), lists_(lists), name_(name) {}

  void Read(Stream& f) {
    std::string line;
    int next_line = 1;
    while (f.GetLine(&line, 255)) {
      const int number = next_line;
      if (line.back() == '\n') ++next_line;
      // A line is a C string: a zero byte ends it.
      line.resize(strnlen(line.c_str(), line.size()));
      CleanCfgLine(line);
      Line(line, number);
    }
    // A block without its END line ends with the file.
    if (in_block_) CloseBlock();
  }

 private:
  FileListDef& def() { return lists_.defs_.back(); }
  int block() const { return static_cast<int>(lists_.defs_.size()) - 1; }

  void Line(const std::string& line, int number) {
    if (!in_block_) {
      if (StartsWithNoCase(line, "BEGIN")) OpenBlock();
      return;  // a line of the main configuration
    }
    if (StartsWithNoCase(line, "END")) {
      CloseBlock();
      return;
    }
    if (refused_) return;
    const int k = FindKeyword(line);
    if (k < 0) {
      // Blocks do not nest: a BEGIN line inside one is passed over.
      if (!line.empty() && !StartsWithNoCase(line, "BEGIN") && !IsMainConfigLine(line)) {
        std::string shown = line;
        ShowText(ctx_, Format("Unknown keyword in %s line %d : ", name_.c_str(), number) +
                           TrimTrailing(shown));
      }
      return;
    }
    Apply(k, line);
  }

  void OpenBlock() {
    in_block_ = true;
    const int number = blocks_seen_++;
    refused_ = number >= kMaxBlocks;
    if (refused_) {
      ShowMessage(ctx_, "Too many filelists : block %d ignored", number);
      return;
    }
    std::vector<FileListDef>& defs = lists_.defs_;
    try {
      defs.push_back(defs.empty() ? FileListDef() : defs.front());
      lists_.outs_.emplace_back();
    } catch (const std::bad_alloc&) {
      Fatal(ctx_, "Not Enough Memory");
    }
  }

  void SetText(std::string& field, const std::string& line) {
    if (std::optional<std::string> v = GetKeywordValue(line)) field = *v;
  }

  void Apply(int k, const std::string& line) {
    FileListDef& d = def();
    switch (k) {
      case kSecurity:
        d.security = NumberAfter(line, k);
        break;
      case kGroup:
        d.group = NumberAfter(line, k);
        break;
      case kOutfile:
        SetText(d.output_name, line);
        break;
      case kHeader:
        SetText(d.header_name, line);
        break;
      case kFooter:
        SetText(d.footer_name, line);
        break;
      case kTopBanner:
        SetText(d.banner_name, line);
        break;
      case kBottom:
        SetText(d.bottom_name, line);
        break;
      case kNewDays:
        d.new_days = NumberAfter(line, k);
        break;
      case kAreaSelect:
      case kMaxAreas:
      case kStatFile:
        break;  // accepted, no effect
      case kNTopDl:
        TopTenSize(d, NumberAfter(line, k));
        break;
      case kNTopArea:
        d.ntoparea = NumberAfter(line, k);
        break;
      case kTopDl:
        d.topdl_line = true;
        lists_.top_ten_requested_ = true;
        SetText(d.topdl_cfg, line);
        break;
      case kTopArea:
        lists_.area_stats_requested_ = true;
        SetText(d.toparea_cfg, line);
        break;
      case kVolume:
        lists_.area_stats_requested_ = true;
        SetText(d.volume_cfg, line);
        break;
      case kFlag:
        AddFlags(d, line);
        break;
      case kAreaLst:
        if (std::optional<std::string> v = GetKeywordValue(line)) d.area_list = LoadAreaList(*v);
        break;
      case kMissing:
        d.missing = NumberAfter(line, k) != 0;
        break;
      case kInclude:
        d.include = NumberAfter(line, k) != 0;
        break;
      case kLstFmt:
        if (std::optional<std::string> v = GetKeywordValue(line)) {
          d.entry_template = LoadTemplateFile(ctx_, *v);
          if (d.entry_template) CheckLineEnds(ctx_, *v, *d.entry_template);
        }
        break;
      case kSeparator:
        SetText(d.separator, line);
        break;
      case kOnlyFree:
        d.only_free = NumberAfter(line, k) != 0;
        break;
      case kAddBlank:
        d.add_blank = NumberAfter(line, k) != 0;
        break;
      case kDatabase:
        if (std::optional<std::string> v = GetKeywordValue(line)) {
          d.database_dir = *v;
          if (lists_.database_) lists_.database_->SetupListDatabase(ctx_, d, block());
        }
        break;
      case kOldDays:
        d.old_days = static_cast<int16_t>(-NumberAfter(line, k));
        break;
      case kPathList:
        d.path_list = true;
        break;
      case kBufSize:
        d.buf_size = NumberAfter(line, k);
        break;
      case kFromLast:
        if (std::optional<std::string> v = GetKeywordValue(line)) {
          ReadLastRun(*v);
          d.since_last_run = true;
        }
        break;
    }
  }

  // NTOPDL n: a table of n entries of the block's own; none for n <= 0.
  void TopTenSize(FileListDef& d, int16_t n) {
    try {
      if (n > 0) {
        d.top_ten = TopTenTable(n);
        d.ntopdl = n;
        return;
      }
    } catch (const std::bad_alloc&) {
    }
    ShowMessage(ctx_, "Not Enough memory to make TT stats %d Memory needed %ld", block(),
                static_cast<long>(n) * kTopTenEntryBytes);
    d.top_ten = TopTenTable();
    d.ntopdl = 0;
  }

  // FLAGx: an 'X' at position k (1 to 8) of the value adds flag k of set x
  // (A to D), bit set * 8 + k - 1.
  static void AddFlags(FileListDef& d, const std::string& line) {
    const int letter = line.size() > 4 ? std::toupper(static_cast<unsigned char>(line[4])) : 0;
    if (letter < 'A' || letter > 'D') return;
    std::optional<std::string> v = GetKeywordValue(line);
    if (!v) return;
    const int set = letter - 'A';
    for (size_t i = 0; i < v->size() && i < 8; ++i)
      if (std::toupper(static_cast<unsigned char>((*v)[i])) == 'X')
        d.flags |= 1u << (set * 8 + static_cast<int>(i));
  }

  // The cleaned lines of an area list file, each followed by a blank.
  std::string LoadAreaList(const std::string& file) {
    std::unique_ptr<Stream> f = OpenOrExplain(ctx_, file, "rt", ShareMode::kDenyWrite);
    if (!f) FatalText("Enable to open area list : " + file + " ");
    std::string list, line;
    try {
      while (f->GetLine(&line, 255)) {
        line.resize(strnlen(line.c_str(), line.size()));
        CleanCfgLine(line);
        list += line;
        list += ' ';
      }
    } catch (const std::bad_alloc&) {
      Fatal(ctx_, "Not Enough Memory");
    }
    return list;
  }

  // FROMLAST: the previous-run stamp from the file (the run's start when it
  // is missing or shorter than its 9 bytes). The file is renewed only at the
  // end of a successful run; that it can be written is made sure of now.
  void ReadLastRun(const std::string& file) {
    Platform& p = ctx_.platform;
    LocalTime stamp = ctx_.stamp;
    if (p.Exists(file)) {
      int err = 0;
      std::unique_ptr<Stream> f = Stream::Open(p, file, "rb", ShareMode::kDenyWrite, &err, 64,
                                               /*guarded=*/false);
      if (!f) {
        ExplainOpenFailure(ctx_, file, err);
        FatalText("Cannot open : " + file);
      }
      LastRunStamp s;
      if (f->Read(s.b.data(), LastRunStamp::kSize, 1) == 1) stamp = s.time();
    }
    lists_.last_run_ = stamp;
    const std::string key = SameFileKey(ctx_, file);
    for (const FileLists::Stamp& s : lists_.stamps_)
      if (s.key == key) return;
    std::unique_ptr<OutputFile> out = OutputFile::CreateOrExplain(ctx_, file);
    if (!out) {
      FatalText("Cannot open : " + file);
    }
    lists_.stamps_.push_back({file, key, std::move(out)});
  }

  // End of a block: a list's file is created with its raw top banner.
  void CloseBlock() {
    in_block_ = false;
    if (refused_) return;
    const int k = block();
    FileListDef& d = def();
    if (k == 0 || d.output_name.empty()) return;
    FileLists::Output& out = lists_.outs_.back();
    const std::string key = SameFileKey(ctx_, d.output_name);
    for (int j = 1; j < k; ++j) {
      if (lists_.outs_[j].file && SameFileKey(ctx_, lists_.defs_[j].output_name) == key) {
        ShowText(ctx_, Format("Filelist %03d : ", k) + d.output_name +
                           Format(" is already written by filelist %03d", j));
        return;
      }
    }
    out.file = OutputFile::CreateOrExplain(ctx_, d.output_name);
    if (!out.file) {
      FatalText("DecodeFileListCfg : Enable to create file listing : " + d.output_name);
    }
    if (!d.separator.empty()) {
      FillPattern(out.separator_line, d.separator, 79);
      out.separator_line += "\r\n";
    }
    if (d.path_list) return;
    std::string banner;
    if (!ReadTemplate(ctx_, d.banner_name, &banner))
      FatalText("DecodeFileListCfg : Enable to read Top File : " + d.banner_name);
    out.banner_length = static_cast<int64_t>(banner.size());
    out.file->Put(banner);
    // FILECLOSE: the list file as a close would leave it; it stays open,
    // under its temporary name.
    if (ctx_.settings.file_close) out.file->Flush();
  }

  RunContext& ctx_;
  FileLists& lists_;
  const std::string& name_;
  bool in_block_ = false;
  bool refused_ = false;  // the open block is beyond the limit
  int blocks_seen_ = 0;
};

std::unique_ptr<FileLists> DecodeFileListCfg(RunContext& ctx, const std::string& name,
                                             ListDatabase* database) {
  std::unique_ptr<Stream> f = OpenOrExplain(ctx, name, "rt", ShareMode::kDenyWrite);
  if (!f) Fatal(ctx, "Enable to open configuration file");
  std::unique_ptr<FileLists> lists(new FileLists(database));
  ListConfigReader(ctx, *lists, name).Read(*f);
  return lists;
}

}  // namespace volken
