// The installation builder's file bases: what the tests and benchmarks build
// their fixtures from.
#include "install_builder.h"

#include <gtest/gtest.h>

#include "fdb_fixture.h"

namespace volken::test {
namespace {

// Small installation descriptions go through BuildInstallation, and the bytes it wrote are checked
// at fixed offsets, either as records from Read or as raw files. The tests share no state beyond
// the fixture's directory dir_, and the seed test adds two directories of its own to compare whole
// builds. The last test expects a description to be refused.
class Builder : public FileBaseTest {};

TEST_F(Builder, WritesRecordsDescriptionsAndDamage) {
  BuildInstallation(
      "area name=\"A\" path=\"A\"\n"
      "fdb 1 idxcount=2 txthead=\"XY\\0\"\n"
      "file name=\"F.ZIP\" size=1536 dl=3 attr=4 uploader=\"Me\" upload=0x01020304 date=7"
      " password=\"pw\" keywords=\"K1,K2\" desc=\"one\\r\\ntwo\"\n"
      "file name=\"G.ZIP\" offset=99 idxoffset=5 set=17:AABB idxset=0:CC\n"
      "text desc=\"a line\"\n"
      "headertext desc=\"header\"\n"
      "patch fdb/txt/fdb1.txt 0 5A\n",
      dir_.path());
  Base b = Read(1);
  ASSERT_EQ(b.hdr.size(), 4u);
  ASSERT_EQ(b.idx.size(), 2u);
  // The three bytes of txthead come first, so the first description starts at 3. The patch then
  // turns the leading X into Z (5A). G.ZIP has no desc and adds no text.
  EXPECT_EQ(b.txt, Bytes("ZY\0one\r\ntwo\0a line\0header\0"));
  const std::string& f = b.hdr[0];
  // The literal is split because F is a hex digit and would otherwise be read as part of the \x05
  // escape.
  EXPECT_EQ(f.substr(0, 6),
            "\x05"
            "F.ZIP");
  EXPECT_EQ(I32At(f, 13), 1536);
  EXPECT_EQ(f.substr(21, 3), "\x02Me");
  EXPECT_EQ(static_cast<uint32_t>(I32At(f, 57)), 0x01020304u);
  EXPECT_EQ(I32At(f, 61), 7);
  EXPECT_EQ(f[69], 3);
  EXPECT_EQ(f[71], 4);
  // The explicit length 4 keeps the zero byte after the password in the comparison.
  EXPECT_EQ(f.substr(72, 4), std::string("\x02pw\0", 4));
  EXPECT_EQ(f.substr(88, 3), "\x02K1");
  EXPECT_EQ(f.substr(104, 3), "\x02K2");
  EXPECT_EQ(I32At(f, 170), 3);
  EXPECT_EQ(I32At(b.idx[0], 37), 3);
  // Bytes no key sets are not zero, so that copying them shows.
  EXPECT_NE(f[17], 0);
  EXPECT_NE(f[180], 0);
  EXPECT_NE(b.idx[0][10], 0);
  // Damage: offsets and raw patches as given.
  EXPECT_EQ(I32At(b.hdr[1], 170), 99);
  EXPECT_EQ(I32At(b.idx[1], 37), 5);
  // set=17:AABB replaces filler bytes of the header record, while idxset=0:CC does the same in the
  // index record.
  EXPECT_EQ(b.hdr[1].substr(17, 2), "\xAA\xBB");
  EXPECT_EQ(b.idx[1][0], '\xCC');
  // Text and header text records.
  EXPECT_EQ(b.hdr[2][0], 0);
  EXPECT_FALSE(IsHeaderText(b.hdr[2]));
  EXPECT_TRUE(IsHeaderText(b.hdr[3]));
  EXPECT_EQ(b.hdr[3].substr(72, 7), "\x06TIVEK6");
  EXPECT_EQ(b.hdr[3][71], 32);
}

TEST_F(Builder, LeavesOutFilesOnRequest) {
  BuildInstallation(
      "area name=\"A\" path=\"A\"\nfdb 1 nohdr notxt\nfile name=\"F\"\nfilebase other\n"
      "fdb 2\n",
      dir_.path());
  EXPECT_FALSE(FileExists(Path("hdr", 1)));
  EXPECT_TRUE(FileExists(Path("idx", 1)));
  EXPECT_FALSE(FileExists(Path("txt", 1)));
  // The filebase line applies to the fdb lines after it: area 2 lands under other, area 1 stays
  // under fdb.
  EXPECT_TRUE(FileExists(dir_ / "other/hdr/fdb2.hdr"));
}

TEST_F(Builder, SyntheticBasesAreTheSameForTheSameSeed) {
  BuildInstallation("synthetic areas=2 files=200 seed=9\n", dir_.path());
  std::string areas = ReadFile(dir_ / "FILES.RA");
  // Each area takes one 168-byte record, so area 2's fields start at 168.
  ASSERT_EQ(areas.size(), 2u * 168);
  EXPECT_EQ(areas.substr(4, 17), "\x10Synthetic area 1");
  Base b = Read(2);
  EXPECT_GE(b.hdr.size(), 200u);
  EXPECT_EQ(b.idx.size(), b.hdr.size());
  // Multi-line, with runs of blanks and high characters somewhere.
  EXPECT_NE(b.txt.find("\r\n"), std::string::npos);
  EXPECT_NE(b.txt.find("   "), std::string::npos);
  EXPECT_NE(b.txt.find_first_of("\x82\x81\xFE"), std::string::npos);

  TempDir again;
  BuildInstallation("synthetic areas=2 files=200 seed=9\n", again.path());
  EXPECT_EQ(ReadFile(again / "fdb/txt/fdb2.txt"), b.txt);
  TempDir other;
  BuildInstallation("synthetic areas=2 files=200 seed=10\n", other.path());
  EXPECT_NE(ReadFile(other / "fdb/txt/fdb2.txt"), b.txt);
}

TEST_F(Builder, DosPathsKeepTheirBackslashes) {
  // A single backslash before F or U stays as it is, and a doubled one becomes one, which gives
  // D:\CD with length byte 5.
  BuildInstallation(
      "area name=\"A\" path=\"C:\\FILES\\UTIL\"\narea name=\"B\" path=\"D:\\\\CD\"\n"
      "dir files/util\n",
      dir_.path());
  std::string areas = ReadFile(dir_ / "FILES.RA");
  EXPECT_EQ(areas.substr(46, 14),
            "\x0d"
            "C:\\FILES\\UTIL");
  EXPECT_EQ(areas.substr(168 + 46, 6),
            "\x05"
            "D:\\CD");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "files/util"));
}

TEST_F(Builder, RejectsRecordsOutsideABase) {
  std::string error;
  EXPECT_FALSE(volken::BuildInstallation("file name=\"F\"\n", dir_.path(), &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}

}  // namespace
}  // namespace volken::test
