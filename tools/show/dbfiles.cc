// volken-show dbfiles: records.are and records.grp of a list's database
// (their layouts: db/area_group_files.h).
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "db/area_group_files.h"
#include "json_lines.h"
#include "table.h"

namespace volken::show {

namespace {

// The zero-terminated text of a field (all of it when no zero ends it).
std::string_view FieldText(const uint8_t* p, size_t size) {
  // The bound is tested before the byte, so a field filled to its last byte stops at its size and
  // the next field's bytes are never read.
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  // The view points into the record's own buffer. Show reads each record over the last one, so the
  // text has to be copied into a string before the next read.
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// A record of records.are, read at the offsets its writer uses.
struct DbAreaRecord {
  std::array<uint8_t, kDbAreaRecordSize> b{};

  uint16_t area() const { return GetU16(&b[0]); }
  // The three texts and the group lie back to back: 87 + 42 = 129, 129 + 45 = 174, 174 + 20 = 194.
  // A change to one offset or size has to keep this chain.
  std::string_view name() const { return FieldText(&b[87], 42); }
  std::string_view path() const { return FieldText(&b[129], 45); }
  std::string_view further_text() const { return FieldText(&b[174], 20); }
  uint16_t group() const { return GetU16(&b[194]); }
  uint16_t other_group(int i) const { return GetU16(&b[231 + 2 * i]); }  // i in 0..2
};

// A record of records.grp: its name is zero-terminated text at 2, before
// the security level at 43.
std::string_view DbGroupName(const GroupRecord& g) { return FieldText(&g.b[2], 41); }

// Joins the non-zero slots with commas for the table cell: slots 5, 0, 9 give "5,9", and three
// zeros give an empty cell. The comma depends on whether text is already there, not on the slot
// index, so a zero in the first slot leaves no leading comma.
std::string OtherGroups(const DbAreaRecord& r) {
  std::string s;
  for (int i = 0; i < 3; ++i) {
    if (r.other_group(i) == 0) continue;
    if (!s.empty()) s += ',';
    s += std::to_string(r.other_group(i));
  }
  return s;
}

// Unlike the table cell, the JSON keeps all three other-group slots, zeros included, so a script
// can still tell which slot a group stood in.
Json AreaJson(int64_t record, const DbAreaRecord& r) {
  Json j;
  j["kind"] = "area";
  j["record"] = record;
  j["area"] = r.area();
  j["name"] = JsonText(r.name());
  j["path"] = JsonText(r.path());
  j["further_text"] = JsonText(r.further_text());
  j["group"] = r.group();
  j["other_groups"] = {r.other_group(0), r.other_group(1), r.other_group(2)};
  return j;
}

Json GroupJson(int64_t record, const GroupRecord& g) {
  Json j;
  j["kind"] = "group";
  j["record"] = record;
  j["name"] = JsonText(DbGroupName(g));
  j["security"] = g.security();
  j["flags"] = g.flags();
  return j;
}

// Eight digits and the terminator take 9 of the 12 bytes; the cast matches the argument to what %X
// expects.
std::string Hex8(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
  return buf;
}

// One of the two files, record by record: the table (or the JSON lines) and
// the notes below it. False when the file cannot be opened or read.
class DbFile {
 public:
  // Joins directory and file name with exactly one slash where one is needed: "db" and "db/" both
  // lead to "db/records.are", while an empty dir leaves the bare file name instead of pointing at
  // the root.
  DbFile(Platform& p, const std::string& dir, const char* file, const char* what, Output output)
      : platform_(p),
        name_(dir + (dir.empty() || dir.back() == '/' ? "" : "/") + file),
        what_(what),
        output_(output) {}

  // Record needs a byte array `b` whose size is the record length on disk. It appears in no
  // parameter, so callers have to name it; `row` and `to_json` are deduced, and each gets the
  // record's number and the record.
  template <typename Record, typename Row, typename ToJson>
  bool Show(Table table, Row row, ToJson to_json) {
    int err = 0;
    std::unique_ptr<Stream> f = OpenForReading(platform_, name_, &err);
    if (!f) {
      fprintf(stderr, "volken-show: Cannot open %s : %s\n", Where(Locate(platform_, name_)).c_str(),
              Reason(err).c_str());
      return false;
    }
    const int64_t length = f->Length();
    Record r;
    int64_t records = 0;
    // Asks for one whole record at a time, so a partial record at the end, the plain end and a
    // read error all leave the loop. The length check and f->error() below tell them apart.
    while (f->Read(r.b.data(), r.b.size(), 1) == 1) {
      // Counted before the record is handed on, which makes the numbers start at 1 and leaves
      // `records` as the total for the heading.
      ++records;
      if (output_ == Output::kJson)
        PrintJsonLine(to_json(records, r), stdout);
      else
        table.Add(row(records, r));
    }
    std::string note;
    // A negative length gives no note. Otherwise the remainder is the size of the incomplete tail:
    // with records of 100 bytes, a file of 250 would show two records and report 50 bytes.
    if (length >= 0 && length % static_cast<int64_t>(r.b.size()) != 0)
      note = "The file ends in a partial record of " +
             std::to_string(length % static_cast<int64_t>(r.b.size())) + " bytes";
    if (output_ == Output::kJson) {
      if (!note.empty()) fprintf(stderr, "volken-show: %s: %s\n", name_.c_str(), note.c_str());
    } else {
      // Set only in table mode and before the error check, so a table cut short by a read error
      // still counts as shown.
      shown_ = true;
      printf("%s: %s, %lld records\n", what_, Where(Locate(platform_, name_)).c_str(),
             static_cast<long long>(records));
      table.Print(stdout);
      if (!note.empty()) printf("%s\n", note.c_str());
    }
    // Tested after the output, so the records read before a failure are still printed; the result
    // is false all the same.
    if (f->error() != 0) {
      fprintf(stderr, "volken-show: Cannot read %s : %s\n", Where(Locate(platform_, name_)).c_str(),
              Reason(f->error()).c_str());
      return false;
    }
    return true;
  }
  // Whether a table was printed.
  bool shown() const { return shown_; }

 private:
  Platform& platform_;
  std::string name_;
  // Kept as a pointer without a copy, so the text has to outlive the object; the callers below
  // pass literals.
  const char* what_;  // "Areas", "Groups": the heading's first word
  Output output_;
  bool shown_ = false;
};

}  // namespace

// Both files are shown before the results are combined, so trouble with records.are does not keep
// records.grp from being printed. Either failure makes the exit code 1.
int ShowDbFiles(Platform& platform, const std::string& dir, Output output) {
  DbFile are(platform, dir, "records.are", "Areas", output);
  const bool areas_ok = are.Show<DbAreaRecord>(
      Table({{"Area", Table::kRight},
             {"Name"},
             {"Path"},
             {"Text"},
             {"Group", Table::kRight},
             {"Other groups"}}),
      [](int64_t, const DbAreaRecord& r) {
        // Every cell becomes a string of its own here, since the table is printed only after later
        // records have overwritten `r`.
        return std::vector<std::string>{std::to_string(r.area()),  RaText(r.name()),
                                        RaText(r.path()),          RaText(r.further_text()),
                                        std::to_string(r.group()), OtherGroups(r)};
      },
      AreaJson);
  // A blank line parts the two tables. With JSON output, or when records.are could not be opened,
  // shown() is false and nothing is printed, which keeps stdout free of empty lines for scripts.
  if (are.shown()) printf("\n");
  DbFile grp(platform, dir, "records.grp", "Groups", output);
  const bool groups_ok = grp.Show<GroupRecord>(
      Table({{"#", Table::kRight}, {"Name"}, {"Security", Table::kRight}, {"Flags"}}),
      [](int64_t record, const GroupRecord& g) {
        return std::vector<std::string>{std::to_string(record), RaText(DbGroupName(g)),
                                        std::to_string(g.security()), Hex8(g.flags())};
      },
      GroupJson);
  return areas_ok && groups_ok ? 0 : 1;
}

}  // namespace volken::show
