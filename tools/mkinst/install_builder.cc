/*
 * Builds a file area installation on disk from a line-based text description. BuildInstallation
 * splits each line into pairs and hands them to Installation, which collects area and group
 * records, file bases and raw patches in memory and writes them once every line has passed. Record
 * lines go to the file base opened by the latest fdb line, so order in the text matters. Two
 * directives touch the disk at once: dir creates its directory, and synthetic writes its generated
 * bases area by area.
 */
#include "install_builder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "ra/records.h"

namespace volken {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One token of a line. A bare word such as noidx is a key with an empty value, which is why
// directives read their positional arguments from key.
struct Pair {
  std::string key;
  std::string value;
};

// Splits a line into words and key=value pairs; quoted values unescaped.
bool Tokenize(const std::string& line, std::vector<Pair>* out, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    Pair p;
    while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t')
      p.key += line[i++];
    // Only the first '=' splits; a later one belongs to the value, so a=b=c gives key a and value
    // b=c.
    if (i < line.size() && line[i] == '=') {
      ++i;
      if (i < line.size() && line[i] == '"') {
        // Blanks and escapes have their special reading only inside quotes. An unquoted value runs
        // to the next blank with its backslashes untouched.
        ++i;
        bool closed = false;
        while (i < line.size()) {
          char c = line[i++];
          if (c == '"') {
            closed = true;
            break;
          }
          // A backslash that is the last character of the line has nothing to escape and is kept;
          // the quote is then still open and the line fails below.
          if (c != '\\' || i >= line.size()) {
            p.value += c;
            continue;
          }
          char e = line[i++];
          switch (e) {
            case 'r':
              p.value += '\r';
              break;
            case 'n':
              p.value += '\n';
              break;
            case 't':
              p.value += '\t';
              break;
            case '0':
              // Adds a zero byte to the value without ending it, since std::string carries its own
              // length.
              p.value += '\0';
              break;
            case 'x': {
              // Here i stands behind the x, and two more characters must follow: \x41 adds the
              // byte 0x41.
              if (i + 2 > line.size()) {
                *error = "bad \\x escape";
                return false;
              }
              p.value += static_cast<char>(std::strtol(line.substr(i, 2).c_str(), nullptr, 16));
              i += 2;
              break;
            }
            case '\\':
              p.value += '\\';
              break;
            case '"':
              p.value += '"';
              break;
            // Any other backslash stays, so that DOS paths read as written.
            default:
              // C:\FILES keeps its backslash because \F is no escape. A directory starting with r,
              // n, t, x or 0 needs a doubled backslash, or its first letter is taken as an escape.
              p.value += '\\';
              p.value += e;
              break;
          }
        }
        if (!closed) {
          *error = "unclosed quote";
          return false;
        }
      } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') p.value += line[i++];
      }
    }
    // A closing quote ends the pair even without a blank after it: a="b"c gives a=b and then the
    // word c.
    out->push_back(p);
  }
  return true;
}

// Base 0 lets the prefix choose: 32 and 0x20 are the same number, while 010 is octal and gives 8.
// Text without leading digits gives 0.
int64_t Number(const std::string& v) { return std::strtoll(v.c_str(), nullptr, 0); }

// Two digits make one byte, with no separators between them; a single digit left at the end is
// dropped, so 0AFF1 gives 0x0A and 0xFF.
Bytes Hex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
  return b;
}

// Overwrites bytes of a finished record, whatever field they belong to: 4:0AFF puts 0x0A at byte 4
// and 0xFF at byte 5. The offset goes through Number and may be hexadecimal, the bytes always are.
bool ApplyPatch(uint8_t* rec, size_t size, const std::string& v, std::string* error) {
  size_t colon = v.find(':');
  if (colon == std::string::npos) {
    *error = "set wants OFFSET:HEX";
    return false;
  }
  size_t off = static_cast<size_t>(Number(v.substr(0, colon)));
  Bytes b = Hex(v.substr(colon + 1));
  if (off + b.size() > size) {
    *error = "set beyond the record";
    return false;
  }
  for (size_t k = 0; k < b.size(); ++k) rec[off + k] = b[k];
  return true;
}

// An area or group line: `field(record, key, value)` sets one field (false
// for a key it does not know); "unused" leaves the record as it is, and the
// set= patches go over it last.
template <typename Record, typename Field>
bool ConfigRecordLine(const std::vector<Pair>& pairs, const char* what, Field field, Bytes* out,
                      std::string* error) {
  Record r;
  std::vector<std::string> patches;
  // Starts at 1 because pair 0 is the directive word itself.
  for (size_t k = 1; k < pairs.size(); ++k) {
    const std::string& key = pairs[k].key;
    if (key == "set") {
      // Held back until all keys are set, so a set= wins wherever it stands on the line.
      patches.push_back(pairs[k].value);
    } else if (key != "unused" && !field(r, key, pairs[k].value)) {
      *error = std::string("unknown ") + what + " key '" + key + "'";
      return false;
    }
  }
  for (const std::string& p : patches)
    if (!ApplyPatch(r.b.data(), Record::kSize, p, error)) return false;
  // Reached only when every key and patch was accepted, so a refused line adds no partial record.
  // The position in out matters: SyntheticLine derives area numbers from it.
  out->insert(out->end(), r.b.begin(), r.b.end());
  return true;
}

// Sets one field of an area record and returns false for an unknown key, which ConfigRecordLine
// turns into the error text. A key given twice keeps its last value.
bool AreaField(AreaRecord& r, const std::string& key, const std::string& v) {
  if (key == "name") {
    r.set_name(v);
  } else if (key == "path") {
    r.set_path(v);
  } else if (key == "attr") {
    r.set_attribute(static_cast<uint8_t>(Number(v)));
  } else if (key == "text") {
    r.set_further_text(v);
  } else if (key == "group") {
    r.set_group(static_cast<uint16_t>(Number(v)));
  } else if (key == "as") {
    r.set_as_number(static_cast<uint16_t>(Number(v)));
  } else if (key == "security") {
    r.set_security(static_cast<int16_t>(Number(v)));
  } else if (key == "flags") {
    r.set_flags(static_cast<uint32_t>(Number(v)));
  } else if (key == "groups") {
    std::stringstream ss(v);
    std::string item;
    // Takes at most three items and ignores further ones. With "5,7" the third group stays as the
    // record had it; an empty item between commas sets 0.
    for (int g = 0; g < 3 && std::getline(ss, item, ','); ++g)
      r.set_other_group(g, static_cast<uint16_t>(Number(item)));
  } else {
    return false;
  }
  return true;
}

bool GroupField(GroupRecord& r, const std::string& key, const std::string& v) {
  if (key == "name") {
    r.set_name(v);
  } else if (key == "security") {
    r.set_security(static_cast<uint16_t>(Number(v)));
  } else if (key == "flags" || key == "value") {
    // Both keys write the same field, so the later one on the line counts.
    r.set_flags(static_cast<uint32_t>(Number(v)));
  } else {
    return false;
  }
  return true;
}

bool AreaLine(const std::vector<Pair>& pairs, Bytes* out, std::string* error) {
  return ConfigRecordLine<AreaRecord>(pairs, "area", AreaField, out, error);
}

bool GroupLine(const std::vector<Pair>& pairs, Bytes* out, std::string* error) {
  return ConfigRecordLine<GroupRecord>(pairs, "group", GroupField, out, error);
}

// Replaces the file or, with append, adds to its end, creating it in either case.
bool WriteBytes(const fs::path& p, const Bytes& b, bool append) {
  std::error_code ec;
  // The error code is not looked at: if the directory could not be made, opening the file fails
  // and the stream reports it.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

// Opening for both reading and writing neither creates nor truncates, so the file must already
// exist and the bytes around the patch stay.
bool PatchBytes(const fs::path& p, int64_t offset, const Bytes& b) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) return false;
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

// ---------------------------------------------------------------------------
// File bases.

// The bytes of an area's three files, built record by record.
struct FileBase {
  int area = 0;
  fs::path dir;  // the file base directory
  // These keep a file from being written; its bytes are still built, so the offsets in the other
  // files do not change.
  bool no_hdr = false, no_idx = false, no_txt = false;
  int64_t idx_count = -1;  // index records to write; -1: all
  Bytes hdr, idx, txt;
  // Records added so far, also the number that varies the fill bytes of the next one.
  int records = 0;
};

// Fills the bytes no key sets: high bytes (never a letter, so never a
// marker by chance) that differ by record and offset.
template <size_t N>
void FillUnread(std::array<uint8_t, N>& b, int area, int record) {
  // For area 1, record 2 and offset 3 the sum is 74 + 33 + 5 = 112, or 0x70, and the set high bit
  // makes it 0xF0.
  for (size_t k = 0; k < N; ++k)
    b[k] =
        static_cast<uint8_t>(0x80 | ((record * 37 + static_cast<int>(k) * 11 + area * 5) & 0x7F));
}

// A header record with every field volken reads at a defined value.
void ClearReadFields(FileHdrRecord& h) {
  // Has to run after FillUnread, which covers the whole record and would overwrite these values.
  h.set_name("");
  h.set_size(0);
  h.set_uploader("");
  h.set_upload_datetime(0);
  h.set_file_datetime(0);
  h.set_downloads(0);
  h.set_attribute(0);
  h.set_terminated_password("");
  for (int i = 0; i < 5; ++i) h.set_keyword(i, "");
}

// Appends one record; `desc` is stored when given.
void AddRecord(FileBase& fb, FileHdrRecord h, FileIdxRecord x, const std::string* desc,
               const int64_t* offset, const int64_t* idx_offset) {
  // An offset of -1 marks a record without a description. Otherwise it is the text size before the
  // append: after "abcd" and its zero byte, the next description starts at 5.
  int32_t at = -1;
  if (desc != nullptr) {
    at = static_cast<int32_t>(fb.txt.size());
    fb.txt.insert(fb.txt.end(), desc->begin(), desc->end());
    fb.txt.push_back(0);
  }
  // An explicit offset replaces the computed one, but a given description is still stored, so a
  // record can point away from its own text.
  if (offset != nullptr) at = static_cast<int32_t>(*offset);
  h.set_desc_offset(at);
  // The index repeats the header's offset unless it was given one of its own, which lets the two
  // disagree on purpose.
  x.set_desc_offset(idx_offset != nullptr ? static_cast<int32_t>(*idx_offset) : at);
  // Header and index grow together, so record n has the same position in both. h and x are copies,
  // and the caller's records keep their old offsets.
  fb.hdr.insert(fb.hdr.end(), h.b.begin(), h.b.end());
  fb.idx.insert(fb.idx.end(), x.b.begin(), x.b.end());
  ++fb.records;
}

// The DOS packed date-time of 10:00 on the local date `days` before today.
uint32_t DaysAgo(int64_t days) {
  // From noon today, so that a change of summer time never skips a date.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = 12;
  tm.tm_min = tm.tm_sec = 0;
  // Lets mktime work out whether summer time holds at that noon instead of trusting the flag of
  // the current moment.
  tm.tm_isdst = -1;
  // A summer time change in between moves noon to 11:00 or 13:00, which is still the wanted date.
  std::time_t t = std::mktime(&tm) - static_cast<std::time_t>(days) * 24 * 3600;
  localtime_r(&t, &tm);
  // Year since 1980 from bit 9, month from bit 5, day below: 5 March 1996 is 16 << 9 | 3 << 5 | 5
  // = 0x2065. With 10:00 in the low half the result is 0x20655000.
  const uint32_t date =
      static_cast<uint32_t>((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return date << 16 | (10u << 11);
}

// Only kFile accepts a name. kHeaderText also gets the header text attribute and, unless a
// password is given, the tag with the text's length.
enum class RecordKind { kFile, kText, kHeaderText };

// Builds one header and index record from a file, text or headertext line and adds it to fb. The
// steps are ordered: fill bytes, cleared fields, keys, header text marks, patches and finally the
// offsets.
bool RecordLine(RecordKind kind, const std::vector<Pair>& pairs, FileBase& fb, std::string* error) {
  FileHdrRecord h;
  FileIdxRecord x;
  FillUnread(h.b, fb.area, fb.records);
  // The added 1000 shifts the low seven bits by 8 (37000 modulo 128), so the index record does not
  // repeat the fill of its header.
  FillUnread(x.b, fb.area, fb.records + 1000);
  ClearReadFields(h);
  std::string desc;
  // Flags rather than special values, because offset=0 and an empty desc are valid input: an empty
  // desc still stores its zero byte and gets an offset.
  bool has_desc = false, has_offset = false, has_idx_offset = false, has_password = false;
  int64_t offset = 0, idx_offset = 0;
  std::vector<std::string> patches, idx_patches;
  for (size_t k = 1; k < pairs.size(); ++k) {
    const std::string& key = pairs[k].key;
    const std::string& v = pairs[k].value;
    // On a text or headertext line this falls through to the unknown key error.
    if (key == "name" && kind == RecordKind::kFile) {
      h.set_name(v);
    } else if (key == "size") {
      h.set_size(static_cast<int32_t>(Number(v)));
    } else if (key == "uploader") {
      h.set_uploader(v);
    } else if (key == "upload") {
      h.set_upload_datetime(static_cast<uint32_t>(Number(v)));
    } else if (key == "age") {
      // Sets the same field as upload, relative to the day of the run; the later of the two keys
      // counts.
      h.set_upload_datetime(DaysAgo(Number(v)));
    } else if (key == "date") {
      h.set_file_datetime(static_cast<uint32_t>(Number(v)));
    } else if (key == "dl") {
      h.set_downloads(static_cast<int16_t>(Number(v)));
    } else if (key == "attr") {
      h.set_attribute(static_cast<uint8_t>(Number(v)));
    } else if (key == "password") {
      h.set_terminated_password(v);
      has_password = true;
    } else if (key == "keywords") {
      std::stringstream ss(v);
      std::string item;
      // Up to five keywords; the ones not given stay empty from ClearReadFields.
      for (int i = 0; i < 5 && std::getline(ss, item, ','); ++i) h.set_keyword(i, item);
    } else if (key == "desc") {
      desc = v;
      has_desc = true;
    } else if (key == "offset") {
      offset = Number(v);
      has_offset = true;
    } else if (key == "idxoffset") {
      idx_offset = Number(v);
      has_idx_offset = true;
    } else if (key == "set") {
      patches.push_back(v);
    } else if (key == "idxset") {
      idx_patches.push_back(v);
    } else {
      *error = "unknown record key '" + key + "'";
      return false;
    }
  }
  // Waits for the end of the keys, since desc may come after password or attr. The attribute here
  // replaces an attr= from the line.
  if (kind == RecordKind::kHeaderText) {
    h.set_attribute(kHeaderTextAttr);
    // The length counts the bytes after escapes are resolved: a desc of "Hello" gives the tag
    // followed by 5, and a \r\n in it counts as 2.
    if (!has_password) h.set_password(std::string(kHeaderTextTag) + std::to_string(desc.size()));
  }
  for (const std::string& p : patches)
    if (!ApplyPatch(h.b.data(), FileHdrRecord::kSize, p, error)) return false;
  for (const std::string& p : idx_patches)
    if (!ApplyPatch(x.b.data(), FileIdxRecord::kSize, p, error)) return false;
  // AddRecord sets the description offsets after the patches, so a set= or idxset= on those bytes
  // is lost; offset= and idxoffset= are the way to choose them.
  AddRecord(fb, h, x, has_desc ? &desc : nullptr, has_offset ? &offset : nullptr,
            has_idx_offset ? &idx_offset : nullptr);
  return true;
}

bool WriteFileBase(const FileBase& fb) {
  const fs::path& dir = fb.dir;
  const std::string n = std::to_string(fb.area);
  bool ok = true;
  // Area 3 goes to hdr/fdb3.hdr, idx/fdb3.idx and txt/fdb3.txt below the base directory. The &=
  // goes on to the other files after a failure and still reports it.
  if (!fb.no_hdr) ok &= WriteBytes(dir / "hdr" / ("fdb" + n + ".hdr"), fb.hdr, false);
  if (!fb.no_idx) {
    Bytes idx = fb.idx;
    // Only ever shortens the index: a count above the records present adds nothing, and -1 keeps
    // them all. The cut is made on a copy, as fb is const.
    if (fb.idx_count >= 0 && static_cast<size_t>(fb.idx_count) * FileIdxRecord::kSize < idx.size())
      idx.resize(static_cast<size_t>(fb.idx_count) * FileIdxRecord::kSize);
    ok &= WriteBytes(dir / "idx" / ("fdb" + n + ".idx"), idx, false);
  }
  if (!fb.no_txt) ok &= WriteBytes(dir / "txt" / ("fdb" + n + ".txt"), fb.txt, false);
  return ok;
}

// ---------------------------------------------------------------------------
// Synthetic bases.

// splitmix64: the same numbers on every machine and library.
class Random {
 public:
  explicit Random(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    // The state advances by a fixed step and wraps modulo 2^64; the lines below only mix a copy of
    // it, so the seed alone decides the sequence.
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  // Chance(15) holds for the draws 0 to 14; 0 is never true and 100 always is.
  bool Chance(uint32_t percent) { return Below(100) < percent; }

 private:
  uint64_t s_;
};

// Entries are picked by a draw modulo the table's size, so adding or removing a word changes the
// texts that a given seed produces.
const char* const kWords[] = {
    "utility",   "archive",  "version",     "fast",     "new",       "the",      "best",
    "for",       "DOS",      "Windows",     "OS/2",     "shareware", "freeware", "registered",
    "game",      "with",     "sound",       "support",  "files",     "manager",  "disk",
    "copy",      "backup",   "compression", "editor",   "text",      "ANSI",     "graphics",
    "viewer",    "GIF",      "JPEG",        "BBS",      "door",      "mail",     "tosser",
    "FidoNet",   "Remote",   "Access",      "update",   "patch",     "bugfix",   "release",
    "beta",      "complete", "package",     "includes", "source",    "code",     "Pascal",
    "assembler", "tools",    "virus",       "scanner",  "memory",    "386",      "VGA",
    "SVGA",      "modem",    "terminal",    "program",  "easy",      "use",      "and",
    "of",        "to",       "a",           "in",       "is",        "all",      "your",
    "from",      "by",       "on",          "great",    "cool",      "small",    "large",
    "English",   "German",   "docs",        "v1.0",     "v2.11",     "1994",     "95"};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

const char* const kDecor[] = {"!!!", "...", "---",  "***",   "<<< NEW >>>", "(c)",
                              "=>",  "??",  "[OK]", "-=*=-", ";",           ",",
                              ":",   "!",   "#1",   "$25",   "100%"};
constexpr uint32_t kDecorCount = sizeof kDecor / sizeof kDecor[0];

// Accented letters and signs outside the usual strip table, and a few
// box-drawing characters inside it (descriptions with art are left alone
// unless STRIPHIGH is on).
const uint8_t kHigh[] = {130, 138, 131, 129, 132, 148, 225, 254, 250, 248, 156};
const uint8_t kBox[] = {176, 177, 178, 219, 205, 186, 201, 187};

// Makes a description of uneven spacing, decoration and high bytes. Each decision draws from r, so
// one draw more or less changes everything generated after it.
std::string SyntheticDesc(Random& r) {
  std::string d;
  // Usually 1 to 5 lines; in 15 of 100 cases the range is 1 to 12.
  const uint32_t lines = 1 + r.Below(r.Chance(15) ? 12 : 5);
  for (uint32_t l = 0; l < lines; ++l) {
    if (l > 0) d += "\r\n";
    if (r.Chance(20)) d.append(1 + r.Below(4), ' ');
    const uint32_t words = 2 + r.Below(8);
    for (uint32_t w = 0; w < words; ++w) {
      // Words are mostly one space apart, but 15 in 100 gaps are 2 to 6 spaces wide.
      if (w > 0) d.append(r.Chance(15) ? 2 + r.Below(5) : 1, ' ');
      if (r.Chance(12)) {
        d += kDecor[r.Below(kDecorCount)];
      } else {
        d += kWords[r.Below(kWordCount)];
        if (r.Chance(8)) d += static_cast<char>(kHigh[r.Below(sizeof kHigh)]);
        if (r.Chance(10)) d += r.Chance(50) ? ',' : '.';
      }
    }
    // Rarely, a run of 3 to 8 equal characters from kBox ends the line's text.
    if (r.Chance(2)) d.append(3 + r.Below(6), static_cast<char>(kBox[r.Below(sizeof kBox)]));
    if (r.Chance(25)) d.append(1 + r.Below(6), ' ');
  }
  return d;
}

// Gives a name of 3 to 8 characters and a three-letter extension: 1 to 6 random characters, then
// two taken from k.
std::string SyntheticName(Random& r, uint32_t k) {
  static const char* const kExt[] = {"ZIP", "ARJ", "LZH", "EXE", "TXT", "RAR", "GIF", "DOC"};
  std::string name;
  const uint32_t len = 3 + r.Below(6);
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  // The - 1 leaves out the string's terminating zero.
  for (uint32_t i = 0; i + 2 < len; ++i) name += kChars[r.Below(sizeof kChars - 1)];
  // Two characters of the record number keep neighbouring names apart.
  name += static_cast<char>('A' + k % 26);
  // Record 27 ends in B1 (27 % 26 = 1, 27 / 26 = 1). The pair repeats after 260 records, and from
  // there only the random part tells names apart.
  name += static_cast<char>('0' + (k / 26) % 10);
  return name + "." + kExt[r.Below(8)];
}

uint32_t SyntheticDateTime(Random& r) {
  // Years 1990 to 1999. Days stop at 28 so that every month has them.
  uint32_t date = ((10 + r.Below(10)) << 9) | ((1 + r.Below(12)) << 5) | (1 + r.Below(28));
  // The packed format counts seconds in steps of two, so 0 to 29 stands for 0 to 58.
  uint32_t time = (r.Below(24) << 11) | (r.Below(60) << 5) | r.Below(30);
  return (date << 16) | time;
}

void SyntheticBase(Random& r, FileBase& fb, uint32_t files) {
  // An area with header text, as a run with ADDHEADERRA leaves it.
  if (r.Chance(30)) {
    // These come before the files and in addition to them, so the base then holds files + 2
    // records.
    for (uint32_t i = 0; i < 2; ++i) {
      FileHdrRecord h;
      FileIdxRecord x;
      FillUnread(h.b, fb.area, fb.records);
      FillUnread(x.b, fb.area, fb.records + 1000);
      ClearReadFields(h);
      std::string line = "Synthetic header line " + std::to_string(i + 1);
      h.set_attribute(kHeaderTextAttr);
      h.set_password(std::string(kHeaderTextTag) + std::to_string(line.size()));
      AddRecord(fb, h, x, &line, nullptr, nullptr);
    }
  }
  for (uint32_t k = 0; k < files; ++k) {
    FileHdrRecord h;
    FileIdxRecord x;
    FillUnread(h.b, fb.area, fb.records);
    FillUnread(x.b, fb.area, fb.records + 1000);
    ClearReadFields(h);
    std::string desc = SyntheticDesc(r);
    if (r.Chance(1)) {
      // A text record between the files.
      AddRecord(fb, h, x, &desc, nullptr, nullptr);
      // The text record uses up this turn of the loop, so it takes the place of a file.
      continue;
    }
    const std::string name = SyntheticName(r, k);
    h.set_name(name);
    // Mostly small archives, a few large ones.
    uint32_t size = 1024 + r.Below(r.Chance(10) ? 20u << 20 : 900u << 10);
    // The largest size, 1024 plus just under 20 MiB, still fits the signed field.
    h.set_size(static_cast<int32_t>(size));
    static const char* const kUploaders[] = {"Sysop", "John Doe", "Mary Smith", "A. User"};
    h.set_uploader(kUploaders[r.Below(4)]);
    h.set_upload_datetime(SyntheticDateTime(r));
    h.set_file_datetime(SyntheticDateTime(r));
    // Three in ten files have no downloads; the others stay below 60 or, now and then, below 2000.
    uint32_t dl = r.Chance(30) ? 0 : r.Below(r.Chance(5) ? 2000 : 60);
    h.set_downloads(static_cast<int16_t>(dl));
    h.set_attribute(r.Chance(5) ? FileHdrRecord::kFree : 0);
    // Index bytes as Remote Access keeps them: the name up front.
    x.set_name(name);
    // About 3 in 100 files go without a description and get offset -1 in header and index.
    AddRecord(fb, h, x, r.Chance(3) ? nullptr : &desc, nullptr, nullptr);
  }
}

// Adds generated areas behind those in areas and writes their file bases immediately. A later line
// that fails does not remove them, and an fdb line for the same area number replaces its files
// when everything is written.
bool SyntheticLine(const std::vector<Pair>& pairs, Bytes* areas, const fs::path& base_dir,
                   std::string* error) {
  int64_t count = 1, files = 100, seed = 1, group = 0;
  for (size_t k = 1; k < pairs.size(); ++k) {
    const std::string& key = pairs[k].key;
    int64_t v = Number(pairs[k].value);
    if (key == "areas") {
      count = v;
    } else if (key == "files") {
      files = v;
    } else if (key == "seed") {
      seed = v;
    } else if (key == "group") {
      group = v;
    } else {
      *error = "unknown synthetic key '" + key + "'";
      return false;
    }
  }
  if (count < 0 || files < 0) {
    *error = "synthetic wants areas and files of 0 or more";
    return false;
  }
  // One generator serves all areas of the line, so the content of an area depends on the seed and
  // on the areas before it.
  Random r(static_cast<uint64_t>(seed));
  for (int64_t a = 0; a < count; ++a) {
    // The number is the record's position in the area file, from 1: after two area lines the first
    // synthetic area is 3. It holds only because the record is appended before the next turn.
    const int number = static_cast<int>(areas->size() / AreaRecord::kSize) + 1;
    AreaRecord ar;
    char path[41];
    snprintf(path, sizeof path, "C:\\FILES\\SYN%04d", number);
    ar.set_name("Synthetic area " + std::to_string(number));
    ar.set_path(path);
    ar.set_group(static_cast<uint16_t>(group));
    areas->insert(areas->end(), ar.b.begin(), ar.b.end());
    // Written area by area: a large base never sits in memory whole.
    FileBase fb;
    fb.area = number;
    fb.dir = base_dir;
    SyntheticBase(r, fb, static_cast<uint32_t>(files));
    if (!WriteFileBase(fb)) {
      *error = "cannot write the file base of area " + std::to_string(number);
      return false;
    }
  }
  return true;
}

// The `fdb N ...` line: the file base of area N, its records to follow.
bool FdbLine(const std::vector<Pair>& pairs, const fs::path& base_dir, FileBase* fb,
             std::string* error) {
  fb->dir = base_dir;
  // The number is a bare word and so sits in key. A word that is no number reads as 0 and is
  // refused.
  fb->area = static_cast<int>(Number(pairs[1].key));
  if (fb->area <= 0) {
    *error = "fdb wants an area number";
    return false;
  }
  for (size_t k = 2; k < pairs.size(); ++k) {
    const std::string& key = pairs[k].key;
    if (key == "nohdr") {
      fb->no_hdr = true;
    } else if (key == "noidx") {
      fb->no_idx = true;
    } else if (key == "notxt") {
      fb->no_txt = true;
    } else if (key == "idxcount") {
      fb->idx_count = Number(pairs[k].value);
    } else if (key == "txthead") {
      // Text in front of all descriptions. With "AB" here the first description starts at offset 2
      // instead of 0.
      fb->txt.insert(fb->txt.end(), pairs[k].value.begin(), pairs[k].value.end());
    } else {
      *error = "unknown fdb key '" + key + "'";
      return false;
    }
  }
  return true;
}

// An installation as its description builds it, written out at the end.
class Installation {
 public:
  explicit Installation(const fs::path& root) : root_(root), base_dir_(root / "fdb") {}

  // One directive line (not a comment).
  bool Directive(const std::vector<Pair>& pairs, std::string* why) {
    // The caller passes no empty list. A known directive with the wrong number of words matches no
    // branch and ends as an unknown directive.
    const std::string& d = pairs[0].key;
    if (d == "areas" && pairs.size() == 2) {
      areas_name_ = pairs[1].key;
    } else if (d == "groups" && pairs.size() == 2) {
      groups_name_ = pairs[1].key;
    } else if (d == "area") {
      return AreaLine(pairs, &areas_, why);
    } else if (d == "group") {
      return GroupLine(pairs, &groups_, why);
    } else if (d == "raw" && pairs.size() == 3) {
      // Only remembered here; Write applies it after the files it may refer to exist.
      late_.push_back({false, pairs[1].key, 0, Hex(pairs[2].key)});
    } else if (d == "patch" && pairs.size() == 4) {
      late_.push_back({true, pairs[1].key, Number(pairs[2].key), Hex(pairs[3].key)});
    } else if (d == "dir" && pairs.size() == 2) {
      std::error_code ec;
      fs::create_directories(root_ / pairs[1].key, ec);
      if (ec) *why = "cannot create " + pairs[1].key;
      return !ec;
    } else if (d == "filebase" && pairs.size() == 2) {
      // Affects the fdb and synthetic lines that follow; bases already opened keep the directory
      // they copied.
      base_dir_ = root_ / pairs[1].key;
    } else if (d == "fdb" && pairs.size() >= 2) {
      // Opens a new base even when the area number was used before; records from here on go to
      // this one, and the later base overwrites the earlier on disk.
      bases_.emplace_back();
      return FdbLine(pairs, base_dir_, &bases_.back(), why);
    } else if (d == "file" || d == "text" || d == "headertext") {
      if (bases_.empty()) {
        *why = "a record before any fdb line";
        return false;
      }
      const RecordKind kind = d == "file"   ? RecordKind::kFile
                              : d == "text" ? RecordKind::kText
                                            : RecordKind::kHeaderText;
      return RecordLine(kind, pairs, bases_.back(), why);
    } else if (d == "synthetic") {
      return SyntheticLine(pairs, &areas_, base_dir_, why);
    } else {
      *why = "unknown directive '" + d + "'";
      return false;
    }
    return true;
  }

  // The configuration files, the file bases, then the raw bytes and
  // patches.
  bool Write(std::string* error) const {
    // Both files are written even without any area or group line, then with no bytes.
    if (!WriteBytes(root_ / areas_name_, areas_, false) ||
        !WriteBytes(root_ / groups_name_, groups_, false)) {
      *error = "cannot write into " + root_.string();
      return false;
    }
    for (const FileBase& fb : bases_) {
      if (!WriteFileBase(fb)) {
        *error = "cannot write the file base of area " + std::to_string(fb.area);
        return false;
      }
    }
    // Runs in the order of the lines, so a patch can change bytes that an earlier raw line
    // appended.
    for (const Late& l : late_) {
      const bool ok = l.patch ? PatchBytes(root_ / l.file, l.offset, l.bytes)
                              : WriteBytes(root_ / l.file, l.bytes, true);
      if (!ok) {
        *error = "cannot write " + l.file;
        return false;
      }
    }
    return true;
  }

 private:
  // A raw or patch line, applied once everything else is written.
  struct Late {
    bool patch;
    std::string file;
    // Used by patches only; a raw line stores 0 and appends.
    int64_t offset;
    Bytes bytes;
  };

  fs::path root_;
  std::string areas_name_ = "FILES.RA";
  std::string groups_name_ = "FGROUPS.RA";
  fs::path base_dir_;
  Bytes areas_, groups_;
  // Held whole in memory until Write, unlike the synthetic bases.
  std::vector<FileBase> bases_;
  std::vector<Late> late_;
};

}  // namespace

// Reads the text line by line and stops at the first bad one, naming its number counted from 1.
// The collected files are written only after the last line has passed.
bool BuildInstallation(const std::string& text, const std::string& out_dir, std::string* error) {
  Installation inst{fs::path(out_dir)};
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // getline removes just the line feed, so a description with DOS line ends would otherwise
    // carry a carriage return into its last value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<Pair> pairs;
    std::string why;
    const bool ok = Tokenize(line, &pairs, &why) &&
                    (pairs.empty() || pairs[0].key[0] == '#' || inst.Directive(pairs, &why));
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return inst.Write(error);
}

}  // namespace volken
