// The file pass end to end: what /U writes, byte for byte, and what a run
// without /U leaves alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fdb_fixture.h"

namespace volken::test {
namespace {

// Area 1: two header text records, files with and without descriptions, a
// damaged and a negative offset, an empty description, a text record, a late
// header text record and a file whose password looks like one; unreferenced
// bytes at the start of its description file. Area 2: an index file shorter
// than its header file.
constexpr const char* kInstallation =
    "group name=\"Utilities\"\n"
    "area name=\"Utilities\" path=\"FILES\\UTIL\" group=1\n"
    "area name=\"Games\" path=\"FILES\\GAMES\"\n"
    "fdb 1 txthead=\"OLD\\0\"\n"
    "headertext desc=\"Header one\"\n"
    "headertext desc=\"Two\"\n"
    "file name=\"PKZ204G.EXE\" size=1536 dl=3 uploader=\"Sysop\" upload=0x1D570000 date=0x1D560000"
    " attr=4 keywords=\"ZIP,ARC\" desc=\"Archiver\\r\\nfor DOS\"\n"
    "file name=\"NODESC.ZIP\" size=1023\n"
    "file name=\"DAMAGED.ZIP\" size=10240 dl=3 desc=\"lost\" offset=999999\n"
    "file name=\"NEGATIVE.ZIP\" size=10 offset=-7\n"
    "file name=\"EMPTY.ZIP\" size=10 desc=\"\"\n"
    "text desc=\"A text line\"\n"
    "headertext desc=\"late\"\n"
    "file name=\"TIVEK.ZIP\" password=\"TIVEK1\" size=5 desc=\"a file with a marker password\"\n"
    "fdb 2 idxcount=1\n"
    "file name=\"A.ZIP\" desc=\"one\"\n"
    "file name=\"B.ZIP\" desc=\"two\"\n";

class Update : public FileBaseTest {
 protected:
  void SetUp() override {
    Install(kInstallation);
    std::filesystem::create_directories(dir_ / "FILES/UTIL");
    std::filesystem::create_directories(dir_ / "FILES/GAMES");
    old1_ = Read(1);
    old2_ = Read(2);
  }
  Base old1_, old2_;
};

TEST_F(Update, WritesTheRecordsInOrderWithTheirDescriptions) {
  RunResult r = Volken({"volken.cfg", "/U"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  Base got = Read(1);
  EXPECT_TRUE(got == PlainUpdate(old1_, false));
  // The worked facts behind that: descriptions in record order, each with
  // its zero byte, no gaps; nothing of the old file that no record used.
  EXPECT_EQ(got.txt, Bytes("Header one\0Two\0Archiver\r\nfor DOS\0A text line\0late\0"
                           "a file with a marker password\0"));
  ASSERT_EQ(got.hdr.size(), 10u);
  // None, damaged, negative and empty descriptions (records 3 to 6) all -1.
  const int32_t offsets[] = {0, 11, 15, -1, -1, -1, -1, 33, 45, 50};
  for (size_t i = 0; i < got.hdr.size(); ++i) {
    EXPECT_EQ(I32At(got.hdr[i], 170), offsets[i]) << i;
    EXPECT_EQ(I32At(got.idx[i], 37), offsets[i]) << i;
  }
  // Every other byte of both records is carried unchanged.
  for (size_t i = 0; i < got.hdr.size(); ++i) {
    EXPECT_EQ(got.hdr[i].substr(0, 170), old1_.hdr[i].substr(0, 170)) << i;
    EXPECT_EQ(got.hdr[i].substr(174), old1_.hdr[i].substr(174)) << i;
    EXPECT_EQ(got.idx[i].substr(0, 37), old1_.idx[i].substr(0, 37)) << i;
  }
  // An index shorter than the header: the surplus header record goes
  // without an index record.
  Base got2 = Read(2);
  EXPECT_TRUE(got2 == PlainUpdate(old2_, false));
  EXPECT_EQ(got2.hdr.size(), 2u);
  EXPECT_EQ(got2.idx.size(), 1u);
  EXPECT_TRUE(Leftovers().empty());

  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Decoding Area .... : 1 Utilities");
  EXPECT_EQ(lines[1].rfind("Memory available.. : ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" - Stack Available : "), std::string::npos);
  EXPECT_EQ(lines[2], "Decoding Area .... : 2 Games");
  EXPECT_EQ(lines.back(), "Successful Terminated");
}

TEST_F(Update, AddHeaderRaDropsMarkerRecords) {
  WriteConfig("ADDHEADERRA 1\r\n");
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  Base got = Read(1);
  EXPECT_TRUE(got == PlainUpdate(old1_, true));
  // The late header text record goes too; a file record with its password stays.
  ASSERT_EQ(got.hdr.size(), 7u);
  EXPECT_EQ(got.hdr[6].substr(1, 9), "TIVEK.ZIP");
  EXPECT_EQ(got.txt, Bytes("Archiver\r\nfor DOS\0A text line\0a file with a marker password\0"));
}

TEST_F(Update, HeaderTextPlaceholdersComeFirst) {
  WriteFile(dir_ / "header.txt", "  Files: %ANF####  ; comment\r\n\r\nLast line\r\n");
  WriteConfig("ADDHEADERRA 1\r\nRAHEADER header.txt\r\n");
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  Base got = Read(1);
  Base plain = PlainUpdate(old1_, true);
  ASSERT_EQ(got.hdr.size(), plain.hdr.size() + 3);
  ASSERT_EQ(got.idx.size(), plain.idx.size() + 3);
  // 'Files: %ANF####  ' keeps the blanks before its comment.
  const char* passwords[] = {"TIVEK17", "TIVEK0", "TIVEK9"};
  for (int i = 0; i < 3; ++i) {
    std::string h(194, '\0'), x(41, '\0');
    h[71] = 32;
    h[72] = static_cast<char>(std::strlen(passwords[i]));
    h.replace(73, std::strlen(passwords[i]), passwords[i]);
    // The offsets are the header update's to fill in.
    EXPECT_EQ(WithI32(got.hdr[static_cast<size_t>(i)], 170, 0), h) << i;
    EXPECT_EQ(WithI32(got.idx[static_cast<size_t>(i)], 37, 0), x) << i;
  }
  // The area's own records follow; the header text goes behind their
  // descriptions.
  EXPECT_EQ(std::vector<std::string>(got.hdr.begin() + 3, got.hdr.end()), plain.hdr);
  EXPECT_EQ(std::vector<std::string>(got.idx.begin() + 3, got.idx.end()), plain.idx);
  EXPECT_EQ(got.txt.substr(0, plain.txt.size()), plain.txt);
}

TEST_F(Update, WithoutUpdateNothingOnDiskChanges) {
  auto before = Snapshot();
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_SAME_FILES(Snapshot(), before);
  EXPECT_TRUE(Has(r.out, "Decoding Area .... : 1 Utilities")) << r.out;
}

TEST_F(Update, OutsideTheRangeTheBaseIsNotUpdated) {
  RunResult r = Volken({"volken.cfg", "/U", "/F", "2"});
  ASSERT_EQ(r.exit_code, 0);
  Base got1 = Read(1);
  EXPECT_TRUE(got1 == old1_);
  EXPECT_TRUE(Read(2) == PlainUpdate(old2_, false));
  EXPECT_FALSE(Has(r.out, "Decoding Area .... : 1 Utilities"));
}

TEST_F(Update, EmptyHeaderFile) {
  Install("area name=\"Empty\" path=\"E\"\nfdb 1\n");
  RunResult r = Volken({"volken.cfg", "/U"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Decoding Area .... : 1 Empty"));
  EXPECT_EQ(ReadFile(Path("hdr", 1)), "");
  EXPECT_EQ(ReadFile(Path("idx", 1)), "");
  EXPECT_EQ(ReadFile(Path("txt", 1)), "");
  EXPECT_TRUE(FileExists(Path("txt", 1)));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Update, NewFilesKeepModeOwnerAndGroup) {
  const bool root = geteuid() == 0;
  for (const char* kind : {"hdr", "idx", "txt"}) {
    ASSERT_EQ(chmod(Path(kind, 1).c_str(), 0640), 0);
    if (root) {
      ASSERT_EQ(chown(Path(kind, 1).c_str(), 1234, 2345), 0);
    }
  }
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  for (const char* kind : {"hdr", "idx", "txt"}) {
    struct stat st;
    ASSERT_EQ(stat(Path(kind, 1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << kind;
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u) << kind;
      EXPECT_EQ(st.st_gid, 2345u) << kind;
    }
  }
}

TEST_F(Update, NewFilesKeepTheNameAsTheDiskSpellsIt) {
  std::filesystem::rename(Path("hdr", 1), dir_ / "fdb/hdr/FDB1.HDR");
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  EXPECT_TRUE(FileExists(dir_ / "fdb/hdr/FDB1.HDR"));
  EXPECT_FALSE(FileExists(Path("hdr", 1)));
  EXPECT_TRUE(Leftovers().empty());
}

// Reformatting as the pass applies it: only file records, trailing blanks
// trimmed afterwards, descriptions with strip-table characters left alone.
TEST_F(Update, ReformatsFileRecordDescriptions) {
  struct Case {
    const char* linelen;
    std::string desc;
    std::string expected;
  } cases[] = {
      {"40", "First line \r\nsecond line", "First line second line"},
      {"10", "aaaa bbbb cccc", "aaaa bbbb\r\ncccc"},
      {"10", "abcdefghijklmnopqrstuvwxy", "abcdefghij\r\nklmnopqrst\r\nuvwxy"},
      {"10", "abcdefghij klm", "abcdefghij\r\nklm"},
      {"10", "abcdefghij", "abcdefghij"},
      {"40", "ends with a comma,", "ends with a comma,"},  // its added blank trimmed
      {"40", "Cool \xB1\xB1 game\r\nart", "Cool \xB1\xB1 game\r\nart"},
      // A strip-table character far into the text, and high characters
      // that are not in the table (those do not keep the text as it is).
      {"40", "A long description  of a game  with art \xDB  here",
       "A long description  of a game  with art \xDB  here"},
      {"60", "A long description  with \x82 accents  and \x8A more  here",
       "A long description with \x82 accents and \x8A more here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    auto quote = [](const std::string& s) {
      std::string q;
      for (unsigned char ch : s) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02X", ch);
        q += buf;
      }
      return q;
    };
    Install("area name=\"A\" path=\"A\"\nfdb 1\nfile name=\"F.ZIP\" desc=\"" + quote(c.desc) +
                "\"\ntext desc=\"" + quote(c.desc) + "\"\n",
            std::string("DOWRAP 1\r\nWRAP 1\r\nLINELEN ") + c.linelen + "\r\n");
    ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
    EXPECT_EQ(Read(1).txt, c.expected + '\0' + c.desc + '\0');
  }
}

TEST_F(Update, LongDescriptionsAreReadWhole) {
  std::string words, last;
  for (int i = 0; words.size() < 3000; ++i) {
    last = "word" + std::to_string(i);
    words += last + "  ";
  }
  Install("area name=\"A\" path=\"A\"\nfdb 1\nfile name=\"F.ZIP\" desc=\"" + words + "\"\n",
          "DOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\n");
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  std::string once = Read(1).txt;
  ASSERT_GT(once.size(), 2000u);
  EXPECT_NE(once.find(last), std::string::npos);
  EXPECT_EQ(once.find('\0'), once.size() - 1);
  // The wrapped text is longer than 2000 bytes; the next run reads it whole.
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  EXPECT_EQ(Read(1).txt, once);
  // Without reformatting a long description is copied as it is.
  Install("area name=\"A\" path=\"A\"\nfdb 1\nfile name=\"F.ZIP\" desc=\"" + words + "\"\n");
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  EXPECT_EQ(Read(1).txt, words + '\0');
}

TEST_F(Update, LinelenBelowOneLeavesDescriptionsAlone) {
  WriteConfig("DOWRAP 1\r\nWRAP 1\r\nLINELEN 0\r\n");
  RunResult r = Volken({"volken.cfg", "/U"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Read(1) == PlainUpdate(old1_, false));
  EXPECT_TRUE(Read(2) == PlainUpdate(old2_, false));
  size_t first = r.out.find("LINELEN below 1 : descriptions are not wrapped\n");
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("LINELEN below 1", first + 1), std::string::npos);
}

TEST_F(Update, ReformattingTwiceChangesNothing) {
  Install("synthetic areas=2 files=300 seed=11\n",
          "DOWRAP 1\r\nWRAP 1\r\nLINELEN 45\r\nFULLSTRIP 1\r\n");
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  auto once = Snapshot();
  ASSERT_EQ(Volken({"volken.cfg", "/U"}).exit_code, 0);
  EXPECT_SAME_FILES(Snapshot(), once);
}

}  // namespace
}  // namespace volken::test
