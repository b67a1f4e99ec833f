// The database outputs of /N end to end: full mode on the first of the
// month and with /D, difference mode on other days, records.are and
// records.grp byte for byte, and the lists whose DATABASE lines are refused
// or whose database cannot be opened.
#include <gtest/gtest.h>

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

const std::string kFortyName(40, 'F');

// Areas 1 (group 1, in the new-files scan), 2 (not in use), 3 (group 2,
// further group 5), 4 (group 5, security 20, in the scan); files uploaded
// around 15 March 1996.
std::string Installation() {
  return "group name=\"Utilities\" security=5\n"
         "group name=\"Games\" flags=1\n"
         "group unused\n"
         "group name=\"" +
         kFortyName +
         "\"\n"
         "group name=\"Five\" set=10:414243\n"
         "group name=\"Sixty\" security=60\n"
         "group name=\"Seven\" flags=2\n"
         "area name=\"Utilities\" path=\"C:\\\\FILES\\\\UTIL\" group=1 attr=1\n"
         "area unused\n"
         "area name=\"Games\" path=\"C:\\\\FILES\\\\GAMES\" group=2 groups=0,5,0 text=\"Fun\"\n"
         "area name=\"Secret\" path=\"C:\\\\FILES\\\\SECRET\" group=5 security=20 attr=1\n"
         "fdb 1\n"
         "file name=\"PKZ204G.EXE\" size=202574 dl=41 upload=" +
         Dos(1996, 3, 14, 10) +
         " password=\"SECRET\" desc=\"PKZIP 2.04g\\r\\nThe archiver\"\n"
         "text desc=\"--- Disk tools ---\" upload=" +
         Dos(1996, 3, 14, 10) +
         "\n"
         "file name=\"DSKCHK.ZIP\" size=1536 dl=3 upload=" +
         Dos(1996, 2, 29, 13) +
         " desc=\"Disk checker\"\n"
         "file name=\"OLDER.ZIP\" size=10 upload=" +
         Dos(1996, 2, 29, 11) +
         " desc=\"Just too old\"\n"
         "file name=\"ANCIENT.ZIP\" size=20 upload=" +
         Dos(1995, 1, 1) +
         " desc=\"Ancient\"\n"
         "fdb 3\n"
         "file name=\"DOOM19S.ZIP\" size=2394115 dl=512 upload=" +
         Dos(1996, 3, 14) +
         " desc=\"DOOM v1.9\"\n"
         "fdb 4\n"
         "file name=\"TOPSEC.ZIP\" size=99 upload=" +
         Dos(1996, 3, 10) + " desc=\"Secret\"\n";
}

// The defaults block's DATABASE line is ignored; list 6 names list 1's
// directory in another spelling; db5 cannot hold a database.
std::string ListBlocks() {
  return "FIRSTX 4\r\n"
         "BEGIN\r\nSECURITY 10\r\nDATABASE db9\r\nEND\r\n"
         "BEGIN\r\nDATABASE db1\r\nINCLUDE 1\r\nEND\r\n"
         "BEGIN\r\nSECURITY 50\r\nGROUP 5\r\nFLAGA X\r\nDATABASE db2\r\nEND\r\n"
         "BEGIN\r\nDATABASE db3\r\nNEWDAYS 2\r\nEND\r\n"
         "BEGIN\r\nNEWDAYS 2\r\nDATABASE db4\r\nEND\r\n"
         "BEGIN\r\nDATABASE db5\r\nEND\r\n"
         "BEGIN\r\nDATABASE DB1\\\r\nEND\r\n";
}

// A record of records.are as its layout gives it.
std::string AreaBytes(int number, const std::string& name, const std::string& path,
                      const std::string& text, int group, std::vector<int> others) {
  std::string r(251, '\0');
  r[0] = static_cast<char>(number);
  r.replace(87, name.size(), name);
  r.replace(129, path.size(), path);
  r.replace(174, text.size(), text);
  r[194] = static_cast<char>(group);
  others.resize(3);
  for (size_t i = 0; i < 3; ++i) r[231 + 2 * i] = static_cast<char>(others[i]);
  return r;
}

class Generation : public DbGenTest {
 protected:
  void SetUp() override {
    Install(Installation(), ListBlocks());
    for (const char* d : {"db1", "db2", "db3", "db4", "db5", "db9"})
      std::filesystem::create_directory(dir_ / d);
    std::filesystem::create_directory(dir_ / "db5/INDEXES.FAT");
    Put("db5/records.grp", "old groups");
  }
  // Group g of the group configuration as records.grp holds it: the name
  // moved to offset 2 as text.
  std::string GroupBytes(int g) const {
    std::string r = Get("FGROUPS.RA").substr(static_cast<size_t>(g - 1) * 153, 153);
    const size_t n = static_cast<uint8_t>(r[2]);
    r.replace(2, n, r.substr(3, n));
    r[2 + n] = '\0';
    return r;
  }
  // An old database in db1 with a record of its own, in the files the
  // library names in upper case.
  void OldDatabase() {
    DbControl db;
    db.path = dir_ / "db1/";
    db.fields = FileRecordFields();
    db.indexes = FileRecordIndexes();
    db.record_block_size = kFileRecordBlockSize;
    db.write_record = [](DbControl& c) {
      c.buffer = c.record;
      c.count = kFileRecordSize;
      DbWriteBytes(c);
      c.result = 1;
    };
    ASSERT_EQ(DbOpen(db), 1);
    FileRecord r;
    r.set_area(9);
    r.set_sequence(1);
    std::memcpy(&r.b[12], "OLD.ZIP", 7);
    db.record = r.b.data();
    ASSERT_EQ(DbInsert(db), 1);
    DbClose(db);
    ASSERT_TRUE(Exists("db1/RECORDS.DAT"));
  }
  static std::string Record(const std::string& area_seq_name, const std::string& desc) {
    return area_seq_name + " | " + desc;
  }
};

struct FullCase {
  const char* when;
  std::vector<std::string> args;
  Strings db3;  // the list with NEWDAYS 2 after its DATABASE line
};

class FullMode : public Generation, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullMode, RegeneratesEveryDatabase) {
  OldDatabase();
  std::vector<std::string> args = {"volken.cfg", "/N"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  RunResult r = At(GetParam().when, args);
  // db5's database cannot be replaced.
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;

  for (const char* d : {"db1", "db2", "db3", "db4"}) {
    EXPECT_EQ(Check(d), "ok") << d;
    EXPECT_FALSE(Exists(std::string(d) + "/records.dif")) << d;
  }
  EXPECT_EQ(
      Files("db1"),
      (Strings{Record("1 1 PKZ204G.EXE", "PKZIP 2.04g"), Record("1 2 ", "--- Disk tools ---"),
               Record("1 3 DSKCHK.ZIP", "Disk checker"), Record("1 4 OLDER.ZIP", "Just too old"),
               Record("1 5 ANCIENT.ZIP", "Ancient"), Record("3 1 DOOM19S.ZIP", "DOOM v1.9")}));
  EXPECT_EQ(Files("db2"),
            (Strings{Record("3 1 DOOM19S.ZIP", "DOOM v1.9"), Record("4 1 TOPSEC.ZIP", "Secret")}));
  // NEWDAYS after DATABASE: the age filter changes, the destination stays.
  EXPECT_EQ(Files("db3"), GetParam().db3);
  // NEWDAYS before DATABASE: overridden.
  EXPECT_EQ(
      Files("db4"),
      (Strings{Record("1 1 PKZ204G.EXE", "PKZIP 2.04g"), Record("1 2 DSKCHK.ZIP", "Disk checker"),
               Record("1 3 OLDER.ZIP", "Just too old"), Record("1 4 ANCIENT.ZIP", "Ancient"),
               Record("3 1 DOOM19S.ZIP", "DOOM v1.9")}));

  // records.are: the areas each list may show, numbered by their position.
  const std::string utilities = AreaBytes(1, "Utilities", "C:\\FILES\\UTIL", "", 1, {});
  const std::string games = AreaBytes(3, "Games", "C:\\FILES\\GAMES", "Fun", 2, {0, 5, 0});
  const std::string secret = AreaBytes(4, "Secret", "C:\\FILES\\SECRET", "", 5, {});
  EXPECT_EQ(Get("db1/records.are"), utilities + games);
  EXPECT_EQ(Get("db2/records.are"), games + secret);
  // records.grp: each list its own copies, by level and flags.
  EXPECT_EQ(Get("db1/records.grp"),
            GroupBytes(1) + GroupBytes(2) + GroupBytes(4) + GroupBytes(5) + GroupBytes(7));
  EXPECT_EQ(Get("db2/records.grp"), GroupBytes(1) + GroupBytes(2) + GroupBytes(4) + GroupBytes(5));
  EXPECT_EQ(GroupBytes(4).substr(2, 41), kFortyName + '\0');

  // The list whose database cannot be made: what stands under its names
  // stays, and its area and group files are written all the same.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "db5/INDEXES.FAT"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "db5"),
                          std::filesystem::directory_iterator()),
            3);
  EXPECT_EQ(Get("db5/records.are"), utilities + games);
  EXPECT_NE(Get("db5/records.grp"), "old groups");
  // The ignored and the refused DATABASE lines leave nothing.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "db9"));
  EXPECT_EQ(TempFiles(), Strings{});

  const Strings log = LogTexts();
  for (const char* line : {"Database line of the default block ignored",
                           "Filelist 006 : database DB1\\ already used by filelist 001",
                           "Database of filelist 005 not replaced : INDEXES.FAT is not a file"})
    EXPECT_TRUE(std::find(log.begin(), log.end(), line) != log.end()) << line << "\n" << r.out;
  EXPECT_EQ(log.back(), "Terminated with errors");
}

INSTANTIATE_TEST_SUITE_P(
    Days, FullMode,
    ::testing::Values(FullCase{"1996-03-01 12:00:00",
                               {},
                               {"1 1 PKZ204G.EXE | PKZIP 2.04g", "1 2 DSKCHK.ZIP | Disk checker",
                                "1 3 OLDER.ZIP | Just too old"}},
                      FullCase{"1996-03-15 12:00:00", {"/D"}, {"1 1 PKZ204G.EXE | PKZIP 2.04g"}}));

// The entries of a records.dif, each its 211 bytes and its description.
Strings DiffEntries(const std::string& dif) {
  Strings out;
  size_t p = 0;
  while (p + 211 <= dif.size()) {
    const size_t n = static_cast<uint8_t>(dif[p + 202]) | static_cast<uint8_t>(dif[p + 203]) << 8;
    out.push_back(dif.substr(p, 211 + n));
    p += 211 + n;
  }
  EXPECT_EQ(p, dif.size());
  return out;
}

std::string NameOf(const std::string& entry) {
  return std::string(entry.c_str() + 8, strnlen(entry.c_str() + 8, 12));
}

TEST_F(Generation, DifferenceModeListsTheDaysFilesAndLeavesTheDatabase) {
  ASSERT_EQ(At("1996-03-01 12:00:00", {"volken.cfg", "/N"}).exit_code, 2);  // db5
  std::vector<std::map<std::string, std::string>> before;
  for (const char* d : {"db1", "db2", "db3", "db4"}) before.push_back(Snapshot(d));
  Put("db1/records.dif", "yesterday's differences");

  RunResult r = At("1996-03-15 12:00:00", {"volken.cfg", "/N"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Database of"), std::string::npos) << r.out;
  int k = 0;
  for (const char* d : {"db1", "db2", "db3", "db4"}) {
    auto after = Snapshot(d);
    for (const char* f : {"RECORDS.DAT", "RECORDS.FAT", "INDEXES.DAT", "INDEXES.FAT"})
      EXPECT_EQ(after[f], before[static_cast<size_t>(k)].at(f)) << d << " " << f;
    ++k;
  }

  // Within the last 15 days, in the areas of the new-files scan only (area
  // 3 is not in it): the file of 29 February 13:00 is 15 days and an hour
  // old at the run's start at 12:00, the one of 11:00 too old.
  const Strings db1 = DiffEntries(Get("db1/records.dif"));
  ASSERT_EQ(db1.size(), 3u);
  EXPECT_EQ(NameOf(db1[0]), "PKZ204G.EXE");
  EXPECT_EQ(NameOf(db1[1]), "");
  EXPECT_EQ(NameOf(db1[2]), "DSKCHK.ZIP");
  Strings names;
  for (const char* d : {"db2", "db3", "db4"})
    for (const std::string& e : DiffEntries(Get(std::string(d) + "/records.dif")))
      names.push_back(std::string(d) + " " + NameOf(e));
  EXPECT_EQ(names,
            (Strings{"db2 TOPSEC.ZIP", "db3 PKZ204G.EXE", "db4 PKZ204G.EXE", "db4 DSKCHK.ZIP"}));

  // The entry's bytes: area, an unkept sequence number, the header as read
  // with its name as text and its password blanked, the description's
  // length, zeros, and the description as the list lays it out.
  const std::string hdr = Read(1).hdr[0];
  const std::string& e = db1[0];
  const std::string desc = "    PKZIP 2.04g\r\n    The archiver\r\n";
  EXPECT_EQ(e.substr(0, 8), std::string("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(e.substr(8, 12), std::string("PKZ204G.EXE\0", 12));
  EXPECT_EQ(e.substr(20, 80 - 20), hdr.substr(12, 60));
  // The password "SECRET" with the zero byte behind it.
  ASSERT_EQ(hdr.substr(72, 8), std::string("\x06SECRET\0", 8));
  EXPECT_EQ(e.substr(80, 8), std::string(8, '\0'));
  EXPECT_EQ(e.substr(88, 114), hdr.substr(80, 114));
  EXPECT_EQ(e.substr(202, 9),
            std::string(1, static_cast<char>(desc.size())) + std::string(8, '\0'));
  EXPECT_EQ(e.substr(211), desc);
  // The text record: its text and CR LF.
  EXPECT_EQ(db1[1].substr(211), "--- Disk tools ---\r\n");
  EXPECT_EQ(TempFiles(), Strings{});
}

}  // namespace
}  // namespace volken::test
