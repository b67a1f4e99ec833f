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
    // Not one of the 23: no earlier keyword begins a DRIVE line.
    {"DRIVE", kPath, MainAction::kDrive},
};

// The keyword of a cleaned line; null for a line that holds none (a DRIVE
// line without its letter and directory is none either).
const MainKeyword* FindMainKeyword(std::string_view cleaned, char* letter, std::string* dir) {
  const MainKeyword* k = FindKeyword<MainKeyword>(kKeywords, cleaned);
  if (k != nullptr && k->action == MainAction::kDrive && !ParseDriveLine(cleaned, letter, dir))
    return nullptr;
  return k;
}

// Applies a cleaned line; false for one that holds no keyword.
bool ApplyCleanLine(const std::string& line, RunSettings& s, std::vector<std::string>* fbbsfmt) {
  if (line.empty()) return true;
  char letter = 0;
  std::string dir;
  const MainKeyword* k = FindMainKeyword(line, &letter, &dir);
  if (k == nullptr) return false;
  const KeywordValue v = k->Read(line);
  k->Store(v, s);
  switch (k->action) {
    case MainAction::kStore:
      break;
    case MainAction::kTemplate:
      if (v.text && fbbsfmt) fbbsfmt->push_back(*v.text);
      break;
    case MainAction::kDrive:
      s.drives[letter] = dir;
      break;
  }
  return true;
}

}  // namespace

std::optional<std::string> GetKeywordValue(std::string_view line) {
  size_t p = line.find(' ');
  if (p == std::string_view::npos) return std::nullopt;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  if (p >= line.size()) return std::nullopt;
  if (line[p] == '"') {
    size_t end = line.find('"', p + 1);
    if (end == std::string_view::npos) end = line.size();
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
  if (p >= line.size() || (line[p] != ' ' && line[p] != '\t')) return false;
  // The directory is a value like any text value: a word or a quoted text.
  std::optional<std::string> value = GetKeywordValue(" " + std::string(line.substr(p)));
  if (!value || value->empty()) return false;
  *letter = l;
  *dir = *value;
  return true;
}

bool IsMainConfigLine(std::string_view cleaned) {
  char letter = 0;
  std::string dir;
  return FindMainKeyword(cleaned, &letter, &dir) != nullptr;
}

bool ApplyConfigLine(std::string line, RunSettings& s, std::vector<std::string>* fbbsfmt) {
  return ApplyCleanLine(CleanConfigLine(line), s, fbbsfmt);
}

void ApplyConfigFile(Stream& f, const std::string& name, RunSettings& s,
                     std::vector<std::string>* fbbsfmt,
                     const std::function<void(const std::string&)>& unknown) {
  ConfigLineReader lines(f);
  ConfigLine line;
  while (lines.Next(&line)) {
    // Every line, those of the list blocks too: their lines are the list
    // reader's, but a main keyword among them sets the main setting.
    const bool known = ApplyCleanLine(line.text, s, fbbsfmt);
    // A misspelt keyword would otherwise pass unseen (ADDHEADRA for
    // ADDHEADERRA).
    if (!known && line.place == BlockPlace::kOutside && unknown)
      unknown(Format("Unknown keyword in %s line %d : %s", name.c_str(), line.number,
                     TrimTrailing(line.text).c_str()));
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
  for (const std::string& name : fbbsfmt) s.fbbs_template = LoadTemplateFile(ctx, name);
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
