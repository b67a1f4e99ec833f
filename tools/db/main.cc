// volken-db: the file databases of volken's file lists, for sysops and other
// programs. DIR is the database's directory (a host path).
//
//   volken-db DIR count                          the number of records
//   volken-db DIR list [INDEX]                   every record in an index's order
//   volken-db DIR find INDEX [--mode N] VALUE... the record a read finds
//   volken-db DIR check                          the consistency of the files
//   volken-db DIR maintain 0|1|2                 rebuild the indexes (0, 1) or RECORDS.FAT (2)
//   volken-db DIR pack 0|2                       compact INDEXES.DAT (0) or RECORDS.DAT (2)
//
//   volken-db --help | --version
//
// Exit codes: 0 done, 1 not found or broken (a repair whose result would not
// pass the check), 2 bad use or an error.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/lib/database.h"
#include "db/lib/verify.h"
#include "file_record_db.h"
#include "json_output.h"
#include "platform/platform.h"
#include "ra/le_bytes.h"
#include "screen/cp437.h"

namespace volken {
namespace {

constexpr int kDone = 0;
constexpr int kNotFound = 1;  // also: broken
constexpr int kFailed = 2;    // bad use or an error

const char kUsage[] =
    "Usage: volken-db DIR count\n"
    "       volken-db DIR list [INDEX]\n"
    "       volken-db DIR find INDEX [--mode N] VALUE...\n"
    "       volken-db DIR check\n"
    "       volken-db DIR maintain 0|1|2\n"
    "       volken-db DIR pack 0|2\n"
    "INDEX: 0 area and sequence, 1 area and file name, 2 file name, 3 the header's\n"
    "bytes 53 to 56 and file name. Read modes of find: 1 previous, 2 at or before,\n"
    "3 equal (default), 4 at or after, 5 next.\n"
    "--json: count, list and find print JSON Lines, an object per record.\n"
    "--help: this text; --version: the version.\n";

int BadUse(const std::string& why) {
  std::fprintf(stderr, "volken-db: %s\n%s", why.c_str(), kUsage);
  return kFailed;
}

struct Tool {
  std::string dir;  // as given
  DbControl db;
  FileRecordBuffer record;
  bool json = false;  // --json

  int Error(const char* what, uint16_t code) {
    std::fprintf(stderr, "volken-db: %s: %s: error %04X: %s\n", dir.c_str(), what, code,
                 DbErrorText(code).c_str());
    return kFailed;
  }
};

// A number of the command line: all of it decimal, within 32 bits.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// A file name given as UTF-8, in code page 437 as the records hold it.
bool ParseName(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      n = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0x80) {
      return false;
    }
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    const int byte = cp < 0x80 && cp >= 0x20 ? static_cast<int>(cp) : UnicodeToCp437(cp);
    if (byte <= 0) return false;
    out->push_back(static_cast<char>(byte));
    i += n;
  }
  return out->size() <= 12;
}

int Count(Tool& t) {
  const int32_t n = DbRecordCount(t.db);
  if (n < 0) return t.Error("count", t.db.error);
  std::printf("%s\n", CountOutput(n, t.json).c_str());
  return kDone;
}

// The key fields of the program's indexes, in order: 'n' a number, 's' a
// file name; the indexes with duplicates take the record address after them.
const char* const kKeyFields[kFileRecordIndexes] = {"nn", "ns", "s", "ns"};
const size_t kKeyOffsets[kFileRecordIndexes][2] = {{4, 8}, {4, 12}, {12, 0}, {65, 12}};

// Walks index `index` from its first entry with mode 5, in batches that keep
// other programs waiting 50 ms at most; the lines of a batch are written
// after it, so that a slow reader of the output holds no lock.
int List(Tool& t, int16_t index) {
  FileRecordBuffer& r = t.record;
  r.bytes.fill(0);
  PutI32(r.bytes.data() + 4, INT32_MIN);
  PutI32(r.bytes.data() + 8, INT32_MIN);
  PutI32(r.bytes.data() + 65, INT32_MIN);
  std::vector<uint8_t> previous;
  std::string out;
  auto flush = [&out] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  if (DbBeginBatch(t.db) != 1) return t.Error("list", t.db.error);
  int16_t mode = 4;
  for (;;) {
    if (DbBatchDue(t.db)) {
      if (DbEndBatch(t.db) != 1) return t.Error("list", t.db.error);
      flush();
      if (DbBeginBatch(t.db) != 1) return t.Error("list", t.db.error);
    }
    t.db.record = r.bytes.data();
    t.db.index = index;
    t.db.mode = mode;
    mode = 5;
    if (DbRead(t.db) != 1) break;
    // A walk whose keys do not go up would never end: the index is broken.
    t.db.record = r.bytes.data();
    uint8_t* key = DbMakeKey(t.db);
    if (key == nullptr) break;
    std::vector<uint8_t> current(key, key + DbKeyLength(t.db));
    DbFreeKey(t.db);
    if (!previous.empty()) {
      t.db.key = previous.data();
      t.db.second_key = current.data();
      t.db.mode = 0;
      t.db.last = 0;
      if (DbCompareKeys(t.db) >= 0) {
        t.db.key = t.db.second_key = nullptr;
        DbEndBatch(t.db);
        flush();
        std::fprintf(stderr, "volken-db: %s: index %d is out of order at record %d\n",
                     t.dir.c_str(), index, static_cast<int>(GetI32(r.bytes.data())));
        return kNotFound;
      }
      t.db.key = t.db.second_key = nullptr;
    }
    previous = std::move(current);
    out += RecordOutput(r, t.json);
    out += '\n';
  }
  const uint16_t code = t.db.error;
  DbEndBatch(t.db);
  flush();
  if (code != kDbNotFound) return t.Error("list", code);
  return kDone;
}

int Find(Tool& t, const std::vector<std::string>& args) {
  int64_t index = 0;
  if (args.empty() || !ParseNumber(args[0], 0, kFileRecordIndexes - 1, &index)) {
    return BadUse("find needs an index from 0 to 3");
  }
  size_t at = 1;
  int64_t mode = 3;
  if (at < args.size() && args[at] == "--mode") {
    if (at + 1 >= args.size() || !ParseNumber(args[at + 1], 1, 5, &mode)) {
      return BadUse("--mode takes a read mode from 1 to 5");
    }
    at += 2;
  }
  const std::string fields = kKeyFields[index];
  const size_t given = args.size() - at;
  const bool duplicates = index != 0;
  if (given != fields.size() && !(duplicates && given == fields.size() + 1)) {
    return BadUse("index " + std::to_string(index) + " takes " + std::to_string(fields.size()) +
                  " values" + (duplicates ? " (and a record address)" : ""));
  }
  FileRecordBuffer search;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& v = args[at + i];
    uint8_t* field = search.bytes.data() + kKeyOffsets[index][i];
    if (fields[i] == 'n') {
      int64_t n = 0;
      if (!ParseNumber(v, INT32_MIN, INT32_MAX, &n)) return BadUse("not a number: " + v);
      PutI32(field, static_cast<int32_t>(n));
    } else {
      std::string name;
      if (!ParseName(v, &name)) {
        return BadUse("not a file name of at most 12 characters of code page 437: " + v);
      }
      std::memcpy(field, name.data(), name.size());
    }
  }
  // Without an address, the read works on the values alone: it starts
  // before (modes 1, 3, 4) or after (2, 5) every record holding them, and
  // mode 3 finds the first of those.
  const bool by_values = duplicates && given == fields.size();
  int16_t read_mode = static_cast<int16_t>(mode);
  if (given > fields.size()) {
    int64_t address = 0;
    if (!ParseNumber(args[at + fields.size()], 0, INT32_MAX, &address)) {
      return BadUse("not a record address: " + args[at + fields.size()]);
    }
    PutI32(search.bytes.data(), static_cast<int32_t>(address));
  } else if (by_values) {
    PutU32(search.bytes.data(), mode == 2 || mode == 5 ? 0xFFFFFFFF : 0);
    if (mode == 3) read_mode = 4;
  }
  FileRecordBuffer& r = t.record;
  r.bytes = search.bytes;
  t.db.record = r.bytes.data();
  t.db.index = static_cast<int16_t>(index);
  t.db.mode = read_mode;
  bool found = DbRead(t.db) == 1;
  if (!found && t.db.error != kDbNotFound) return t.Error("find", t.db.error);
  if (found && by_values && mode == 3) {
    // The first record at or after the values: found only when it holds them.
    t.db.record = search.bytes.data();
    uint8_t* a = DbMakeKey(t.db);
    t.db.record = r.bytes.data();
    uint8_t* b = DbMakeKey(t.db);
    t.db.key = a;
    t.db.second_key = b;
    t.db.mode = 0;
    t.db.last = static_cast<int16_t>(fields.size());
    found = a != nullptr && b != nullptr && DbCompareKeys(t.db) == 0;
    t.db.key = a;
    DbFreeKey(t.db);
    t.db.key = b;
    DbFreeKey(t.db);
    t.db.second_key = nullptr;
  }
  if (!found) {
    std::fprintf(stderr, "not found\n");
    return kNotFound;
  }
  std::printf("%s\n", RecordOutput(r, t.json).c_str());
  return kDone;
}

int Check(Tool& t) {
  VerifyReport report;
  const bool ok = VerifyDatabase(t.db, &report, kFileRecordSize);
  if (!ok && report.problems.empty()) return t.Error("check", t.db.error);
  for (const std::string& p : report.problems) std::printf("%s\n", p.c_str());
  if (!ok) return kNotFound;
  std::printf("ok: %d records, index depths", report.records);
  for (int d : report.depths) std::printf(" %d", d);
  std::printf("\n");
  return kDone;
}

// maintain and pack, with the percentage shown on a terminal.
int Maintenance(Tool& t, const std::string& command, const std::vector<std::string>& args) {
  const bool pack = command == "pack";
  int64_t mode = 0;
  if (args.size() != 1 || !ParseNumber(args[0], 0, 2, &mode) || (pack && mode == 1)) {
    return BadUse(pack ? "pack takes 0 (INDEXES.DAT) or 2 (RECORDS.DAT)"
                       : "maintain takes 0 or 1 (the indexes) or 2 (RECORDS.FAT)");
  }
  const std::string label = command + " " + args[0];
  bool shown = false;
  if (isatty(STDOUT_FILENO)) {
    t.db.progress = [&label, &shown](DbControl& c) {
      std::printf("\r%s: %3d%%", label.c_str(), static_cast<int>(c.count));
      std::fflush(stdout);
      shown = true;
    };
  } else {
    t.db.progress = nullptr;
  }
  t.db.mode = static_cast<int16_t>(mode);
  DbRepairReport report;
  const int ok = pack ? DbPack(t.db, &report) : DbMaintain(t.db, &report);
  t.db.progress = nullptr;
  if (shown) std::printf("\n");
  for (int32_t address : report.skipped) {
    std::fprintf(stderr, "volken-db: %s: %s: record %d left out: it does not read whole\n",
                 t.dir.c_str(), label.c_str(), static_cast<int>(address));
  }
  if (ok) return kDone;
  // Nothing was written. A database the repair cannot make pass the check
  // is "broken" (1); a lock, a holder or a failed write is an error (2).
  const int code = t.db.error == kDbDamaged ? kNotFound : kFailed;
  if (report.problems.empty()) {
    t.Error(label.c_str(), t.db.error);
    return code;
  }
  // What stopped it, the record or slot first, as the check names it.
  std::fprintf(stderr, "volken-db: %s: %s: not done, the files stay as they were: %s\n",
               t.dir.c_str(), label.c_str(), report.problems.front().c_str());
  for (size_t i = 1; i < report.problems.size() && i < 20; ++i) {
    std::fprintf(stderr, "  %s\n", report.problems[i].c_str());
  }
  if (!pack && mode != 2 && !report.skipped.empty()) {
    std::fprintf(stderr, "  maintain 2 frees the blocks of records that do not read whole\n");
  }
  return code;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool json = TakeJsonOption(&args);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s", kUsage);
    return kDone;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("volken-db %s\n", VOLKEN_VERSION);
    return kDone;
  }
  if (args.size() < 2) return BadUse("a directory and a command are needed");
  Tool t;
  t.dir = args[0];
  const std::string command = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  const bool maintenance = command == "maintain" || command == "pack";
  if (command != "count" && command != "list" && command != "find" && command != "check" &&
      !maintenance) {
    return BadUse("unknown command: " + command);
  }
  if (json && !JsonCommand(command)) return BadUse("--json is for count, list and find");
  t.json = json;
  if ((command == "count" || command == "check") && !rest.empty()) {
    return BadUse(command + " takes no values");
  }
  int64_t list_index = 0;
  if (command == "list" &&
      (rest.size() > 1 ||
       (rest.size() == 1 && !ParseNumber(rest[0], 0, kFileRecordIndexes - 1, &list_index)))) {
    return BadUse("list takes an index from 0 to 3");
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(t.dir, ec)) {
    std::fprintf(stderr, "volken-db: %s: not a directory\n", t.dir.c_str());
    return kFailed;
  }
  // The reading commands open the files read-only and write nothing; only
  // maintenance opens them for writing and may start from a RECORDS.DAT
  // alone (rebuilding the rest).
  const std::string path = std::filesystem::absolute(t.dir, ec).string() + "/";
  Platform& platform = RealPlatform();
  std::vector<std::string> missing;  // created by the open for a repair
  for (const char* name : {"RECORDS.DAT", "RECORDS.FAT", "INDEXES.FAT", "INDEXES.DAT"}) {
    if (!platform.Exists(path + name)) {
      if (maintenance && std::strcmp(name, "RECORDS.DAT") != 0) {
        missing.push_back(path + name);
        continue;
      }
      std::fprintf(stderr, "volken-db: %s: no database here (%s is missing)\n", t.dir.c_str(),
                   name);
      return kFailed;
    }
  }
  SetUpFileDb(t.db, path, &t.record);
  const int opened = maintenance ? DbOpen(t.db, platform) : DbOpenReadOnly(t.db, platform);
  if (opened != 1) return t.Error("open", t.db.error);
  t.db.progress = nullptr;
  int code = kFailed;
  if (command == "count") {
    code = Count(t);
  } else if (command == "list") {
    code = List(t, static_cast<int16_t>(list_index));
  } else if (command == "find") {
    code = Find(t, rest);
  } else if (command == "check") {
    code = Check(t);
  } else {
    code = Maintenance(t, command, rest);
  }
  DbClose(t.db);
  // A repair that did not succeed leaves the directory as it found it.
  for (const std::string& name : missing) {
    if (code != kDone && std::filesystem::file_size(name, ec) == 0 && !ec) platform.Unlink(name);
  }
  if (std::fflush(stdout) != 0 && code == kDone) code = kFailed;
  return code;
}

}  // namespace
}  // namespace volken

int main(int argc, char** argv) { return volken::Main(argc, argv); }
