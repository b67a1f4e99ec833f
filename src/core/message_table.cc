/*
 * Gives a message its class by finding the table row it was made from. A caller that still has the
 * format gets an exact lookup of the row; a finished text is matched backwards, by asking which
 * format could have printed it. The matcher walks format and text together, has each conversion
 * parsed as it meets it, and backtracks where a value could end in several places. When several
 * rows fit, the one with the most literal characters wins. The table is constant and the functions
 * keep no state, so calls can come in any order.
 */
#include "core/message_table.h"

namespace volken {

namespace {

constexpr MessageClass P = MessageClass::kProgress;
constexpr MessageClass W = MessageClass::kWarning;
constexpr MessageClass X = MessageClass::kFailure;
constexpr MessageClass F = MessageClass::kFatal;

// In the order of docs/messages.md. A text in single quotes there is a
// format here.
constexpr MessageEntry kTable[] = {
    // The command line and the start of the run.
    {"Argument %s ignored", W},
    {"Switch %s ignored", W},
    {"%s reads its number from %s", W},
    {"Enable to open LOG file", W},
    {"Enable to open Configuration File", F},
    {"Unknown keyword in %s line %d : %s", W},
    {"Bad DRIVE line in %s line %d : %s", W},
    {"%s in %s line %d is not a number : %s", W},
    {"%s has LF line ends; Remote Access expects CR LF", W},
    {"Enable to Open tmplt file : %s", F},
    {"Not Enough memory", F},
    {"Not Enough Memory", F},
    {"volken is already running on this installation", F},
    {"volken is already running in this directory", F},
    {"Enable to open LOGO file : %s", F},
    {"Enable to read Strip characters table", F},
    {"Enable to open RA area configuration file", F},
    {"Enable to open RA group configuration file", F},
    {"Nothing to do : give /E, /U, /N or /D", F},

    // Files that cannot be opened, and the check of the run's files.
    {"Cannot open %s (%s) : %s", W},
    {"%s is not a regular file", X},
    {"%s is a directory", X},
    {"%s is the %s", X},
    {"%s is a database file of filelist %03d%s", X},
    {"%s is already written by %s", X},
    {"RA area configuration file %s is not a whole number of area records : file lists, reports "
     "and databases left as they were",
     X},
    {"RA area configuration file %s holds no area in use : file lists, reports and databases left "
     "as they were",
     X},
    {"More than 65535 areas : the rest is ignored", W},

    // Files other programs hold.
    {"%s is held by %s (process %d)", P},
    {"Press ESC to stop program", P},
    {"Area Write locked %d", P},
    {"Area locked %d", P},
    {"File is locked by another program : %s", P},
    {"Unlink : file locked %s", P},
    {"Rename : file locked %s", P},
    {"Waited %d minutes for %s : giving up", F},
    {"User aborted program", F},

    // The file base of an area.
    {"Interrupted update of area %d : backups put back", W},
    {"Restoring %s from %s", W},
    {"Decoding Area .... : %d %*.*s", P},
    {"Memory available.. : %lu - Stack Available : %d", P},
    {"LINELEN below 1 : descriptions are not wrapped", W},
    {"Error in opening RA area : %d", F},
    {"Error in reading RA area : %d", F},
    {"Enable to read RA headerfile %s", F},
    {"Error in updating index file", F},
    {"Error in updating header file", F},
    {"Error in updating description file", F},
    {"Updating Remote Access Header", P},
    {"Not enough room to update RA Header", F},
    {"Run Quintor with the Remote Access Update command line first", F},
    {"Switch the DOWRAP keyword OFF to Accelerate process", F},
    {"Error : Renaming %s in %s", W},
    {"Area %d : its file base is back as it was before the run", W},
    {"Area %d was written by another program during its update : updating it again", P},
    {"Area %d kept changing during its update : left as it was", X},

    // FILES.BBS.
    {"Opening FILES.BBS : %s", P},
    {"Area %d has no directory for FILES.BBS", X},
    {"Enable to create FILES.BBS : %s", X},
    {"Enable to Read RA Header file %s", F},
    {"Updating Files.BBS Statistics", P},
    {"Error in writing FILES.BBS : %s", X},

    // File lists.
    {"Enable to open configuration file", F},
    {"Too many filelists : block %d ignored", W},
    {"Not Enough memory to make TT stats %d Memory needed %ld", W},
    {"Enable to open area list : %s ", F},
    {"Filelist %03d : its DATABASE line limits it to the files of the last %d days", W},
    {"Cannot open : %s", F},
    {"Filelist %03d : last run stamp %s is in the future", X},
    {"DecodeFileListCfg : Enable to create file listing : %s", F},
    {"DecodeFileListCfg : Enable to read Top File : %s", F},
    {"Opening Filelist : %s", P},
    {"Enable to create filelist top %03d %s %s", F},
    {"Enable to create filelist top %03d %s", F},
    {"Updating filelists AREA statistics", P},
    {"Updating general filelists Statistics", P},
    {"Enable to open filelist bottom %03d %s", F},
    {"Error in deleting filelist %03d : %s", X},
    {"Error in writing filelist %03d : %s", X},
    {"Error in writing last run stamp : %s", X},

    // Statistics reports.
    {"Enable to open 'AREATMP.STC' statistics file", F},
    {"Error in writing 'AREATMP.STC' statistics file", X},
    {"Error in reading 'AREATMP.STC' statistics file", X},
    {"Updating AREA Statistics files", P},
    {"Updating TopTen Statistics files", P},
    {"Not Enough Memory in Top Ten Files Report", F},
    {"Unable to open Stat configuration : %s ", X},
    {"Enable to open file %s : ", X},
    {"Stat configuration %s line %zu begins with ';' : its lines are read by position", W},
    {"Stat configuration %s names no report file", X},
    {"Error in writing statistics report : %s", X},

    // Databases.
    {"Database line of the default block ignored", W},
    {"Filelist %03d : database %s already used by filelist %03d", W},
    {"Enable to create Database area file", F},
    {"Unable to open database %s : error %04X", W},
    {"Enable to open diff list : %s ", F},
    {"Enable to open Database area file", F},
    {"Error in writing database file : %s", X},
    {"Database of filelist %03d is damaged : %s", W},
    {"Database of filelist %03d is regenerated in full", P},
    {"Database of filelist %03d not replaced : %s", X},
    {"Database of filelist %03d is missing %ld files", W},

    // The end of the run.
    {"Successful Terminated", P},
    {"Terminated with errors", X},
};

// A conversion of a format: how many characters it takes and what it
// prints: 'd' a decimal number, 'x' a hex number, 'c' one character, 's' any
// text, '%' a percent sign.
struct Conversion {
  // Counted from the '%' through the conversion letter, so adding it to the index of the '%' gives
  // the next unread character: 4 for "%03d", 5 for "%*.*s".
  size_t length;
  char kind;
};

// The character at `at` must be a '%'. The parts are skipped in printf's order: flags, width,
// precision, length modifiers, then the letter that decides the kind. For "%04X" the '0' goes as a
// flag and the '4' as the width, which leaves i at 3 on the 'X': length 4, kind 'x'.
Conversion ParseConversion(std::string_view f, size_t at) {
  size_t i = at + 1;
  while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) ++i;
  while (i < f.size() && ((f[i] >= '0' && f[i] <= '9') || f[i] == '*')) ++i;
  if (i < f.size() && f[i] == '.') {
    ++i;
    while (i < f.size() && ((f[i] >= '0' && f[i] <= '9') || f[i] == '*')) ++i;
  }
  while (i < f.size() && std::string_view("hlLqjzt").find(f[i]) != std::string_view::npos) ++i;
  // A format that ends inside a conversion gives its whole rest as one 's'. The length is thus at
  // least 1, and the loops that step by it always move on.
  if (i >= f.size()) return {f.size() - at, 's'};
  // A letter the switch does not list stays 's', the loosest kind: it matches any text instead of
  // ruling the row out.
  char kind = 's';
  switch (f[i]) {
    case 'd':
    case 'i':
    case 'u':
      kind = 'd';
      break;
    case 'x':
    case 'X':
      kind = 'x';
      break;
    case 'c':
      kind = 'c';
      break;
    case '%':
      kind = '%';
      break;
    default:
      break;
  }
  return {i + 1 - at, kind};
}

bool IsDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// True when the format from `fi` and the text from `ti` can be used up together. Literals are
// compared in the loop; a conversion whose value may end in several places calls Match again for
// the rest at each possible end. Each nested call starts behind one more conversion, so the depth
// is bounded by the conversions in the format.
bool Match(std::string_view f, size_t fi, std::string_view t, size_t ti, bool any) {
  while (fi < f.size()) {
    if (f[fi] != '%') {
      if (ti >= t.size() || t[ti] != f[fi]) return false;
      ++fi;
      ++ti;
      continue;
    }
    const Conversion c = ParseConversion(f, fi);
    fi += c.length;
    // Tested before `any`, so "%%" stands for one percent sign even when every other conversion
    // may match any text.
    if (c.kind == '%') {
      if (ti >= t.size() || t[ti] != '%') return false;
      ++ti;
      continue;
    }
    if (any || c.kind == 's') {
      // Where the next fixed character can follow, the rest is tried.
      const bool fixed_next = fi < f.size() && f[fi] != '%';
      // The shortest value is tried first, beginning with an empty one. For "%s is the %s" and "a
      // b is the c", the end at 1 fails on 'b' against 'i', and the end at 3 matches. With no
      // literal behind the conversion every end is tried.
      for (size_t end = ti; end <= t.size(); ++end) {
        // The test for the end of the text has to come first: there is no character at t.size() to
        // compare.
        if (fixed_next && (end == t.size() || t[end] != f[fi])) continue;
        if (Match(f, fi, t, end, any)) return true;
      }
      return false;
    }
    if (c.kind == 'c') {
      if (ti >= t.size()) return false;
      ++ti;
      continue;
    }
    // A number: blanks of its width, a sign, then digits (at least one).
    size_t end = ti;
    while (end < t.size() && t[end] == ' ') ++end;
    // A sign is accepted for unsigned and hex conversions too, and the width is not enforced: "7"
    // matches "%03d" as well as "007" does.
    if (end < t.size() && (t[end] == '-' || t[end] == '+')) ++end;
    const size_t digits = end;
    while (end < t.size() && IsDigit(t[end], c.kind == 'x')) ++end;
    // All the digits are taken first, then given back one at a time in case the format goes on
    // with a digit: "%d0" against "100" fails with "100", then matches with "10" and the literal
    // '0'. Stopping above `digits` keeps at least one digit in the number.
    for (; end > digits; --end)
      if (Match(f, fi, t, end, any)) return true;
    return false;
  }
  // The format is used up here; text left over means it printed something else.
  return ti == t.size();
}

// The weight that ranks matching rows: literals count one each, "%%" counts one, other conversions
// count nothing. "Area locked %d" gives 12, the blank before the number included.
size_t FixedCharacters(std::string_view f) {
  size_t n = 0;
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      ++n;
      ++i;
      continue;
    }
    const Conversion c = ParseConversion(f, i);
    if (c.kind == '%') ++n;
    i += c.length;
  }
  return n;
}

}  // namespace

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const MessageEntry> MessageTable() { return kTable; }

bool FormatMatches(std::string_view format, std::string_view text, bool any_conversion,
                   size_t* fixed) {
  // Set before the match and whatever its result, so a caller can read it after a false as well.
  if (fixed != nullptr) *fixed = FixedCharacters(format);
  return Match(format, 0, text, 0, any_conversion);
}

// "Enable to create filelist top 001 a b" fits two rows: the one ending in "%s %s" has 32 fixed
// characters, the one with a single "%s" has 31, so the first is taken.
MessageClass ClassOfText(std::string_view text) {
  const MessageEntry* best = nullptr;
  size_t best_fixed = 0;
  for (const MessageEntry& e : kTable) {
    // Most formats begin with a fixed character: the rest need no look.
    if (e.format[0] != '%' && (text.empty() || text[0] != e.format[0])) continue;
    if (!Match(e.format, 0, text, 0, false)) continue;
    const size_t fixed = FixedCharacters(e.format);
    // Strictly more is needed to replace the best row, so on a tie the earlier row in the table
    // stays.
    if (best == nullptr || fixed > best_fixed) {
      best = &e;
      best_fixed = fixed;
    }
  }
  // An empty text ends here too, since every row holds at least one fixed character.
  return best != nullptr ? best->cls : MessageClass::kWarning;
}

// The exact lookup comes first because a value inside the text could make it fit another row.
// `format` must not be null.
MessageClass ClassOfFormat(const char* format, std::string_view text) {
  const std::string_view f = format;
  // Equal pointers settle it quickly; otherwise the contents must be equal to the last character.
  // Case and trailing blanks count, which is why "Not Enough memory" and "Not Enough Memory" each
  // have a row.
  for (const MessageEntry& e : kTable)
    if (e.format == format || f == e.format) return e.cls;
  return ClassOfText(text);
}

const char* MessageClassName(MessageClass cls) {
  switch (cls) {
    case MessageClass::kProgress:
      return "progress";
    case MessageClass::kWarning:
      return "warning";
    case MessageClass::kFailure:
      return "failure";
    case MessageClass::kFatal:
      return "fatal";
  }
  // Reached only for a value outside the four enumerators.
  return "warning";
}

}  // namespace volken
