// The list blocks read in-process: keyword values, the defaults block,
// the block structure, refusals, warnings and fatal errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "lists/file_lists.h"
#include "platform/platform.h"
#include "test_support.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

// Keeps the text of each message in the order it was shown and drops its class, so a test can
// compare wording and order with one list.
class RecordingDisplay : public NullDisplay {
 public:
  void Message(const std::string& text, MessageClass) override { messages.push_back(text); }
  Strings messages;
};

// Each test writes a small configuration into its own temporary directory and decodes it
// in-process. ctx_ holds a plain pointer to display_, so display_ is declared before ctx_ and
// outlives it.
class ListConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.display = &display_;
    // A block with an OUTFILE line must also name a readable top banner, or decoding ends in a
    // fatal error. Tests that begin a list file use this one.
    WriteFile(P("top.txt"), "Top\r\n");
  }
  std::string P(const std::string& name) const { return dir_ / name; }
  // Reads `text` as the configuration file (CR LF added to every line).
  std::unique_ptr<FileLists> Decode(const Strings& lines, ListDatabase* db = nullptr) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    WriteFile(P("volken.cfg"), text);
    // Cleared before each run, so Messages() holds what the latest Decode reported and nothing
    // from an earlier one in the same test.
    display_.messages.clear();
    return DecodeFileListCfg(ctx_, P("volken.cfg"), db);
  }
  // The fatal message of a Decode that must fail.
  std::string Fails(const Strings& lines) {
    try {
      // The result is dropped at once. When decoding throws, everything it had begun is unwound
      // before the handler runs, so a caller may check for leftover files straight afterwards.
      Decode(lines);
    } catch (const RunExit& e) {
      EXPECT_EQ(e.code, 1);
      return e.message;
    }
    // Reached when Decode returned normally. The failure is recorded without ending the test, and
    // the empty string then fails the caller's comparison too.
    ADD_FAILURE() << "no fatal error";
    return "";
  }
  // A list or stamp file is first created under its final name plus .vtmp, so this shows which
  // outputs are begun but neither committed nor discarded. It returns bare file names without
  // directories.
  Strings TempFiles() const {
    Strings out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (e.path().extension() == ".vtmp") out.push_back(e.path().filename().string());
    return out;
  }
  const Strings& Messages() const { return display_.messages; }

  TempDir dir_;
  RecordingDisplay display_;
  RunContext ctx_{RealPlatform()};
};

// Numbers are cut to 16 bits, so SECURITY 65537 gives 65537 - 65536 = 1. A keyword must match as a
// whole word ended by a blank: SECURITY=50 and GROUPS 3 change nothing. In FLAGA to FLAGD the
// first character is the lowest bit of its byte and D is the highest byte, so X-X----- in FLAGA
// gives 1 + 4 = 5, and an X in place eight of FLAGD gives bit 31. Characters after the eighth are
// ignored. OLDDAYS is stored negated.
TEST_F(ListConfig, KeywordValues) {
  struct Case {
    const char* line;
    std::function<bool(const FileListDef&)> check;
  } cases[] = {
      {"SECURITY 50", [](const FileListDef& d) { return d.security == 50; }},
      {"SECURITY=50", [](const FileListDef& d) { return d.security == 0; }},
      {"security   -7", [](const FileListDef& d) { return d.security == -7; }},
      {"SECURITY 65537", [](const FileListDef& d) { return d.security == 1; }},
      {"GROUP 3", [](const FileListDef& d) { return d.group == 3; }},
      {"GROUPS 3", [](const FileListDef& d) { return d.group == 0; }},
      {"FLAGA X-X-----", [](const FileListDef& d) { return d.flags == 0x5; }},
      {"FLAGD -------X", [](const FileListDef& d) { return d.flags == 0x80000000u; }},
      {"FLAGB XXXXXXXX", [](const FileListDef& d) { return d.flags == 0xFF00; }},
      {"FLAGC X", [](const FileListDef& d) { return d.flags == 0x10000; }},
      {"flagc xxxxxxxxxx", [](const FileListDef& d) { return d.flags == 0xFF0000; }},
      {"FLAGE X", [](const FileListDef& d) { return d.flags == 0; }},
      {"FLAG X", [](const FileListDef& d) { return d.flags == 0; }},
      {"OLDDAYS 30", [](const FileListDef& d) { return d.old_days == -30; }},
      {"NEWDAYS 7", [](const FileListDef& d) { return d.new_days == 7; }},
      {"PATHLIST anything", [](const FileListDef& d) { return d.path_list; }},
      {"MISSING 1", [](const FileListDef& d) { return d.missing; }},
      {"INCLUDE 2", [](const FileListDef& d) { return d.include; }},
      {"ONLYFREE 0", [](const FileListDef& d) { return !d.only_free; }},
      {"ADDBLANK 1", [](const FileListDef& d) { return d.add_blank; }},
      {"BUFSIZE 4096", [](const FileListDef& d) { return d.buf_size == 4096; }},
      {"NTOPAREA 5", [](const FileListDef& d) { return d.ntoparea == 5; }},
      {"NTOPDL 4", [](const FileListDef& d) { return d.ntopdl == 4; }},
      {"SEPARATOR =-", [](const FileListDef& d) { return d.separator == "=-"; }},
      {"HEADER \"my header.txt\" x",
       [](const FileListDef& d) { return d.header_name == "my header.txt"; }},
      {"TOPDL top.cfg", [](const FileListDef& d) { return d.topdl_cfg == "top.cfg"; }},
      {"DATABASE C:\\DB", [](const FileListDef& d) { return d.database_dir == "C:\\DB"; }},
      {"AREASELECT 1-5", [](const FileListDef& d) { return !d.area_list; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The empty first block is the defaults block, number 0, so the line under test lands in list
    // 1 and starts from untouched values.
    std::unique_ptr<FileLists> lists = Decode({"BEGIN", "END", "BEGIN", c.line, "END FILES"});
    // list_count leaves out the defaults block, while block_count includes it.
    ASSERT_EQ(lists->list_count(), 1);
    EXPECT_TRUE(c.check(lists->list(1)));
    // Holds for the DATABASE line too: with no ListDatabase passed in, the directory is stored but
    // the list is not enabled for it.
    EXPECT_FALSE(lists->list(1).database_enabled);
  }
  EXPECT_EQ(Decode({"BEGIN", "END", "BEGIN", "NTOPDL 4", "END"})->top_ten(1).size(), 4);
}

// Asking for a report and needing the area statistics are separate questions. NTOPAREA sets a
// count and requests no report, yet the statistics file is needed.
TEST_F(ListConfig, ReportsRequestedByTheirLines) {
  std::unique_ptr<FileLists> lists = Decode({"BEGIN", "END", "BEGIN", "NTOPAREA 3", "END"});
  EXPECT_FALSE(lists->top_ten_requested());
  EXPECT_FALSE(lists->area_stats_requested());
  EXPECT_TRUE(lists->needs_area_stats_file());
  // TOPDL stands in the defaults block and needs no value; list 1 inherits it. VOLUME is enough to
  // request the area statistics.
  lists = Decode({"BEGIN", "TOPDL", "END", "BEGIN", "VOLUME", "END"});
  EXPECT_TRUE(lists->top_ten_requested());
  EXPECT_TRUE(lists->list(1).topdl_line);
  EXPECT_TRUE(lists->area_stats_requested());
  EXPECT_TRUE(lists->needs_area_stats_file());
  lists = Decode({"BEGIN", "END", "BEGIN", "TOPAREA area.cfg", "END"});
  EXPECT_TRUE(lists->area_stats_requested());
  EXPECT_EQ(lists->list(1).toparea_cfg, "area.cfg");
}

// Every later block starts as a copy of the defaults block; values without
// a value keep what was inherited; top-ten tables and area lists are each
// block's own.
TEST_F(ListConfig, TheDefaultsBlock) {
  // Each line end in an area list becomes one blank, so this file reads as "1-20 25 G4 ". The next
  // one, which begins with an empty line, reads as " 7 " with a leading blank.
  WriteFile(P("a.lst"), "1-20\r\n25 G4\r\n");
  WriteFile(P("b.lst"), "\r\n7\r\n");
  // An entry template is the first line of its file, kept with its CR LF; the second line must not
  // show up in any list.
  WriteFile(P("entry.fmt"), "%FN@@@@@@@@@@@\r\nnot this\r\n");
  // List 1 has a HEADER line without a value and must keep h.txt. List 2 replaces the inherited
  // area list instead of adding to it. List 3 is empty and shows plain inheritance.
  std::unique_ptr<FileLists> lists =
      Decode({"BEGIN", "SECURITY 100", "LSTFMT " + P("entry.fmt"), "AREALST " + P("a.lst"),
              "NTOPDL 3", "HEADER h.txt", "END FILES", "BEGIN", "GROUP 2", "HEADER", "END FILES",
              "BEGIN", "AREALST " + P("b.lst"), "END", "BEGIN", "END"});
  ASSERT_EQ(lists->block_count(), 4);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const FileListDef& d = lists->list(k);
    EXPECT_EQ(d.security, 100);
    EXPECT_EQ(d.entry_template, std::optional<std::string>("%FN@@@@@@@@@@@\r\n"));
    EXPECT_EQ(d.header_name, "h.txt");
    EXPECT_EQ(d.ntopdl, 3);
    EXPECT_EQ(lists->top_ten(k).size(), 3);
    EXPECT_EQ(d.group, k == 1 ? 2 : 0);
    EXPECT_EQ(d.area_list, std::optional<std::string>(k == 2 ? " 7 " : "1-20 25 G4 "));
  }
  EXPECT_EQ(&lists->top_ten(1)[0], &lists->top_ten(1)[0]);
  // Compares addresses, not contents: a block copied from the defaults must get its own table, or
  // two lists would fill the same entries.
  EXPECT_NE(&lists->top_ten(1)[0], &lists->top_ten(2)[0]);
}

// The first number in the message is the block, the second the size asked for: -1 entry of 27
// bytes gives -27. A refused count also discards the table made by NTOPDL 2 and sets ntopdl to 0.
// List 1 inherits the zero from the defaults without a second message for it.
TEST_F(ListConfig, NoTopTenTableForNothing) {
  std::unique_ptr<FileLists> lists =
      Decode({"BEGIN", "NTOPDL 0", "END", "BEGIN", "NTOPDL 2", "NTOPDL -1", "END"});
  EXPECT_EQ(Messages(), (Strings{"Not Enough memory to make TT stats 0 Memory needed 0",
                                 "Not Enough memory to make TT stats 1 Memory needed -27"}));
  EXPECT_EQ(lists->list(1).ntopdl, 0);
  EXPECT_EQ(lists->top_ten(1).size(), 0);
}

TEST_F(ListConfig, BlockStructure) {
  // 'end of list' closes a block; a BEGIN inside one is passed over; lines
  // outside the blocks belong to the main configuration; the last block
  // has no END line and is closed by the end of the file, file and all.
  std::unique_ptr<FileLists> lists =
      Decode({"SECURITY 9", "BEGIN", "end of list", "begin of the first list", "SECURITY 1",
              "BEGIN", "GROUP 4", "END", "OUTSIDE", "BEGIN", "OUTFILE " + P("last.lst"),
              "TOPBANNER " + P("top.txt")});
  ASSERT_EQ(lists->block_count(), 3);
  // SECURITY 9 stands before the first BEGIN, so the defaults block does not see it.
  EXPECT_EQ(lists->list(0).security, 0);
  EXPECT_EQ(lists->list(1).security, 1);
  // The inner BEGIN neither opens a block nor closes the current one, so GROUP 4 still belongs to
  // list 1.
  EXPECT_EQ(lists->list(1).group, 4);
  EXPECT_EQ(lists->list(2).output_name, P("last.lst"));
  EXPECT_EQ(ReadFile(P("last.lst.vtmp")), "");  // buffered until the list is done
  EXPECT_TRUE(Messages().empty()) << Messages()[0];
  // Finishing comes before committing. A list that took no file gets no final file, and the commit
  // also clears away its temporary one.
  lists->FinishGeneralLists(ctx_);
  lists->CommitLists(ctx_);
  EXPECT_FALSE(FileExists(P("last.lst")));  // it took no file
  EXPECT_EQ(TempFiles(), Strings{});

  lists = Decode({});
  EXPECT_EQ(lists->block_count(), 0);
  // A single block is the defaults block alone, so there is one block and no list.
  lists = Decode({"BEGIN", "END"});
  EXPECT_EQ(lists->block_count(), 1);
  EXPECT_EQ(lists->list_count(), 0);
}

// The limit counts the defaults block, so numbers 0 to 99 are kept. Of the 102 blocks here, 100
// and 101 are refused with one message each, and block 99 keeps its own value instead of being
// overwritten by them.
TEST_F(ListConfig, AtMostAHundredBlocks) {
  Strings lines;
  for (int i = 0; i < 102; ++i) {
    lines.push_back("BEGIN");
    lines.push_back("SECURITY " + std::to_string(i));
    lines.push_back("END");
  }
  std::unique_ptr<FileLists> lists = Decode(lines);
  ASSERT_EQ(lists->block_count(), 100);
  EXPECT_EQ(lists->list(99).security, 99);
  EXPECT_EQ(Messages(), (Strings{"Too many filelists : block 100 ignored",
                                 "Too many filelists : block 101 ignored"}));
}

// A list file already written by an earlier list is refused for the later
// one, whatever the spelling of its name.
TEST_F(ListConfig, AListFileIsWrittenByOneList) {
  // With C: mapped to the test directory, C:\ALL.LST names the same file as all.lst, so the
  // comparison must work on the resolved file and ignore case.
  ctx_.platform.SetDriveMap({{'C', dir_.path()}});
  std::unique_ptr<FileLists> lists =
      Decode({"BEGIN", "OUTFILE " + P("all.lst"), "TOPBANNER " + P("top.txt"), "END", "BEGIN",
              "END", "BEGIN", "END", "BEGIN", "OUTFILE C:\\ALL.LST", "END", "BEGIN",
              "OUTFILE C:\\other.lst", "END"});
  // The defaults block writes no list itself. List 1 inherits its OUTFILE and gets the file; list
  // 2 inherits the same name and is refused, as is list 3, which spells it differently.
  EXPECT_EQ(Messages(),
            (Strings{"Filelist 002 : " + P("all.lst") + " is already written by filelist 001",
                     "Filelist 003 : C:\\ALL.LST is already written by filelist 001"}));
  EXPECT_EQ(TempFiles(), (Strings{"all.lst.vtmp", "other.lst.vtmp"}));
  // The platform comes from RealPlatform() and not from the fixture, so the mapping is taken back
  // instead of being left for a later test.
  ctx_.platform.SetDriveMap({});
}

TEST_F(ListConfig, UnknownKeywordsInBlocks) {
  std::unique_ptr<FileLists> lists =
      Decode({"NOSUCH outside", "BEGIN", "", "FROGS 1", "ADDBLANK 1", "FILECLOSE 1", "DRIVE C /tmp",
              "ULDATE 11", "BEGIN", "END", "BEGIN", "  SECURTY 10 ; typo", "END"});
  EXPECT_EQ(Messages(),
            (Strings{"Unknown keyword in " + P("volken.cfg") + " line 4 : FROGS 1",
                     "Unknown keyword in " + P("volken.cfg") + " line 12 : SECURTY 10"}));
}

TEST_F(ListConfig, FatalErrors) {
  struct Case {
    const char* what;
    Strings lines;  // after a first list that has begun its file
    std::string message;
  } cases[] = {
      {"area list",
       {"BEGIN", "AREALST " + P("nosuch.lst"), "END"},
       "Enable to open area list : " + P("nosuch.lst") + " "},
      {"entry template",
       {"BEGIN", "LSTFMT " + P("nosuch.fmt"), "END"},
       "Enable to Open tmplt file : " + P("nosuch.fmt")},
      {"list file",
       {"BEGIN", "OUTFILE " + P("no/dir.lst"), "END"},
       "DecodeFileListCfg : Enable to create file listing : " + P("no/dir.lst")},
      {"top banner",
       {"BEGIN", "OUTFILE " + P("a.lst"), "TOPBANNER " + P("nosuch.txt"), "END"},
       "DecodeFileListCfg : Enable to read Top File : " + P("nosuch.txt")},
      {"no top banner",
       {"BEGIN", "OUTFILE " + P("a.lst"), "END"},
       "DecodeFileListCfg : Enable to read Top File : "},
      {"last-run stamp",
       {"BEGIN", "FROMLAST " + P("no/last.run"), "END"},
       "Cannot open : " + P("no/last.run")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case runs behind a defaults block and a first list whose file is already begun, so the
    // checks below also prove that a later failure cleans up earlier work.
    Strings lines = {
        "BEGIN", "END", "BEGIN", "OUTFILE " + P("first.lst"), "TOPBANNER " + P("top.txt"), "END"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    // The comparison is exact. The area list message ends in a blank after the name, and a missing
    // TOPBANNER line leaves the name empty after the colon.
    EXPECT_EQ(Fails(lines), c.message);
    // Which file and why, just before; the first list's file is gone.
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back().rfind("Cannot open ", 0), 0u) << Messages().back();
    // Covers the failing block too: in the top banner cases a.lst may already have been begun.
    EXPECT_EQ(TempFiles(), Strings{});
    EXPECT_FALSE(FileExists(P("first.lst")));
  }
  // Calls the decoder directly because Decode would write the configuration file again and hide
  // the error.
  std::filesystem::remove(P("volken.cfg"));
  try {
    DecodeFileListCfg(ctx_, P("volken.cfg"));
    ADD_FAILURE();
  } catch (const RunExit& e) {
    EXPECT_EQ(e.message, "Enable to open configuration file");
  }
}

// lf.txt is named by two blocks but reported once. The second block puts TOPBANNER before OUTFILE,
// so the order of these two lines must not matter.
TEST_F(ListConfig, TemplatesWithLfLineEnds) {
  WriteFile(P("entry.fmt"), "%FN@@@@@@@@@@@\n");
  WriteFile(P("lf.txt"), "Top\nof the list\n");
  Decode({"BEGIN", "END", "BEGIN", "LSTFMT " + P("entry.fmt"), "OUTFILE " + P("a.lst"),
          "TOPBANNER " + P("lf.txt"), "END", "BEGIN", "TOPBANNER " + P("lf.txt"),
          "OUTFILE " + P("b.lst"), "END"});
  EXPECT_EQ(Messages(), (Strings{P("entry.fmt") + " has LF line ends; Remote Access expects CR LF",
                                 P("lf.txt") + " has LF line ends; Remote Access expects CR LF"}));
}

// Stands in for the list database: it records which blocks are set up and opened, and answers
// every setup with the mode the test chose.
class RecordingDatabase : public ListDatabase {
 public:
  Setup SetupListDatabase(RunContext&, FileListDef& list, int number) override {
    setups.push_back(std::to_string(number) + " " + list.database_dir);
    // The second value is false for block 0, the defaults block, which is not a list and so gets
    // no database.
    return {mode, number != 0};
  }
  void AddFiles(RunFiles&) override {}
  bool OpenListDatabase(RunContext&, int number, const RunFiles&) override {
    opens.push_back(number);
    return true;
  }
  void StoreFileRecord(RunContext&, int, const Area&, const PassRecord&,
                       std::string_view) override {}
  Strings setups;
  std::vector<int> opens;
  Mode mode = Mode::kNone;
};

// A DATABASE line without a value keeps the inherited directory D0 but does not reach the
// database, so list 1 stays disabled. Only an enabled list is opened.
TEST_F(ListConfig, DatabaseLinesReachTheDatabase) {
  RecordingDatabase db;
  std::unique_ptr<FileLists> lists = Decode(
      {"BEGIN", "DATABASE D0", "END", "BEGIN", "DATABASE", "END", "BEGIN", "DATABASE D2", "END"},
      &db);
  EXPECT_EQ(db.setups, (Strings{"0 D0", "2 D2"}));
  EXPECT_EQ(db.opens, std::vector<int>{2});  // only once the files are checked
  EXPECT_EQ(lists->list(1).database_dir, "D0");
  EXPECT_FALSE(lists->list(1).database_enabled);
  EXPECT_TRUE(lists->list(2).database_enabled);
}

// A list takes what its database takes: every file when the database is
// built anew, the files of the month's days so far on the other days; a
// NEWDAYS line after the DATABASE line changes the filter alone.
TEST_F(ListConfig, ADatabaseLineNarrowsItsList) {
  // Fixes the day of the month, which becomes the day limit when the database holds differences:
  // list 1 goes from 3 to 15. A full build sets it to 0, and with no mode the 3 stays.
  ctx_.stamp.day = 15;
  const Strings lines = {"BEGIN", "END",   "BEGIN",       "NEWDAYS 3", "DATABASE D1",
                         "END",   "BEGIN", "DATABASE D2", "NEWDAYS 4", "END"};
  const struct {
    ListDatabase::Mode mode;
    int16_t first, second;
  } cases[] = {
      {ListDatabase::Mode::kDifference, 15, 4},
      {ListDatabase::Mode::kFull, 0, 4},
      {ListDatabase::Mode::kNone, 3, 4},
  };
  for (const auto& c : cases) {
    RecordingDatabase db;
    db.mode = c.mode;
    std::unique_ptr<FileLists> lists = Decode(lines, &db);
    EXPECT_EQ(lists->list(1).new_days, c.first);
    EXPECT_EQ(lists->list(2).new_days, c.second);
  }
  // A block that writes a list file too says so, once; its own NEWDAYS
  // after the DATABASE line is its own choice.
  RecordingDatabase db;
  // List 1 has a list file and no later NEWDAYS line, so it is reported. List 2 sets its own limit
  // afterwards, and list 3 writes no list file.
  db.mode = ListDatabase::Mode::kDifference;
  Decode({"BEGIN", "END", "BEGIN", "OUTFILE " + P("all.lst"), "TOPBANNER " + P("top.txt"),
          "DATABASE D1", "END", "BEGIN", "OUTFILE " + P("new.lst"), "TOPBANNER " + P("top.txt"),
          "DATABASE D2", "NEWDAYS 7", "END", "BEGIN", "DATABASE D3", "END"},
         &db);
  EXPECT_EQ(Messages(),
            Strings{"Filelist 001 : its DATABASE line limits it to the files of the last 15 days"});
}

// The stamp file is only read while the blocks are read; it is renewed by
// WriteLastRunStamps, once, however many blocks name it.
TEST_F(ListConfig, LastRunStampRenewedAtTheEnd) {
  // The length is passed explicitly because the stamp contains zero bytes, at which a plain string
  // would end.
  const std::string old = std::string("\x07\x01\xcc\x07\x00\x0c\x1e\x00\x00", 9);
  WriteFile(P("last.run"), old);
  ctx_.stamp = LocalTime{1996, 3, 10, 0, 8, 30, 20, 5};
  // The second block spells the same file in capitals. Both must resolve to one stamp, hence the
  // single temporary file below.
  std::unique_ptr<FileLists> lists = Decode({"BEGIN", "END", "BEGIN", "FROMLAST " + P("last.run"),
                                             "END", "BEGIN", "FROMLAST " + P("LAST.RUN"), "END"});
  EXPECT_TRUE(lists->list(1).since_last_run);
  EXPECT_EQ(ReadFile(P("last.run")), old);
  // The temporary file is created while decoding, so a stamp that cannot be written stops the run
  // before any work is done.
  EXPECT_EQ(TempFiles(), Strings{"last.run.vtmp"});
  lists->WriteLastRunStamps(ctx_);
  // The nine bytes are the values of ctx_.stamp: 10, 3, then 1996 as cc 07 with the low byte
  // first, then 0, 8, 30, 20 and 5.
  EXPECT_EQ(ReadFile(P("last.run")), std::string("\x0a\x03\xcc\x07\x00\x08\x1e\x14\x05", 9));
  EXPECT_EQ(TempFiles(), Strings{});
  // Unfinished, the stamp stays as it was.
  lists = Decode({"BEGIN", "FROMLAST " + P("new.run"), "END"});
  // Destroying the lists without calling WriteLastRunStamps discards the temporary file and
  // creates no stamp.
  lists.reset();
  EXPECT_FALSE(FileExists(P("new.run")));
  EXPECT_EQ(TempFiles(), Strings{});
}

}  // namespace
}  // namespace volken::test
