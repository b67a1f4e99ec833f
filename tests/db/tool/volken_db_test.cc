// volken-db end to end: databases built with the library, the tool run as
// a program on them, its output, exit codes and messages compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/lib/database.h"
#include "db_test_util.h"
#include "file_record_layout.h"
#include "ra/le_bytes.h"
#include "test_support.h"

namespace volken::test {
namespace {

// Records go in through the library's own handle, the handle is closed, and only then does the
// program open the same directory in a process of its own. Tests that need damage read the closed
// files as bytes, patch or empty them and write them back between the two steps. The expected exit
// codes follow one scheme: 0 for success, 1 when a record is not found or the database proves
// inconsistent, 2 for bad arguments or a database that cannot be opened. Offsets patched here are
// those of the table header and index pages, so a change of layout must be followed in these
// tests.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute) {
  // The date fills the high half: 2024-05-17 gives 44 << 9 | 5 << 5 | 17 = 0x58B1. Years before
  // 1980 cannot be packed.
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  // The low five bits, the seconds, stay zero: 13:45 gives 13 << 11 | 45 << 5 = 0x6DA0.
  const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5));
  return date << 16 | time;
}

RunResult Tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ToolBinary("volken-db")};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, RunOptions());
}

class VolkenDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbOpen(f_.db), 1);
    f_.db.progress = nullptr;
  }
  // A file record as the program stores it, with the fields the list shows.
  void Add(int32_t area, int32_t seq, const std::string& name, int32_t size, int16_t downloads,
           uint32_t uploaded, const std::string& desc, int32_t field4 = 0) {
    // The figures below are poked in by byte offset, so they must stay in step with the record
    // layout.
    FileRecord r = f_.Make(area, seq, name, field4, desc);
    PutI32(r.bytes.data() + 25, size);
    PutI16(r.bytes.data() + 81, downloads);
    PutU32(r.bytes.data() + 69, uploaded);
    // The handle keeps a pointer to the record, so it has to point into the fixture's copy and not
    // at the local r.
    f_.record = r;
    f_.db.record = f_.record.bytes.data();
    ASSERT_EQ(DbInsert(f_.db), 1) << f_.db.error;
  }
  // The database of the tests below, closed for the tool.
  void Fill() {
    // Insertion order matters: README.TXT goes in before readme.txt and gets the lower address,
    // which decides their order wherever names compare equal. Areas, names and field4 are chosen
    // so that indexes 0, 2 and 3 each give a different sequence.
    const uint32_t may = DosDateTime(2024, 5, 17, 13, 45);
    Add(3, 7, "README.TXT", 12345, 42, may, "   First line  \r\n   second line\r\n");
    Add(1, 2, "\x82T\x82.ZIP", 100, 0, DosDateTime(1999, 12, 31, 23, 59), "tab\there\r\n", 5);
    Add(1, 1, "readme.txt", 7, -3, DosDateTime(1980, 1, 1, 0, 0), "", -5);
    Add(2, 1, "ZED.ARJ", 0, 1, may, std::string(600, 'z'), 5);
    DbClose(f_.db);
  }

  // Declared before f_, which is built from its path; being destroyed in reverse order, the
  // database handle goes before the directory does.
  DbTempDir dir_;
  FileRecordDb f_{dir_.path()};
};

// Expected lines hold area, sequence, name, size, downloads, date and description, split by tabs.
// Only the first description line appears, without its surrounding blanks.
const char kReadme[] = "3\t7\tREADME.TXT\t12345\t42\t2024-05-17 13:45\tFirst line";
// Stored text is code page 437 and output is UTF-8: byte 0x82 becomes é. The tab inside the
// description comes out as that code page's glyph for byte 9, so it cannot pass for a field
// separator.
const char kEte[] = "1\t2\t\xC3\xA9T\xC3\xA9.ZIP\t100\t0\t1999-12-31 23:59\ttab\xE2\x97\x8Bhere";
// The closing tab stays although the description is empty, so a line has the same number of fields
// either way.
const char kLower[] = "1\t1\treadme.txt\t7\t-3\t1980-01-01 00:00\t";
const std::string kZed = "2\t1\tZED.ARJ\t0\t1\t2024-05-17 13:45\t" + std::string(600, 'z');

TEST_F(VolkenDbTest, CountAndListInEachIndexOrder) {
  Fill();
  RunResult r = Tool({dir_.path(), "count"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "4\n");
  struct Case {
    const char* index;
    std::vector<std::string> lines;
  };
  // In the last row field4 sorts as a signed number: -5, 0, then the two records with 5, which the
  // name puts in order.
  const Case cases[] = {
      {nullptr, {kLower, kEte, kZed, kReadme}},  // area, sequence
      {"1", {kLower, kEte, kZed, kReadme}},      // area, name
      // Name, case-blind, then address: 'é' (130) sorts after the letters.
      {"2", {kReadme, kLower, kZed, kEte}},
      {"3", {kLower, kReadme, kZed, kEte}},  // the header's bytes 53 to 56, name
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {dir_.path(), "list"};
    if (c.index != nullptr) args.push_back(c.index);
    r = Tool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(OutputLines(r.out), c.lines) << (c.index ? c.index : "default");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(VolkenDbTest, FindReadsWithEveryMode) {
  Fill();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  // The rows pin down the modes around a key: 1 gives the nearest record below it, 5 the nearest
  // above, and both pass over equal keys. README.TXT and readme.txt are equal in index 2, so mode
  // 2 gives the later of them, mode 5 goes on to ZED.ARJ and mode 1 finds nothing. Mode 4 moves up
  // to the next record when no key matches, as 1 3 leads to area 2.
  const Case cases[] = {
      {{"0", "3", "7"}, 0, kReadme},
      {{"0", "3", "8"}, 1, ""},
      {{"0", "--mode", "1", "3", "7"}, 0, kZed},
      {{"0", "--mode", "2", "3", "7"}, 0, kReadme},
      {{"0", "--mode", "4", "1", "3"}, 0, kZed},
      {{"0", "--mode", "5", "3", "7"}, 1, ""},
      {{"0", "--mode", "1", "1", "1"}, 1, ""},
      // The name is compared without regard to ASCII case; without an
      // address the read finds the first record holding the values.
      {{"2", "README.TXT"}, 0, kReadme},
      {{"2", "readme.TXT"}, 0, kReadme},
      {{"2", "--mode", "5", "readme.txt"}, 0, kZed},
      {{"2", "--mode", "2", "readme.txt"}, 0, kLower},
      {{"2", "--mode", "1", "readme.txt"}, 1, ""},
      {{"2", "\xC3\xA9T\xC3\xA9.ZIP"}, 0, kEte},
      {{"2", "NONE"}, 1, ""},
      {{"1", "1", "readme.txt"}, 0, kLower},
      {{"3", "-5", "README.TXT"}, 0, kLower},
      {{"3", "5", "ZED.ARJ"}, 0, kZed},
      // With the record address as the last key field (1024 is the first).
      {{"2", "README.TXT", "1024"}, 0, kReadme},
      {{"2", "README.TXT", "1032"}, 1, ""},
      {{"2", "--mode", "4", "README.TXT", "1025"}, 0, kLower},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {dir_.path(), "find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Tool(args);
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    EXPECT_EQ(r.exit_code, c.exit_code) << what << r.err;
    EXPECT_EQ(r.out, c.out.empty() ? "" : c.out + "\n") << what;
    EXPECT_EQ(r.err, c.exit_code == 1 ? "not found\n" : "") << what;
  }
}

TEST_F(VolkenDbTest, CheckFindsABrokenDatabase) {
  Fill();
  RunResult r = Tool({dir_.path(), "check"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "ok: 4 records, index depths 1 1 1 1\n");
  auto fat = ReadBytes(dir_ / "RECORDS.FAT");
  // Byte 20 of the table header counts the records in use, 4 here; the chains in the data file
  // still say 4.
  PutI32(fat.data() + 20, 9);  // the record count
  WriteBytes(dir_ / "RECORDS.FAT", fat);
  auto idat = ReadBytes(dir_ / "INDEXES.DAT");
  // With four records each root is still a leaf, so index 2's page lies at 2 * 4096 as it was
  // created. Its entries start at byte 14, and the first belongs to README.TXT at address 1024.
  PutI32(idat.data() + 4096 * 2 + 14, 1028);  // index 2's first entry names another record
  WriteBytes(dir_ / "INDEXES.DAT", idat);
  r = Tool({dir_.path(), "check"});
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> lines = OutputLines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_NE(r.out.find("record count 9, chains 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("index 2: "), std::string::npos) << r.out;
}

// A database built in bulk reads in the tool as the same records inserted
// one by one: the same count and lists in every index order, and check
// passes (its depths are those of pages filled to the brim).
TEST_F(VolkenDbTest, ADatabaseBuiltInBulkListsAsTheSameRecordsInsertedOneByOne) {
  DbTempDir bulk_dir;
  FileRecordDb bulk(bulk_dir.path());
  DbBulkOptions options;
  options.run_bytes = 16 << 10;  // sorted in runs beside, and merged
  ASSERT_EQ(DbBulkBegin(bulk.db, RealPlatform(), options), 1);
  for (int i = 0; i < 5000; ++i) {
    const std::string name =
        std::string(1, "aAbB\x82"[i % 5]) + std::to_string(i * 7 % 600) + ".ZIP";
    const std::string desc(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26));
    Add(1 + i / 50, 1 + i % 50, name, i, static_cast<int16_t>(i % 90), 0, desc, i % 11 - 5);
    bulk.record = f_.record;
    bulk.description.assign(desc.begin(), desc.end());
    bulk.db.record = bulk.record.bytes.data();
    ASSERT_EQ(DbBulkAdd(bulk.db), 1) << bulk.db.error;
  }
  ASSERT_EQ(DbBulkEnd(bulk.db), 1) << bulk.db.error;
  DbClose(bulk.db);
  DbClose(f_.db);
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"count"}, {"list"}, {"list", "1"}, {"list", "2"}, {"list", "3"}}) {
    std::vector<std::string> one = {dir_.path()}, built = {bulk_dir.path()};
    one.insert(one.end(), command.begin(), command.end());
    built.insert(built.end(), command.begin(), command.end());
    const RunResult a = Tool(one), b = Tool(built);
    EXPECT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(b.out, a.out) << command.back();
  }
  const RunResult check = Tool({bulk_dir.path(), "check"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_EQ(check.out, "ok: 5000 records, index depths 2 2 2 2\n");
}

// The reading commands open the files read-only: they write nothing and
// create nothing, also where a read-write open would start a new database
// (an empty RECORDS.DAT) or add the missing tables.
TEST_F(VolkenDbTest, ReadingCommandsWriteNothing) {
  Fill();
  auto listing = [](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string() + " " +
                      std::to_string(std::filesystem::file_size(e.path())));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"count"}, {"list"}, {"list", "2"}, {"find", "0", "3", "7"}, {"check"}};
  auto run_all = [&](const std::string& what, bool expect_ok) {
    const DbFiles before = ReadDbFiles(dir_.path());
    const auto names = listing(dir_.path());
    for (const auto& c : commands) {
      std::vector<std::string> args = {dir_.path()};
      args.insert(args.end(), c.begin(), c.end());
      const RunResult r = Tool(args);
      if (expect_ok) {
        EXPECT_EQ(r.exit_code, 0) << what << " " << c[0] << ": " << r.err << r.out;
      }
      EXPECT_EQ(DifferingFiles(ReadDbFiles(dir_.path()), before), "") << what << " " << c[0];
      EXPECT_EQ(listing(dir_.path()), names) << what << " " << c[0];
    }
  };
  run_all("a database", true);
  WriteBytes(dir_ / "RECORDS.DAT", {});
  run_all("an empty RECORDS.DAT", false);
  for (const char* name : {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT"}) {
    std::filesystem::remove(dir_ / name);
  }
  run_all("RECORDS.DAT alone", false);
  const RunResult r = Tool({dir_.path(), "count"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("no database here"), std::string::npos) << r.err;
}

// RECORDS.FAT lost and the indexes gone: maintain 2 and 0 bring back what
// list shows; packing changes nothing of it.
TEST_F(VolkenDbTest, MaintainAndPackKeepTheRecords) {
  // Thirty names shared by 300 records give many equal keys, and descriptions of 0 to 249 bytes
  // make records of one to three blocks.
  for (int seq = 1; seq <= 300; ++seq) {
    Add(seq % 4, seq, "F" + std::to_string(seq % 30) + ".ZIP", seq, 0, 0,
        std::string(static_cast<size_t>(seq % 250), 'd'));
  }
  // Deletes 43 records, sequences 5 to 299, leaving free blocks for maintenance to sort out and
  // packing to remove. The area must repeat seq % 4 from the insert, or the exact read misses.
  for (int seq = 5; seq <= 300; seq += 7) {
    FileRecord r;
    r.set_area(seq % 4);
    r.set_sequence(seq);
    ASSERT_EQ(f_.Read(r, 0, 3), 1);
    ASSERT_EQ(f_.Delete(r), 1);
  }
  DbClose(f_.db);
  // Index 2 orders equal names by address, so matching this output later also shows that the
  // records kept their relative order.
  const RunResult before = Tool({dir_.path(), "list", "2"});
  ASSERT_EQ(before.exit_code, 0);
  // RECORDS.DAT alone keeps its contents. Its blocks carry their own slot number and chain link,
  // from which the table can be built again.
  std::filesystem::remove(dir_ / "RECORDS.FAT");
  WriteBytes(dir_ / "INDEXES.FAT", {});
  WriteBytes(dir_ / "INDEXES.DAT", {});
  EXPECT_EQ(Tool({dir_.path(), "count"}).exit_code, 2) << "RECORDS.FAT is missing";
  // Mode 2 comes first because it has to work without RECORDS.FAT; mode 0 then runs on what it
  // left.
  for (const char* mode : {"2", "0"}) {
    RunResult r = Tool({dir_.path(), "maintain", mode});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "") << "no progress off a terminal";
  }
  EXPECT_EQ(Tool({dir_.path(), "list", "2"}).out, before.out);
  for (const char* f : {"0", "2"}) {
    RunResult r = Tool({dir_.path(), "pack", f});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_EQ(Tool({dir_.path(), "list", "2"}).out, before.out);
  EXPECT_EQ(Tool({dir_.path(), "check"}).exit_code, 0);
  // Byte 16 of the table header is the number of free blocks.
  EXPECT_EQ(I32At(ReadBytes(dir_ / "RECORDS.FAT"), 16), 0) << "no free block left";
}

TEST_F(VolkenDbTest, BadUseAndErrorsExitWith2) {
  Fill();
  const std::string d = dir_.path();
  // Each call names a sound database or none, so the arguments alone cause the failure. Some sit
  // just past a limit: 4294967296 is 2^32, one more than 32 bits can hold, and THIRTEEN.CHAR is
  // one character longer than an 8.3 name. Index 0 takes exactly two values, whereas index 2
  // accepts an address after the name, though not a negative one.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {d},
      {d, "dump"},
      {d, "count", "1"},
      {d, "list", "4"},
      {d, "list", "0", "1"},
      {d, "list", "x"},
      {d, "find"},
      {d, "find", "5", "1"},
      {d, "find", "0", "1"},
      {d, "find", "0", "1", "2", "3"},
      {d, "find", "0", "--mode", "6", "1", "2"},
      {d, "find", "0", "--mode"},
      {d, "find", "0", "one", "2"},
      {d, "find", "0", "4294967296", "2"},
      {d, "find", "2", "THIRTEEN.CHAR"},
      {d, "find", "2", "\xE2\x82\xAC"},  // the euro sign: not in code page 437
      {d, "find", "2", "A.ZIP", "-1"},
      {d, "maintain", "3"},
      {d, "maintain"},
      {d, "pack", "1"},
      {d, "check", "now"},
  };
  // Compared again after the loop, to show that no refused command touched the files.
  const DbFiles files = ReadDbFiles(d);
  for (const auto& args : bad) {
    RunResult r = Tool(args);
    std::string what;
    for (const std::string& a : args) what += a + " ";
    EXPECT_EQ(r.exit_code, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_NE(r.err.find("Usage: volken-db DIR count"), std::string::npos) << what;
  }
  EXPECT_EQ(ReadDbFiles(d), files);
  RunResult help = Tool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos);

  // A directory without a database stays without one.
  DbTempDir empty;
  // Opening through the library would create a new database here, so the tool has to look for
  // RECORDS.DAT first.
  RunResult r = Tool({empty.path(), "count"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "volken-db: " + empty.path() + ": no database here (RECORDS.DAT is missing)\n");
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
  r = Tool({empty / "nothing", "list"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "volken-db: " + empty / "nothing" + ": not a directory\n");
}

// Another program holds RECORDS.FAT: the tool names the code and its meaning.
TEST_F(VolkenDbTest, ALockHeldElsewhereIsNamed) {
  Fill();
  int fd = open((dir_ / "RECORDS.FAT").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;  // the allocation header, which the count reads under its lock
  fl.l_len = 28;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  RunResult r = Tool({dir_.path(), "count"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "volken-db: " + dir_.path() +
                       ": count: error 0702: RECORDS.FAT stayed locked by another program\n");
  close(fd);
  EXPECT_EQ(Tool({dir_.path(), "count"}).exit_code, 0);
}

// A leaf whose next link leads back to itself: the walk notices that its
// keys stop going up instead of running on for ever.
TEST_F(VolkenDbTest, AListWhoseIndexLoopsStops) {
  // Enough records to split index 0's root, since a loop needs a leaf with a next link.
  for (int seq = 1; seq <= 400; ++seq) Add(1, seq, "N.ZIP", 0, 0, 0, "");
  DbClose(f_.db);
  auto ifat = ReadBytes(dir_ / "INDEXES.FAT");
  auto idat = ReadBytes(dir_ / "INDEXES.DAT");
  const int32_t root = I32At(ifat, 512);  // index 0, two leaves under it
  // One key in the root proves the split; in an unsplit root the value read next would be a record
  // address, not a child.
  ASSERT_EQ(I16At(idat, static_cast<size_t>(root) + 12), 1);
  const int32_t first = I32At(idat, static_cast<size_t>(root) + 14);
  // Links hold slots, not file offsets: the slot is looked up in INDEXES.FAT to find the leaf, and
  // the same slot number is written into its next link at byte 4.
  PutI32(idat.data() + I32At(ifat, static_cast<size_t>(first)) + 4, first);
  WriteBytes(dir_ / "INDEXES.DAT", idat);
  RunResult r = Tool({dir_.path(), "list", "0"});
  EXPECT_EQ(r.exit_code, 1);
  // The first leaf's records are printed once, and the walk ends when it meets that leaf again.
  EXPECT_EQ(OutputLines(r.out).size(), 170u);
  EXPECT_NE(r.err.find("index 0 is out of order"), std::string::npos) << r.err;
}

// On a terminal, maintenance shows its percentage.
TEST_F(VolkenDbTest, MaintenanceShowsProgressOnATerminal) {
  for (int seq = 1; seq <= 50; ++seq) Add(1, seq, "N.ZIP", 0, 0, 0, "");
  DbClose(f_.db);
  int master = -1;
  // Both strings are built before the fork, so the child has nothing to do but call execl.
  const std::string tool = ToolBinary("volken-db");
  const std::string dir = dir_.path();
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(tool.c_str(), tool.c_str(), dir.c_str(), "maintain", "0", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit keeps the child from running the test program's own exit
    // handlers.
    _exit(127);
  }
  std::string out;
  char buf[4096];
  // Reading comes before waitpid, as a child blocked on a full terminal buffer would never exit.
  // On Linux the read fails with EIO once the child's side is closed, which ends the loop like an
  // end of file.
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("\rmaintain 0: 100%"), std::string::npos) << out;
}

}  // namespace
}  // namespace volken::test
