// The file database among other programs: a program that holds the old
// database open during a regeneration and reads all the while, and a lock
// that never comes free.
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
#include <string>
#include <vector>

#include "db/file_record.h"
#include "db/lib/database.h"
#include "gen_fixture.h"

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
    if (pipe(stop_) != 0 || pipe(report_) != 0) return;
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

class DbAmongPrograms : public DbGenTest {};

// A reader holds the old database open, so its files cannot be deleted: the
// run empties them in place and generates into them, in batches the reader
// gets in between, and the reader sees the new database through the files
// it holds.
TEST_F(DbAmongPrograms, RegenerationBesideAReaderOfTheOldDatabase) {
  std::filesystem::create_directory(dir_ / "db");
  Install("synthetic areas=4 files=3000 seed=7\n",
          "FIRSTX 2\r\nBEGIN\r\nEND\r\n"
          "BEGIN\r\nDATABASE db\r\nOUTFILE paths.lst\r\nPATHLIST\r\nEND\r\n");
  ASSERT_EQ(At("1996-03-01 12:00:00", {"volken.cfg", "/N"}).exit_code, 0);
  ASSERT_EQ(Check("db"), "ok");
  const ino_t inode = Inode(dir_ / "db/RECORDS.DAT");
  // The old database holds more than the new one will.
  Install("synthetic areas=3 files=3000 seed=8\n",
          "FIRSTX 2\r\nBEGIN\r\nEND\r\n"
          "BEGIN\r\nDATABASE db\r\nOUTFILE paths.lst\r\nPATHLIST\r\nEND\r\n");

  Reader reader(dir_ / "db");
  ASSERT_TRUE(reader.ready());
  RunResult r = At("1996-04-01 12:00:00", {"volken.cfg", "/N"});
  const Reader::Report seen = reader.Stop();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  EXPECT_EQ(Inode(dir_ / "db/RECORDS.DAT"), inode);
  EXPECT_EQ(Check("db"), "ok");
  // The database holds what the list received, in area and sequence order:
  // the files of its path list.
  std::map<std::string, int> area_of_path;
  for (int a = 1; a <= 3; ++a) {
    char path[32];
    std::snprintf(path, sizeof path, "C:\\FILES\\SYN%04d", a);
    area_of_path[path] = a;
  }
  Strings from_paths, from_db;
  std::map<int, int> seq;
  for (const std::string& line : Lines(Get("paths.lst"))) {
    const size_t cut = line.rfind('\\');
    const int area = area_of_path[line.substr(0, cut)];
    from_paths.push_back(std::to_string(area) + " " + std::to_string(++seq[area]) + " " +
                         line.substr(cut + 1, line.size() - cut - 2));
  }
  for (const std::string& f : Files("db")) from_db.push_back(f.substr(0, f.find(" | ")));
  ASSERT_GT(from_paths.size(), 8000u);
  EXPECT_EQ(from_db, from_paths);

  EXPECT_EQ(seen.count, static_cast<int>(from_paths.size()));
  EXPECT_GT(seen.calls, 0);
  EXPECT_EQ(seen.locked, 0) << "longest read " << seen.longest_us << " us";
  std::printf("reader: %d calls, the longest %.1f ms\n", seen.calls, seen.longest_us / 1000.0);
  for (const std::string& line : LogTexts())
    EXPECT_EQ(line.find("Database"), std::string::npos) << line;
}

// A table lock that never comes free: the first batch fails like an insert,
// the list's database takes nothing more, and the run says what it lacks.
TEST_F(DbAmongPrograms, LockFailureDisablesTheListsDatabaseForTheRun) {
  for (const char* d : {"db1", "db2"}) std::filesystem::create_directory(dir_ / d);
  Install(
      "area name=\"Utilities\" path=\"C:\\\\UTIL\"\n"
      "fdb 1\n"
      "file name=\"ONE.ZIP\" desc=\"one\"\n"
      "file name=\"TWO.ZIP\" desc=\"two\"\n"
      "text desc=\"a line\"\n",
      "BEGIN\r\nEND\r\n"
      "BEGIN\r\nDATABASE db1\r\nINCLUDE 1\r\nEND\r\n"
      "BEGIN\r\nDATABASE db2\r\nEND\r\n");
  RunOptions o;
  o.cwd = dir_.path();
  o.env = {"VOLKEN_FAULTS=lock@db1\\INDEXES.FAT:2:EACCES:*"};
  UseFakeTime(o, "1996-03-01 12:00:00");
  RunResult r = test::Run({ToolBinary("volken-faulty"), "volken.cfg", "/N"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  EXPECT_EQ(Check("db1"), "ok");
  EXPECT_EQ(Files("db1"), Strings{});
  EXPECT_EQ(Files("db2"), (Strings{"1 1 ONE.ZIP | one", "1 2 TWO.ZIP | two"}));
  Strings db_lines;
  for (const std::string& line : LogTexts())
    if (line.find("atabase") != std::string::npos || line == "Successful Terminated")
      db_lines.push_back(line);
  EXPECT_EQ(db_lines,
            (Strings{"Database insert error 0700 : filelist 001 area 1 ONE.ZIP",
                     "Database of filelist 001 disabled for the rest of the run",
                     "Database of filelist 001 is missing 3 files", "Successful Terminated"}));
  // The area file does not depend on the inserts.
  EXPECT_EQ(Get("db1/records.are").size(), 251u);
}

}  // namespace
}  // namespace volken::test
