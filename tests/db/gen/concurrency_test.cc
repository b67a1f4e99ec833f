// The file database among other programs during a regeneration: a program
// that holds the old database open and reads all the while, programs that
// open it again and again, and programs that keep the old one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/file_record.h"
#include "db/lib/database.h"
#include "gen_fixture.h"
#include "reader_loop.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

// Another program with the database in `dir` open: it reads the first
// record of index 0 and a record by name in turn, a little apart, until it
// is stopped, and then tells its longest call, its calls, the calls that
// ran out of lock tries, and the record count it sees at the end.
class Reader {
 public:
  explicit Reader(const std::string& dir) {
    // Not inherited by the run: it must not hold the stop pipe open.
    if (pipe2(stop_, O_CLOEXEC) != 0 || pipe2(report_, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) Work(dir);
    close(stop_[0]);
    close(report_[1]);
    char c = 0;
    ready_ = read(report_[0], &c, 1) == 1 && c == 'r';
  }
  ~Reader() {
    if (pid_ > 0 && !stopped_) Stop();
  }
  bool ready() const { return ready_; }

  struct Report {
    long longest_us = -1;
    int calls = 0;
    int locked = 0;
    int count = -1;
  };
  Report Stop() {
    stopped_ = true;
    Report r;
    close(stop_[1]);
    char line[128] = {};
    ssize_t n = 0, got = 0;
    while ((n = read(report_[0], line + got, sizeof line - 1 - static_cast<size_t>(got))) > 0)
      got += n;
    int status = 0;
    waitpid(pid_, &status, 0);
    std::sscanf(line, "%ld %d %d %d", &r.longest_us, &r.calls, &r.locked, &r.count);
    return r;
  }

 private:
  [[noreturn]] void Work(const std::string& dir) {
    close(stop_[1]);
    close(report_[0]);
    DbControl db;
    db.path = dir + "/";
    db.fields = FileRecordFields();
    db.indexes = FileRecordIndexes();
    db.record_block_size = kFileRecordBlockSize;
    std::vector<uint8_t> desc;
    db.read_record = [&desc](DbControl& c) {
      c.buffer = c.record;
      c.count = kFileRecordSize;
      DbReadBytes(c);
      desc.assign(GetU16(c.record + kFileRecordDescLength), 0);
      c.buffer = desc.data();
      c.count = static_cast<int32_t>(desc.size());
      if (!desc.empty()) DbReadBytes(c);
      c.result = 1;
    };
    if (DbOpen(db) != 1) _exit(2);
    if (write(report_[1], "r", 1) != 1) _exit(2);
    long longest = 0;
    int calls = 0, locked = 0;
    for (int i = 0;; ++i) {
      pollfd p = {stop_[0], POLLIN, 0};
      if (poll(&p, 1, 0) > 0) break;
      FileRecord r;
      r.set_area(1);
      r.set_sequence(1);
      std::memcpy(&r.b[12], "M", 1);
      db.record = r.b.data();
      db.index = static_cast<int16_t>(i % 2 == 0 ? 0 : 2);
      db.mode = 4;
      const auto start = std::chrono::steady_clock::now();
      const int ok = DbRead(db);
      const long us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
      longest = std::max(longest, us);
      ++calls;
      if (!ok && (db.error & 0xFF00) == kDbLocked) ++locked;
      usleep(500);
    }
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%ld %d %d %d", longest, calls, locked,
                                static_cast<int>(DbRecordCount(db)));
    if (write(report_[1], line, static_cast<size_t>(n)) != n) _exit(3);
    _exit(0);
  }

  pid_t pid_ = -1;
  int stop_[2] = {-1, -1};
  int report_[2] = {-1, -1};
  bool ready_ = false;
  bool stopped_ = false;
};

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class DbAmongPrograms : public DbGenTest {
 protected:
  void InstallAreas(int areas, int seed) {
    Install("synthetic areas=" + std::to_string(areas) +
                " files=3000 seed=" + std::to_string(seed) + "\n",
            "FIRSTX 2\r\nBEGIN\r\nEND\r\n"
            "BEGIN\r\nDATABASE db\r\nOUTFILE paths.lst\r\nPATHLIST\r\nEND\r\n");
  }
  // The database's files as the list's path list gives them, in area and
  // sequence order.
  Strings FromPaths(int areas) const {
    std::map<std::string, int> area_of_path;
    for (int a = 1; a <= areas; ++a) {
      char path[32];
      std::snprintf(path, sizeof path, "C:\\FILES\\SYN%04d", a);
      area_of_path[path] = a;
    }
    Strings out;
    std::map<int, int> seq;
    for (const std::string& line : Lines(Get("paths.lst"))) {
      const size_t cut = line.rfind('\\');
      const int area = area_of_path[line.substr(0, cut)];
      out.push_back(std::to_string(area) + " " + std::to_string(++seq[area]) + " " +
                    line.substr(cut + 1, line.size() - cut - 2));
    }
    return out;
  }
  Strings FromDb() const {
    Strings out;
    for (const std::string& f : Files("db")) out.push_back(f.substr(0, f.find(" | ")));
    return out;
  }
};

// A program that keeps the old database open reads it, whole and as it was,
// all through the run: the new one is built beside, and its swap waits
// until the program has closed the old files; then the new database is in
// place under the same names.
TEST_F(DbAmongPrograms, TheSwapWaitsForAProgramHoldingTheOldDatabase) {
  std::filesystem::create_directory(dir_ / "db");
  InstallAreas(4, 7);
  ASSERT_EQ(At("1996-03-01 12:00:00", {"volken.cfg", "/N"}).exit_code, 0);
  ASSERT_EQ(Check("db"), "ok");
  const int old_count = static_cast<int>(Files("db").size());
  const ino_t inode = Inode(dir_ / "db/RECORDS.DAT");
  InstallAreas(3, 8);

  Reader reader(dir_ / "db");
  ASSERT_TRUE(reader.ready());
  RunOptions faked;
  UseFakeTime(faked, "1996-04-01 12:00:00");
  ChildOptions o;
  o.cwd = dir_.path();
  o.env = faked.env;
  Child run({VolkenBinary(), "volken.cfg", "/N"}, o);
  ASSERT_TRUE(run.WaitFor("File is locked by another program : db\\INDEXES.FAT", 60))
      << run.output();
  // Still the old database, for the program and for an open of its names.
  EXPECT_EQ(Inode(dir_ / "db/RECORDS.DAT"), inode);
  EXPECT_EQ(static_cast<int>(Files("db").size()), old_count);
  const Reader::Report seen = reader.Stop();
  ASSERT_EQ(run.Wait(120), 0) << run.output();

  EXPECT_EQ(seen.count, old_count);
  EXPECT_GT(seen.calls, 0);
  EXPECT_EQ(seen.locked, 0) << "longest read " << seen.longest_us << " us";
  EXPECT_NE(Inode(dir_ / "db/RECORDS.DAT"), inode);
  EXPECT_EQ(Check("db"), "ok");
  const Strings from_paths = FromPaths(3);
  ASSERT_GT(from_paths.size(), 8000u);
  EXPECT_EQ(FromDb(), from_paths);
  EXPECT_EQ(BuildLeftovers(), Strings{});
}

// Programs that open the database afresh again and again, all through
// regenerations: each finds a whole database, the old one or the new.
TEST_F(DbAmongPrograms, AReaderAlwaysFindsAWholeDatabase) {
  std::filesystem::create_directory(dir_ / "db");
  InstallAreas(2, 3);
  ASSERT_EQ(At("1996-03-01 12:00:00", {"volken.cfg", "/N"}).exit_code, 0);
  std::set<int> counts = {static_cast<int>(Files("db").size())};
  ReaderLoop readers[2] = {ReaderLoop(dir_ / "db"), ReaderLoop(dir_ / "db")};
  for (int i = 0; i < 6; ++i) {
    InstallAreas(i % 2 == 0 ? 3 : 2, 3);
    RunResult r = At("1996-04-01 12:00:00", {"volken.cfg", "/N"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    counts.insert(static_cast<int>(Files("db").size()));
  }
  for (ReaderLoop& reader : readers) {
    reader.Stop();
    EXPECT_GT(reader.checks(), 0);
    EXPECT_EQ(reader.failures(), Strings{});
    for (int n : reader.counts()) EXPECT_EQ(counts.count(n), 1u) << n;
  }
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(Check("db"), "ok");
  EXPECT_EQ(BuildLeftovers(), Strings{});
}

// Other programs that the run does not wait for: one that holds the
// database's lock longer than the library waits, or keeps others from
// writing a file of it. The old database stays, byte for byte, the run
// says why and ends with exit code 2; the other outputs are written.
TEST_F(DbAmongPrograms, AHeldLockOrADenyWriteHolderKeepsTheOldDatabase) {
  std::filesystem::create_directory(dir_ / "db");
  InstallAreas(2, 5);
  ASSERT_EQ(At("1996-03-01 12:00:00", {"volken.cfg", "/N"}).exit_code, 0);
  const auto old = DbBytes("db");
  InstallAreas(3, 5);
  struct Case {
    std::vector<std::string> hold;
    const char* reason;
  };
  const Case cases[] = {
      {{"lock", "db/INDEXES.FAT", "0", "2147483647"},
       "the database stayed locked by another program (error 0700)"},
      {{"lock", "db/RECORDS.FAT", "0", "28"},
       "the database stayed locked by another program (error 0702)"},
      {{"share", "db/RECORDS.DAT", "denywrite", "r"},
       "RECORDS.DAT is held by a program that denies writing"},
  };
  for (const Case& c : cases) {
    const std::string what = c.hold[0] + " " + c.hold[1];
    auto holder = StartNode(c.hold, dir_.path());
    ASSERT_TRUE(holder->ready()) << what;
    std::filesystem::remove(dir_ / "tivek.log");
    RunResult r = At("1996-04-01 12:00:00", {"volken.cfg", "/N"});
    EXPECT_EQ(r.exit_code, 2) << what << "\n" << r.out;
    EXPECT_EQ(holder->Release(), 0) << what;
    EXPECT_EQ(DbBytes("db"), old) << what;
    EXPECT_EQ(BuildLeftovers(), Strings{}) << what;
    const Strings log = LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::string("Database of filelist 001 not replaced : ") + c.reason),
              log.end())
        << what << "\n"
        << r.out;
    EXPECT_EQ(Lines(Get("paths.lst")).size(), FromPaths(3).size()) << what;
  }
  // Without them the next run puts the new database in place.
  ASSERT_EQ(At("1996-04-01 12:00:00", {"volken.cfg", "/N"}).exit_code, 0);
  EXPECT_EQ(FromDb(), FromPaths(3));
}

}  // namespace
}  // namespace volken::test
