// Inserting file records into a new database, against SQLite.
//
// The records are the program's own: 211 bytes of fixed part with a laid-out
// description behind it, five fields and four indexes. SQLite gets the same
// values and the same four indexes, once in autocommit mode (every row its
// own transaction, visible to other processes at once, as every insert of
// the library is) and once in one bulk transaction.
//
// It also counts the platform calls (one system call each) per insert and
// sets them beside the least the locking and transfer protocol needs at the
// final tree depths: per index level a slot lock, a slot read and a page
// read, an unlock per level and one page write; the record's allocation
// (header lock, header read, slot lock, slot write, header write, header
// unlock), five calls per further block plus its write (or, allocating a
// record's further blocks together, five calls per record plus one write
// per block), the last block's write and the record unlock.
//
// Usage: db_insert_bench [records] [directory on the project's disk] [library]
// ("library": time the library alone, for profiling)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/lib/database.h"
#include "db/lib/verify.h"
#include "file_record_layout.h"
#include "platform/fault_platform.h"
#include "platform/platform.h"
#include "ra/le_bytes.h"

namespace volken {
namespace {

struct Input {
  test::FileRecord record;
  std::vector<uint8_t> description;
};

// Deterministic records: areas of a few hundred files, 8.3 names with many
// repeats across areas, descriptions of 1 to 10 lines laid out at 45 columns.
std::vector<Input> MakeInputs(int n) {
  std::mt19937 rng(20240601);
  std::vector<Input> out(static_cast<size_t>(n));
  int area = 1;
  int seq = 0;
  const char* words[] = {"utility", "the",  "for",  "BBS",  "sysop", "archive", "v2.1",   "fast",
                         "door",    "game", "ANSI", "file", "list",  "with",    "source", "DOS"};
  for (int i = 0; i < n; ++i) {
    if (seq >= 50 + static_cast<int>(rng() % 400)) {
      ++area;
      seq = 0;
    }
    Input& in = out[static_cast<size_t>(i)];
    test::FileRecord& r = in.record;
    for (size_t b = 12; b < 206; ++b) r.bytes[b] = static_cast<uint8_t>(rng());
    r.set_area(area);
    r.set_sequence(++seq);
    char name[16];
    std::snprintf(name, sizeof name, "%c%c%c%04u.%s", 'A' + static_cast<int>(rng() % 26),
                  'A' + static_cast<int>(rng() % 26), 'a' + static_cast<int>(rng() % 26),
                  static_cast<unsigned>(rng() % 3000), (rng() % 2) ? "ZIP" : "arj");
    r.set_name(name);
    std::memset(r.bytes.data() + 84, 0, 16);  // the blanked password field
    r.set_field4(static_cast<int32_t>(rng() % 5000));
    std::string desc;
    const int lines = 1 + static_cast<int>(rng() % 10);
    for (int l = 0; l < lines; ++l) {
      std::string line = l == 0 ? "" : std::string(31, ' ');
      while (line.size() < 70) line += std::string(words[rng() % 16]) + " ";
      desc += line + "\r\n";
    }
    in.description.assign(desc.begin(), desc.end());
    r.set_desc_length(static_cast<uint32_t>(desc.size()));
    r.bytes[210] = 0;
  }
  return out;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct LibraryRun {
  double seconds = 0;
  int failed = 0;
  std::vector<int> depths;
};

LibraryRun RunLibrary(Platform& platform, const std::string& dir, const std::vector<Input>& inputs,
                      size_t first, size_t end, DbControl* keep = nullptr) {
  LibraryRun run;
  std::vector<uint8_t> description;
  DbControl local;
  DbControl& db = keep != nullptr ? *keep : local;
  if (db.state == nullptr) {
    test::SetUpFileRecordDb(db, dir, &description);
    if (DbOpen(db, platform) != 1) {
      std::fprintf(stderr, "DbOpen failed: 0x%X\n", db.error);
      std::exit(1);
    }
  }
  const std::vector<uint8_t>* current = nullptr;
  db.write_record = [&current](DbControl& c) {
    c.buffer = c.record;
    c.count = test::kFileRecordSize;
    DbWriteBytes(c);
    c.buffer = const_cast<uint8_t*>(current->data());
    c.count = GetU16(c.record + test::kFileRecordDescLength);
    DbWriteBytes(c);
    c.result = 1;
  };
  test::FileRecord record;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = first; i < end; ++i) {
    record = inputs[i].record;
    current = &inputs[i].description;
    db.record = record.bytes.data();
    if (DbInsert(db) != 1) ++run.failed;
  }
  run.seconds = Seconds(std::chrono::steady_clock::now() - start);
  return run;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

double RunSqlite(const std::string& path, const std::vector<Input>& inputs, bool bulk) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;"
                     "CREATE TABLE files (area INTEGER, seq INTEGER, name TEXT COLLATE NOCASE,"
                     " field4 INTEGER, header BLOB, descr BLOB);"
                     "CREATE UNIQUE INDEX i0 ON files(area, seq);"
                     "CREATE INDEX i1 ON files(area, name);"
                     "CREATE INDEX i2 ON files(name);"
                     "CREATE INDEX i3 ON files(field4, name);",
                     nullptr, nullptr, nullptr),
        db, "schema");
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO files VALUES (?, ?, ?, ?, ?, ?)", -1, &st, nullptr), db,
        "prepare");
  const auto start = std::chrono::steady_clock::now();
  if (bulk) Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  for (const Input& in : inputs) {
    const test::FileRecord& r = in.record;
    const std::string name = r.name();
    sqlite3_bind_int(st, 1, r.area());
    sqlite3_bind_int(st, 2, r.sequence());
    sqlite3_bind_text(st, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, GetI32(r.bytes.data() + 65));
    sqlite3_bind_blob(st, 5, r.bytes.data() + 12, 194, SQLITE_STATIC);
    sqlite3_bind_blob(st, 6, in.description.data(), static_cast<int>(in.description.size()),
                      SQLITE_STATIC);
    Check(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  if (bulk) Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return seconds;
}

int64_t TotalCalls(const FaultPlatform& fp) {
  int64_t total = 0;
  for (int op = 0; op < static_cast<int>(FaultOp::kCount); ++op)
    total += fp.calls(static_cast<FaultOp>(op));
  return total;
}

}  // namespace
}  // namespace volken

int main(int argc, char** argv) {
  using namespace volken;
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string base = argc > 2 ? argv[2] : VOLKEN_BENCH_TMP;
  const std::string lib_dir = base + "/db_insert_lib";
  const std::string count_dir = base + "/db_insert_count";
  std::filesystem::remove_all(lib_dir);
  std::filesystem::remove_all(count_dir);
  std::filesystem::create_directories(lib_dir);
  std::filesystem::create_directories(count_dir);
  const std::vector<Input> inputs = MakeInputs(n);

  // The library, timed on the real platform.
  LibraryRun lib = RunLibrary(RealPlatform(), lib_dir, inputs, 0, inputs.size());
  if (lib.failed != 0) std::fprintf(stderr, "%d inserts failed\n", lib.failed);
  if (argc > 3 && std::string(argv[3]) == "library") {
    std::printf("library                      %.3f s  (%.0f inserts/s)\n", lib.seconds,
                n / lib.seconds);
    return lib.failed == 0 ? 0 : 1;
  }

  const double auto_s = RunSqlite(base + "/db_insert_auto.sqlite", inputs, false);
  const double bulk_s = RunSqlite(base + "/db_insert_bulk.sqlite", inputs, true);

  // Calls per insert, counted on a second database: all inserts, and the
  // last ones alone, where the trees have their final depth.
  FaultPlatform counter(RealPlatform());
  DbControl db;
  const size_t tail = std::min<size_t>(1000, inputs.size());
  RunLibrary(counter, count_dir, inputs, 0, inputs.size() - tail, &db);
  const int64_t before_tail = TotalCalls(counter);
  const int64_t all_but_tail_calls =
      before_tail - (counter.calls(FaultOp::kOpen) + counter.calls(FaultOp::kGetSize) +
                     counter.calls(FaultOp::kSetSize) + counter.calls(FaultOp::kHostPath));
  RunLibrary(counter, count_dir, inputs, inputs.size() - tail, inputs.size(), &db);
  const int64_t tail_calls = TotalCalls(counter) - before_tail;
  VerifyReport report;
  const bool ok = VerifyDatabase(db, &report);
  double blocks = 0;
  for (size_t i = inputs.size() - tail; i < inputs.size(); ++i) {
    const int bytes = static_cast<int>(test::kFileRecordSize) + inputs[i].record.desc_length();
    blocks += (bytes + 210) / 211;
  }
  blocks /= static_cast<double>(tail);
  int minimum_index = 0;
  for (int d : report.depths) minimum_index += 4 * d + 1;
  // With one allocation per further block, and with the further blocks of a
  // record allocated under one hold of the header lock.
  const double minimum = 6 + minimum_index + 6 * (blocks - 1) + 1 + 1;
  double batched = 6 + minimum_index + 1 + 1;
  for (size_t i = inputs.size() - tail; i < inputs.size(); ++i) {
    const int bytes = static_cast<int>(test::kFileRecordSize) + inputs[i].record.desc_length();
    const int further = (bytes + 210) / 211 - 1;
    if (further > 0) batched += (5.0 + further) / static_cast<double>(tail);
  }

  std::printf("records                      %d (%s)\n", n, ok ? "verified" : "VERIFY FAILED");
  std::printf("library                      %.3f s  (%.0f inserts/s)\n", lib.seconds,
              n / lib.seconds);
  std::printf("sqlite autocommit            %.3f s  (%.0f inserts/s)\n", auto_s, n / auto_s);
  std::printf("sqlite one transaction       %.3f s  (%.0f inserts/s)\n", bulk_s, n / bulk_s);
  std::printf("ratio to autocommit          %.3f  (goal: at most 0.33)\n", lib.seconds / auto_s);
  std::printf("ratio to one transaction     %.3f\n", lib.seconds / bulk_s);
  std::printf("tree depths                  ");
  for (int d : report.depths) std::printf("%d ", d);
  std::printf("\ncalls per insert, all        %.2f\n",
              static_cast<double>(all_but_tail_calls) / static_cast<double>(inputs.size() - tail));
  std::printf("calls per insert, last %zu  %.2f  (%.2f blocks per record)\n", tail,
              static_cast<double>(tail_calls) / static_cast<double>(tail), blocks);
  std::printf(
      "  least at these depths      %.2f allocating block by block, %.2f with a"
      " record's further blocks allocated together\n",
      minimum, batched);
  std::printf("  reads %d, writes %d, locks %d, unlocks %d over all inserts\n",
              counter.calls(FaultOp::kReadAt), counter.calls(FaultOp::kWriteAt),
              counter.calls(FaultOp::kLockRegion), counter.calls(FaultOp::kUnlockRegion));
  DbClose(db);
  return ok && lib.failed == 0 ? 0 : 1;
}
