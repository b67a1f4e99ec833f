#include "config/main_config.h"

#include <cctype>
#include <functional>
#include <vector>

#include "config/config_lines.h"
#include "core/guarded.h"
#include "core/messages.h"
#include "text/blank_trim.h"

namespace volken {

namespace {

// What a main keyword has the reader do besides storing its value.
enum class MainAction {
  kStore,
  kTemplate,  // FBBSFMT: the template file, loaded once every line is read
  kDrive,     // DRIVE X <dir>: the host directory of a DOS drive
};

using MainKeyword = Keyword<RunSettings, MainAction>;

// Table order decides which keyword a line is (the first that matches).
constexpr ValueKind kNumber = ValueKind::kNumber;
constexpr ValueKind kSwitch = ValueKind::kSwitch;
constexpr ValueKind kPath = ValueKind::kPath;
const MainKeyword kKeywords[] = {
    {"VOLKENCFGPATH", kPath, &RunSettings::ra_area_cfg},
    {"VOLKENPATH", kPath, &RunSettings::ra_base_path},
    {"UPLOADER", kNumber, &RunSettings::uploader},  // accepted, read by no pass
    {"ULDATE", kNumber, &RunSettings::uldate},
    {"COUNTDIGIT", kNumber, &RunSettings::count_digit},
    {"FIRSTX", kNumber, &RunSettings::firstx},
    {"WRAP", kSwitch, &RunSettings::wrap},
    {"LINELEN", kNumber, &RunSettings::linelen},
    {"STRIPHIGH", kSwitch, &RunSettings::strip_high},
    {"STRIPTABLE", kPath, &RunSettings::strip_table},
    {"DOWRAP", kSwitch, &RunSettings::dowrap},
    {"ATTRIB", kNumber, &RunSettings::attrib},  // accepted, read by no pass
    {"RAHEADER", kPath, &RunSettings::ra_header},
    {"GRPPATH", kPath, &RunSettings::grp_path},
    {"DESCBEGIN", kNumber, &RunSettings::desc_begin},
    {"ADDBLANK", kSwitch, &RunSettings::add_blank},
    {"CDFILESBBS", kPath, &RunSettings::cd_files_bbs},
    {"ADDHEADERRA", kSwitch, &RunSettings::add_header_ra},
    {"LOGO", kPath, &RunSettings::logo},
    {"FBBSFMT", kPath, &RunSettings::fbbsfmt, MainAction::kTemplate},
    {"FILECLOSE", kSwitch, &RunSettings::file_close},
    {"FULLSTRIP", kSwitch, &RunSettings::full_strip},
    {"GIGAHIGH", kNumber, &RunSettings::giga_high},  // accepted, read by no pass
    // Not one of the 23: no earlier keyword begins these lines.
    {"DRIVE", kPath, MainAction::kDrive},
    {"LOCKWAIT", kNumber, &RunSettings::lock_wait},
};

// What a cleaned line was to the main configuration.
struct Applied {
  const MainKeyword* keyword = nullptr;  // null: the line holds none
  bool bad_drive = false;                // a DRIVE line without its letter or directory
  bool not_a_number = false;             // a number keyword's value is none
};

// Applies a cleaned line (an empty one holds nothing to apply).
Applied ApplyCleanLine(const std::string& line, RunSettings& s, std::vector<std::string>* fbbsfmt) {
  Applied a;
  if (line.empty()) return a;
  a.keyword = FindKeyword<MainKeyword>(kKeywords, line);
  if (a.keyword == nullptr) return a;
  const MainKeyword& k = *a.keyword;
  char letter = 0;
  std::string dir;
  if (k.action == MainAction::kDrive && !ParseDriveLine(line, &letter, &dir)) {
    a.bad_drive = true;
    return a;
  }
  const KeywordValue v = k.Read(line);
  a.not_a_number = v.not_a_number;
  k.Store(v, s);
  switch (k.action) {
    case MainAction::kStore:
      break;
    case MainAction::kTemplate:
      if (v.text && fbbsfmt) fbbsfmt->push_back(*v.text);
      break;
    case MainAction::kDrive:
      s.drives[letter] = dir;
      break;
  }
  return a;
}

}  // namespace

std::optional<std::string> GetKeywordValue(std::string_view line) {
  // A tab does not start the value, although tabs after the first space are skipped.
  size_t p = line.find(' ');
  if (p == std::string_view::npos) return std::nullopt;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  if (p >= line.size()) return std::nullopt;
  if (line[p] == '"') {
    size_t end = line.find('"', p + 1);
    if (end == std::string_view::npos) end = line.size();
    // A pair of quotes with nothing between them gives an empty text, not none, so it can clear a
    // setting.
    return std::string(line.substr(p + 1, end - p - 1));
  }
  size_t end = line.find_first_of(" \t", p);
  if (end == std::string_view::npos) end = line.size();
  return std::string(line.substr(p, end - p));
}

bool ParseDriveLine(std::string_view line, char* letter, std::string* dir) {
  if (!StartsWithNoCase(line, "DRIVE")) return false;
  size_t p = 5;
  if (p >= line.size() || (line[p] != ' ' && line[p] != '\t')) return false;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  if (p >= line.size() || !std::isalpha(static_cast<unsigned char>(line[p]))) return false;
  char l = static_cast<char>(std::toupper(static_cast<unsigned char>(line[p++])));
  if (p < line.size() && line[p] == ':') ++p;
  // After the letter, with or without its colon, a blank is required: 'DRIVE CD /x' fails here at
  // the D.
  if (p >= line.size() || (line[p] != ' ' && line[p] != '\t')) return false;
  // The directory is a value like any text value: a word or a quoted text.
  std::optional<std::string> value = GetKeywordValue(" " + std::string(line.substr(p)));
  // The space put in front lets GetKeywordValue find the value even when a tab follows the letter.
  if (!value || value->empty()) return false;
  *letter = l;
  *dir = *value;
  return true;
}

bool IsMainConfigLine(std::string_view cleaned) {
  return FindKeyword<MainKeyword>(kKeywords, cleaned) != nullptr;
}

bool ApplyConfigLine(std::string line, RunSettings& s, std::vector<std::string>* fbbsfmt) {
  CleanConfigLine(line);
  return line.empty() || ApplyCleanLine(line, s, fbbsfmt).keyword != nullptr;
}

void ApplyConfigFile(Stream& f, const std::string& name, RunSettings& s,
                     std::vector<std::string>* fbbsfmt,
                     const std::function<void(const std::string&)>& warn) {
  ConfigLineReader lines(f);
  ConfigLine line;
  while (lines.Next(&line)) {
    // Every line, those of the list blocks too: their lines are the list
    // reader's, but a main keyword among them sets the main setting.
    const Applied a = ApplyCleanLine(line.text, s, fbbsfmt);
    if (!warn) continue;
    // A misspelt keyword would otherwise pass unseen (ADDHEADRA for
    // ADDHEADERRA), and so would a value that only looks like one ('WRAP
    // ON' switches wrapping off).
    const std::string text = TrimTrailing(line.text);
    if (a.keyword == nullptr && !line.text.empty() && line.place == BlockPlace::kOutside)
      warn(Format("Unknown keyword in %s line %d : %s", name.c_str(), line.number, text.c_str()));
    if (a.bad_drive)
      warn(Format("Bad DRIVE line in %s line %d : %s", name.c_str(), line.number, text.c_str()));
    if (a.not_a_number) warn(NotANumberMessage(a.keyword->word, name, line.number, text));
  }
}

void ReadMainConfig(RunContext& ctx) {
  RunSettings& s = ctx.settings;
  std::unique_ptr<Stream> f = OpenOrExplain(ctx, s.cfg_name, "rt", ShareMode::kDenyWrite);
  if (!f) Fatal(ctx, "Enable to open Configuration File");
  // DRIVE lines hold for the whole file, so FBBSFMT templates are loaded, in
  // the order of their lines, once every line is read.
  std::vector<std::string> fbbsfmt;
  ApplyConfigFile(*f, s.cfg_name, s, &fbbsfmt,
                  [&ctx](const std::string& message) { ShowText(ctx, message); });
  f->Close();
  ctx.platform.SetDriveMap(s.drives);
  // Each name must open, or the run ends; the last result stays, even when it is none.
  for (const std::string& name : fbbsfmt) s.fbbs_template = LoadTemplateFile(ctx, name);
}

void AddMainConfigFiles(const RunSettings& s, RunFiles& files) {
  files.Input(s.cfg_name, "the main configuration file");
  files.Input(s.strip_table, "the STRIPTABLE file");
  files.Input(s.logo, "the LOGO file");
  files.Input(s.ra_header, "the RAHEADER file");
  files.Input(s.fbbsfmt, "the FBBSFMT file");
  files.Input(s.ra_area_cfg, "the RA area configuration file");
  files.Input(s.grp_path, "the RA group configuration file");
}

std::optional<std::string> LoadTemplateFile(RunContext& ctx, const std::string& name) {
  // Read only: a template owned by another user works as well.
  std::unique_ptr<Stream> f = OpenOrExplain(ctx, name, "rb", ShareMode::kDenyWrite);
  if (!f) Fatal(ctx, "Enable to Open tmplt file : %s", name.c_str());
  std::string line;
  bool got = f->GetLine(&line, 255);
  f->Close();
  if (!got || line.empty()) return std::nullopt;
  CheckLineEnds(ctx, name, line);
  return line;
}

}  // namespace volken
