/*
 * Fills RunSettings from configuration text by matching each line against a table whose rows point
 * at the member to set. ReadMainConfig drives the work: ApplyConfigFile reads line by line,
 * ApplyConfigLine stores a value, and ParseDriveLine gets the lines that no table row claims.
 * Drive mappings and FBBSFMT names are only gathered during reading; afterwards the map goes to
 * the platform first and the templates are loaded second, since their names may need it.
 */
#include "config/main_config.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/guarded.h"
#include "core/messages.h"
#include "text/blank_trim.h"

namespace volken {

namespace {

// kFbbsFmt stores its value as kText does and also queues it for template loading.
enum class Kind { kText, kNumber, kFbbsFmt };

// The kind must agree with the pointer that is set: kNumber rows need number, the other two kinds
// need text. ApplyConfigLine follows the pointer by kind alone, without a null test.
struct Keyword {
  const char* word;
  Kind kind;
  std::string RunSettings::*text;
  int16_t RunSettings::*number;
};

// Table order decides which keyword a line is (the first that matches).
const Keyword kKeywords[] = {
    {"VOLKENCFGPATH", Kind::kText, &RunSettings::ra_area_cfg, nullptr},
    {"VOLKENPATH", Kind::kText, &RunSettings::ra_base_path, nullptr},
    {"UPLOADER", Kind::kNumber, nullptr, &RunSettings::uploader},
    {"ULDATE", Kind::kNumber, nullptr, &RunSettings::uldate},
    {"COUNTDIGIT", Kind::kNumber, nullptr, &RunSettings::count_digit},
    {"FIRSTX", Kind::kNumber, nullptr, &RunSettings::firstx},
    {"WRAP", Kind::kNumber, nullptr, &RunSettings::wrap},
    {"LINELEN", Kind::kNumber, nullptr, &RunSettings::linelen},
    {"STRIPHIGH", Kind::kNumber, nullptr, &RunSettings::strip_high},
    {"STRIPTABLE", Kind::kText, &RunSettings::strip_table, nullptr},
    {"DOWRAP", Kind::kNumber, nullptr, &RunSettings::dowrap},
    {"ATTRIB", Kind::kNumber, nullptr, &RunSettings::attrib},
    {"RAHEADER", Kind::kText, &RunSettings::ra_header, nullptr},
    {"GRPPATH", Kind::kText, &RunSettings::grp_path, nullptr},
    {"DESCBEGIN", Kind::kNumber, nullptr, &RunSettings::desc_begin},
    {"ADDBLANK", Kind::kNumber, nullptr, &RunSettings::add_blank},
    {"CDFILESBBS", Kind::kText, &RunSettings::cd_files_bbs, nullptr},
    {"ADDHEADERRA", Kind::kNumber, nullptr, &RunSettings::add_header_ra},
    {"LOGO", Kind::kText, &RunSettings::logo, nullptr},
    {"FBBSFMT", Kind::kFbbsFmt, &RunSettings::fbbsfmt, nullptr},
    {"FILECLOSE", Kind::kNumber, nullptr, &RunSettings::file_close},
    {"FULLSTRIP", Kind::kNumber, nullptr, &RunSettings::full_strip},
    {"GIGAHIGH", Kind::kNumber, nullptr, &RunSettings::giga_high},
};

// Only the line's letters are folded, so word has to be in upper case.
bool StartsWithNoCase(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
  }
  return true;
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
  for (const Keyword& k : kKeywords)
    if (StartsWithNoCase(cleaned, k.word)) return true;
  char letter = 0;
  std::string dir;
  return ParseDriveLine(cleaned, &letter, &dir);
}

bool ApplyConfigLine(std::string line, RunSettings& s, std::vector<std::string>* fbbsfmt) {
  // A line is a C string: a zero byte ends it.
  line.resize(strnlen(line.c_str(), line.size()));
  CleanCfgLine(line);
  if (line.empty()) return true;
  for (const Keyword& k : kKeywords) {
    if (!StartsWithNoCase(line, k.word)) continue;
    if (k.kind == Kind::kNumber) {
      // The number is taken from right behind the keyword and is stored even when nothing follows;
      // a text keyword without a value leaves its setting as it was.
      s.*(k.number) =
          static_cast<int16_t>(ReadNumber16(line.c_str() + std::string_view(k.word).size()));
    } else if (std::optional<std::string> v = GetKeywordValue(line)) {
      s.*(k.text) = *v;
      if (k.kind == Kind::kFbbsFmt && fbbsfmt) fbbsfmt->push_back(*v);
    }
    return true;
  }
  char letter = 0;
  std::string dir;
  if (ParseDriveLine(line, &letter, &dir)) {
    s.drives[letter] = dir;
    return true;
  }
  return false;
}

void ApplyConfigFile(Stream& f, const std::string& name, RunSettings& s,
                     std::vector<std::string>* fbbsfmt,
                     const std::function<void(const std::string&)>& unknown) {
  std::string line;
  int line_number = 1;
  bool in_list_block = false;  // BEGIN ... END FILES: the file lists' own lines
  while (f.GetLine(&line, 255)) {
    std::string cleaned = line;
    // Cleaning is done on a copy, as the raw line's LF is needed for the count below.
    CleanCfgLine(cleaned);
    const bool begin = !in_list_block && StartsWithNoCase(cleaned, "BEGIN");
    // Lines inside a list block are applied too; being in a block only silences the message.
    const bool known = ApplyConfigLine(line, s, fbbsfmt);
    // A misspelt keyword would otherwise pass unseen (ADDHEADRA for
    // ADDHEADERRA); the lines of a list block are the list reader's.
    if (!known && !in_list_block && !begin && unknown)
      unknown(Format("Unknown keyword in %s line %d : %s", name.c_str(), line_number,
                     TrimTrailing(cleaned).c_str()));
    if (begin) in_list_block = true;
    // The block closes after the message test, so its END line is not reported; an END outside a
    // block is.
    if (in_list_block && !begin && StartsWithNoCase(cleaned, "END")) in_list_block = false;
    // A line longer than the read limit arrives in pieces, and only the piece with the LF moves
    // the count on.
    if (!line.empty() && line.back() == '\n') ++line_number;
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
