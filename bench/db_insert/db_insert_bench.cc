// Inserting file records into a new database, against SQLite.
//
// The records are the program's own: 211 bytes of fixed part with a laid-out
// description behind it, five fields and four indexes. SQLite gets the same
// values and the same four indexes, once in autocommit mode (every row its
// own transaction, visible to other processes at once, as every insert of
// the library is) and once in one bulk transaction (synchronous off: the
// library does not sync either).
//
// The library runs once insert by insert and once in batches of at most
// 50 ms (DbBeginBatch .. DbEndBatch, as generation does), which must leave
// the same files. A further batched run has a second process beside it
// that reads and inserts all the time, and gives that process's longest wait.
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
// Usage: db_insert_bench [records] [directory on the project's disk] [library|batch]
// ("library", "batch": time that run of the library alone, for profiling)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// Made one after the other, so that a run can take them without holding them
// all.
class InputStream {
 public:
  void Next(Input* in) {
    if (seq_ >= 50 + static_cast<int>(rng_() % 400)) {
      ++area_;
      seq_ = 0;
    }
    static const char* const kWords[] = {"utility", "the",  "for",    "BBS",  "sysop", "archive",
                                         "v2.1",    "fast", "door",   "game", "ANSI",  "file",
                                         "list",    "with", "source", "DOS"};
    test::FileRecord& r = in->record;
    r = test::FileRecord{};
    for (size_t b = 12; b < 206; ++b) r.bytes[b] = static_cast<uint8_t>(rng_());
    r.set_area(area_);
    r.set_sequence(++seq_);
    char name[16];
    std::snprintf(name, sizeof name, "%c%c%c%04u.%s", 'A' + static_cast<int>(rng_() % 26),
                  'A' + static_cast<int>(rng_() % 26), 'a' + static_cast<int>(rng_() % 26),
                  static_cast<unsigned>(rng_() % 3000), (rng_() % 2) ? "ZIP" : "arj");
    r.set_name(name);
    std::memset(r.bytes.data() + 84, 0, 16);  // the blanked password field
    r.set_field4(static_cast<int32_t>(rng_() % 5000));
    std::string desc;
    const int lines = 1 + static_cast<int>(rng_() % 10);
    for (int l = 0; l < lines; ++l) {
      std::string line = l == 0 ? "" : std::string(31, ' ');
      while (line.size() < 70) line += std::string(kWords[rng_() % 16]) + " ";
      desc += line + "\r\n";
    }
    in->description.assign(desc.begin(), desc.end());
    r.set_desc_length(static_cast<uint32_t>(desc.size()));
    r.bytes[210] = 0;
  }

 private:
  std::mt19937 rng_{20240601};
  int area_ = 1;
  int seq_ = 0;
};

std::vector<Input> MakeInputs(int n) {
  InputStream stream;
  std::vector<Input> out(static_cast<size_t>(n));
  for (Input& in : out) stream.Next(&in);
  return out;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct LibraryRun {
  double seconds = 0;
  int failed = 0;
  int batches = 0;
  std::vector<int> depths;
};

LibraryRun RunLibrary(Platform& platform, const std::string& dir, const std::vector<Input>& inputs,
                      size_t first, size_t end, DbControl* keep = nullptr, bool batched = false) {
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
  const uint8_t* current = nullptr;
  db.write_record = WriteFileRecord(&current);
  test::FileRecord record;
  const auto start = std::chrono::steady_clock::now();
  if (batched) {
    if (DbBeginBatch(db) != 1) ++run.failed;
    ++run.batches;
  }
  for (size_t i = first; i < end; ++i) {
    if (batched && DbBatchDue(db)) {
      if (DbEndBatch(db) != 1 || DbBeginBatch(db) != 1) ++run.failed;
      ++run.batches;
    }
    record = inputs[i].record;
    current = inputs[i].description.data();
    db.record = record.bytes.data();
    if (DbInsert(db) != 1) ++run.failed;
  }
  if (batched && DbEndBatch(db) != 1) ++run.failed;
  run.seconds = Seconds(std::chrono::steady_clock::now() - start);
  return run;
}

// A second program beside the batches: it reads a record by key and
// inserts one of its own in turn until told to stop, and reports its longest
// call and its lock failures.
struct Beside {
  pid_t pid = -1;
  int stop[2] = {-1, -1};
  int report[2] = {-1, -1};
  int ready[2] = {-1, -1};
};

Beside StartBeside(const std::string& dir) {
  Beside b;
  if (pipe(b.stop) != 0 || pipe(b.report) != 0 || pipe(b.ready) != 0) std::exit(1);
  b.pid = fork();
  if (b.pid != 0) {
    char c;
    if (read(b.ready[0], &c, 1) != 1) std::exit(1);
    return b;
  }
  std::vector<uint8_t> description;
  DbControl db;
  test::SetUpFileRecordDb(db, dir, &description);
  if (DbOpen(db) != 1) _exit(2);
  db.progress = nullptr;
  (void)!write(b.ready[1], "r", 1);
  int64_t longest_us = 0;
  int calls = 0, locked = 0;
  for (int i = 0;; ++i) {
    struct timeval none {};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(b.stop[0], &set);
    if (select(b.stop[0] + 1, &set, nullptr, nullptr, &none) > 0) break;
    test::FileRecord r;
    r.set_area(i % 2 == 0 ? 1 : 100000);
    r.set_sequence(i % 2 == 0 ? 1 + i % 40 : i);
    r.set_name("BESIDE.ZIP");
    db.record = r.bytes.data();
    db.index = 0;
    db.mode = 4;
    const auto start = std::chrono::steady_clock::now();
    const int ok = i % 2 == 0 ? DbRead(db) : DbInsert(db);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    longest_us = std::max<int64_t>(longest_us, us);
    ++calls;
    if (!ok && (db.error & 0xFF00) == kDbLocked) ++locked;
    usleep(1000);
  }
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%lld %d %d", static_cast<long long>(longest_us),
                              calls, locked);
  (void)!write(b.report[1], line, static_cast<size_t>(n));
  _exit(0);
}

void StopBeside(Beside& b, double* longest_ms, int* calls, int* locked) {
  (void)!write(b.stop[1], "s", 1);
  char line[64] = {};
  if (read(b.report[0], line, sizeof line - 1) <= 0) std::exit(1);
  int status = 0;
  waitpid(b.pid, &status, 0);
  long long us = 0;
  if (std::sscanf(line, "%lld %d %d", &us, calls, locked) != 3) std::exit(1);
  *longest_ms = static_cast<double>(us) / 1000;
}

bool SameFiles(const std::string& a, const std::string& b) {
  for (const char* name : {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"}) {
    std::FILE* fa = std::fopen((a + "/" + name).c_str(), "rb");
    std::FILE* fb = std::fopen((b + "/" + name).c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> x(1 << 16), y(1 << 16);
    while (same) {
      const size_t n = std::fread(x.data(), 1, x.size(), fa);
      const size_t m = std::fread(y.data(), 1, y.size(), fb);
      same = n == m && std::equal(x.begin(), x.begin() + static_cast<long>(n), y.begin());
      if (n == 0) break;
    }
    if (fa != nullptr) std::fclose(fa);
    if (fb != nullptr) std::fclose(fb);
    if (!same) return false;
  }
  return true;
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

// The bulk build of `n` records taken from `next` into `dir`, made empty
// first; `sync` as DbBulkOptions has it.
struct BulkRun {
  double seconds = 0;
  int32_t stored = 0;
  int32_t runs = 0;
  bool ok = false;
};

template <class Next>
BulkRun RunBulk(const std::string& dir, int n, Next next, bool sync) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  BulkRun run;
  std::vector<uint8_t> description;
  DbControl db;
  test::SetUpFileRecordDb(db, dir, &description);
  const uint8_t* current = nullptr;
  db.write_record = WriteFileRecord(&current);
  DbBulkOptions options;
  options.sync = sync;
  test::FileRecord record;
  Input in;
  const auto start = std::chrono::steady_clock::now();
  if (DbBulkBegin(db, RealPlatform(), options) != 1) return run;
  for (int i = 0; i < n; ++i) {
    const Input& x = next(i, &in);
    record = x.record;
    current = x.description.data();
    db.record = record.bytes.data();
    DbBulkAdd(db);
  }
  DbBulkReport report;
  run.ok = DbBulkEnd(db, &report) == 1;
  run.seconds = Seconds(std::chrono::steady_clock::now() - start);
  run.stored = report.stored;
  run.runs = report.runs;
  DbClose(db);
  return run;
}

// The peak memory (KB) of a fresh process (this program again, in its
// "peak" mode) that makes `n` records one after the other and, with
// `build`, builds a database of them in bulk: its VmHWM as it ends.
long BulkPeakKb(const std::string& dir, int n, bool build) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  const std::string command = std::string("'") + self + "' " + std::to_string(n) + " '" + dir +
                              "' " + (build ? "peak" : "peak-alone");
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  long kb = -1;
  if (std::fscanf(p, "%ld", &kb) != 1) kb = -1;
  return pclose(p) == 0 ? kb : -1;
}

// The "peak" mode: the records made one after the other (and built in
// bulk); prints the process's peak resident memory in KB.
int PeakMode(const std::string& dir, int n, bool build) {
  InputStream stream;
  auto next = [&stream](int, Input* in) -> const Input& {
    stream.Next(in);
    return *in;
  };
  if (build) {
    if (!RunBulk(dir, n, next, false).ok) return 1;
  } else {
    Input in;
    for (int i = 0; i < n; ++i) next(i, &in);
  }
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
  }
  if (status != nullptr) std::fclose(status);
  std::printf("%ld\n", kb);
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The bulk build of the records against SQLite in one transaction, side by
// side in `rounds` rounds, medians; its peak memory at 20,000, 200,000 and
// `n` records.
bool BulkFigures(const std::string& base, const std::vector<Input>& inputs, int rounds) {
  const int n = static_cast<int>(inputs.size());
  const std::string dir = base + "/db_insert_bulk";
  auto from_vector = [&inputs](int i, Input*) -> const Input& {
    return inputs[static_cast<size_t>(i)];
  };
  std::vector<double> bulk, sqlite;
  BulkRun last;
  for (int r = 0; r < rounds; ++r) {
    last = RunBulk(dir, n, from_vector, false);
    if (!last.ok || last.stored != n) {
      std::fprintf(stderr, "bulk build failed\n");
      return false;
    }
    bulk.push_back(last.seconds);
    sqlite.push_back(RunSqlite(base + "/db_insert_bulk.sqlite", inputs, true));
  }
  bool ok = true;
  if (n <= 200000) {
    DbControl db;
    std::vector<uint8_t> description;
    test::SetUpFileRecordDb(db, dir, &description);
    VerifyReport report;
    ok = DbOpen(db) == 1 && VerifyDatabase(db, &report) && DbRecordCount(db) == n;
    DbClose(db);
  }
  const BulkRun synced = RunBulk(dir, n, from_vector, true);
  std::filesystem::remove_all(dir);
  const double b = Median(bulk), q = Median(sqlite);
  std::printf("bulk build, %d records        %.3f s median of %d  (%d sorted runs beside; %s)\n", n,
              b, rounds, last.runs,
              ok ? (n <= 200000 ? "verified" : "not verified") : "VERIFY FAILED");
  std::printf("  sqlite one transaction      %.3f s median of %d\n", q, rounds);
  std::printf("  bulk ratio to one transaction %.3f  (goal: at most %s)\n", b / q,
              n >= 1000000 ? "0.25" : "0.35");
  std::printf("  with the files synced       %.3f s\n", synced.seconds);
  const long alone = BulkPeakKb(dir, 20000, false);
  const long small = BulkPeakKb(dir, 20000, true);
  const long large = BulkPeakKb(dir, 200000, true);
  std::printf("  bulk peak memory            %ld KB at 20,000, %ld KB at 200,000 (%.2f times)",
              small, large,
              small > 0 ? static_cast<double>(large) / static_cast<double>(small) : 0.0);
  if (n > 200000) std::printf(", %ld KB at %d", BulkPeakKb(dir, n, true), n);
  std::printf("; making the records alone %ld KB\n", alone);
  std::filesystem::remove_all(dir);
  return ok && synced.ok;
}

}  // namespace
}  // namespace volken

int main(int argc, char** argv) {
  using namespace volken;
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string base = argc > 2 ? argv[2] : VOLKEN_BENCH_TMP;
  const std::string lib_dir = base + "/db_insert_lib";
  const std::string batch_dir = base + "/db_insert_batch";
  const std::string beside_dir = base + "/db_insert_beside";
  const std::string count_dir = base + "/db_insert_count";
  const std::string batch_count_dir = base + "/db_insert_batch_count";
  for (const std::string& d : {lib_dir, batch_dir, beside_dir, count_dir, batch_count_dir}) {
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
  }
  if (argc > 3 && std::string(argv[3]).rfind("peak", 0) == 0) {
    return PeakMode(base + "/db_insert_peak", n, std::string(argv[3]) == "peak");
  }
  const std::vector<Input> inputs = MakeInputs(n);
  const std::string only = argc > 3 ? argv[3] : "";
  if (only == "bulk") return BulkFigures(base, inputs, argc > 4 ? std::atoi(argv[4]) : 3) ? 0 : 1;

  // The library, timed on the real platform, insert by insert and batched.
  LibraryRun lib;
  if (only != "batch") {
    lib = RunLibrary(RealPlatform(), lib_dir, inputs, 0, inputs.size());
    if (lib.failed != 0) std::fprintf(stderr, "%d inserts failed\n", lib.failed);
    if (only == "library") {
      std::printf("library                      %.3f s  (%.0f inserts/s)\n", lib.seconds,
                  n / lib.seconds);
      return lib.failed == 0 ? 0 : 1;
    }
  }
  // Batched, three times side by side with SQLite in one transaction: the
  // medians.
  LibraryRun batch;
  std::vector<double> batch_times, bulk_times;
  for (int round = 0; round < (only == "batch" ? 1 : 3); ++round) {
    std::filesystem::remove_all(batch_dir);
    std::filesystem::create_directories(batch_dir);
    batch = RunLibrary(RealPlatform(), batch_dir, inputs, 0, inputs.size(), nullptr, true);
    batch_times.push_back(batch.seconds);
    if (only != "batch")
      bulk_times.push_back(RunSqlite(base + "/db_insert_bulk.sqlite", inputs, true));
  }
  batch.seconds = Median(batch_times);
  if (batch.failed != 0) std::fprintf(stderr, "%d batched inserts failed\n", batch.failed);
  if (only == "batch") {
    std::printf("library in batches           %.3f s  (%.0f inserts/s, %d batches)\n",
                batch.seconds, n / batch.seconds, batch.batches);
    return batch.failed == 0 ? 0 : 1;
  }
  const bool same = SameFiles(lib_dir, batch_dir);

  // Batched again, with another program working beside it.
  LibraryRun beside_run;
  double longest_ms = 0;
  int beside_calls = 0, beside_locked = 0;
  {
    DbControl first;
    std::vector<uint8_t> description;
    test::SetUpFileRecordDb(first, beside_dir, &description);
    if (DbOpen(first) != 1) return 1;
    DbClose(first);  // the files exist before the second program opens them
    Beside b = StartBeside(beside_dir);
    beside_run = RunLibrary(RealPlatform(), beside_dir, inputs, 0, inputs.size(), nullptr, true);
    StopBeside(b, &longest_ms, &beside_calls, &beside_locked);
  }

  const double auto_s = RunSqlite(base + "/db_insert_auto.sqlite", inputs, false);
  const double bulk_s = Median(bulk_times);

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

  // Calls per insert in batches.
  FaultPlatform batch_counter(RealPlatform());
  DbControl batch_db;
  RunLibrary(batch_counter, batch_count_dir, inputs, 0, inputs.size(), &batch_db, true);
  const int64_t batch_calls = TotalCalls(batch_counter) - (batch_counter.calls(FaultOp::kOpen) +
                                                           batch_counter.calls(FaultOp::kHostPath));
  DbClose(batch_db);

  std::printf("records                      %d (%s)\n", n, ok ? "verified" : "VERIFY FAILED");
  std::printf("library                      %.3f s  (%.0f inserts/s)\n", lib.seconds,
              n / lib.seconds);
  std::printf("sqlite autocommit            %.3f s  (%.0f inserts/s)\n", auto_s, n / auto_s);
  std::printf("sqlite one transaction       %.3f s  (%.0f inserts/s)\n", bulk_s, n / bulk_s);
  std::printf("ratio to autocommit          %.3f  (accepted: up to 0.48)\n", lib.seconds / auto_s);
  std::printf("ratio to one transaction     %.3f\n", lib.seconds / bulk_s);
  std::printf(
      "library in batches           %.3f s  (%.0f inserts/s, %d batches of at most %d ms)\n",
      batch.seconds, n / batch.seconds, batch.batches, kDbBatchMs);
  std::printf("  ratio to one transaction   %.3f  (goal: at most 1.0; medians of 3)\n",
              batch.seconds / bulk_s);
  std::printf("  files as one by one        %s\n", same ? "byte for byte" : "DIFFERENT");
  std::printf("  calls per insert           %.3f  (reads %d, writes %d, locks %d)\n",
              static_cast<double>(batch_calls) / static_cast<double>(inputs.size()),
              batch_counter.calls(FaultOp::kReadAt), batch_counter.calls(FaultOp::kWriteAt),
              batch_counter.calls(FaultOp::kLockRegion));
  std::printf(
      "  with a second program      %.3f s; its %d calls waited %.1f ms at most, %d ran out"
      " of lock tries\n",
      beside_run.seconds, beside_calls, longest_ms, beside_locked);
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
  const bool bulk_ok = BulkFigures(base, inputs, 3);
  return ok && same && bulk_ok && lib.failed == 0 && batch.failed == 0 && beside_locked == 0 ? 0
                                                                                             : 1;
}
