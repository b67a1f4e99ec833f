// The header update of an area run in-process, pass by pass, so that the
// header text file can change between the placeholders and the update, as a
// sysop editing it during a long run makes it do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "export_fixture.h"
#include "filebase/filebase_state.h"
#include "platform/platform.h"
#include "ra/records.h"
#include "run/context.h"
#include "run/passes.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

class HeaderUpdateInProcess : public ExportTest {
 protected:
  void SetUp() override {
    out_ = open_memstream(&out_buf_, &out_len_);
    ASSERT_NE(out_, nullptr);
    ctx_.out = out_;
    RunSettings& s = ctx_.settings;
    s.ra_base_path = dir_ / "fdb";
    s.ra_header = dir_ / "header.txt";
    s.add_header_ra = 1;
    s.update = 1;
    PutPascal(&ctx_.area.b[4], 41, "Utilities");
    BuildInstallation(OneArea(R"(file name="A.ZIP" desc="a")"
                              "\n"
                              R"(file name="B.ZIP" desc="b")"
                              "\n"),
                      dir_.path());
  }
  void TearDown() override {
    fclose(out_);
    free(out_buf_);
  }
  // The area's passes, with `between` run after the file pass.
  template <class Between>
  void RunArea(Between between) {
    OpenAreaFiles(ctx_, 1);
    ProcessAreaFiles(ctx_, 1);
    between();
    FinishAreaFiles(ctx_, 1);
  }
  Strings Messages() {
    fflush(out_);
    return Lines(std::string(out_buf_, out_len_));
  }

  RunContext ctx_{RealPlatform()};
  FILE* out_ = nullptr;
  char* out_buf_ = nullptr;
  size_t out_len_ = 0;
};

TEST_F(HeaderUpdateInProcess, GrownHeaderTextKeepsTheFileRecords) {
  WriteFile(dir_ / "header.txt", "one\r\ntwo\r\n");
  RunArea([&] { WriteFile(dir_ / "header.txt", "one\r\ntwo\r\nthree\r\nfour\r\n"); });
  Base b = Read(1);
  ASSERT_EQ(b.hdr.size(), 4u);
  EXPECT_EQ(b.txt, Bytes("a\0b\0one\0two\0"));
  EXPECT_EQ(b.hdr[0], HeaderTextRecord(3, 4));
  EXPECT_EQ(b.hdr[1], HeaderTextRecord(3, 8));
  EXPECT_EQ(b.idx[1], HeaderTextIndex(8));
  EXPECT_EQ(b.hdr[2].substr(0, 6),
            "\x05"
            "A.ZIP");
  EXPECT_EQ(I32At(b.hdr[2], 170), 0);
  EXPECT_EQ(b.hdr[3].substr(0, 6),
            "\x05"
            "B.ZIP");
  EXPECT_EQ(I32At(b.idx[3], 37), 2);
}

TEST_F(HeaderUpdateInProcess, ShrunkHeaderTextLeavesEmptyLines) {
  WriteFile(dir_ / "header.txt", "one\r\ntwo\r\nthree\r\n");
  RunArea([&] { WriteFile(dir_ / "header.txt", "one\r\n"); });
  Base b = Read(1);
  ASSERT_EQ(b.hdr.size(), 5u);
  EXPECT_EQ(b.txt, Bytes("a\0b\0one\0\0\0"));
  EXPECT_EQ(b.hdr[0], HeaderTextRecord(3, 4));
  EXPECT_EQ(b.hdr[1], HeaderTextRecord(0, 8));
  EXPECT_EQ(b.hdr[2], HeaderTextRecord(0, 9));
  EXPECT_EQ(b.hdr[3].substr(0, 6),
            "\x05"
            "A.ZIP");
}

TEST_F(HeaderUpdateInProcess, MissingHeaderTextPutsTheBackupsBack) {
  WriteFile(dir_ / "header.txt", "one\r\n");
  const std::string hdr = ReadFile(Path("hdr", 1)), idx = ReadFile(Path("idx", 1)),
                    txt = ReadFile(Path("txt", 1));
  try {
    RunArea([&] { std::filesystem::remove(dir_ / "header.txt"); });
    FAIL() << "the run went on";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.code, 1);
  }
  Strings m = Messages();
  auto at = std::find(m.begin(), m.end(), "Enable to read RA headerfile " + (dir_ / "header.txt"));
  ASSERT_NE(at, m.end());
  ASSERT_GE(m.end() - at, 4);
  EXPECT_EQ(at[-1], "Updating Remote Access Header");
  EXPECT_EQ(at[1].rfind("Error : Renaming ", 0), 0u) << at[1];
  EXPECT_EQ(ReadFile(Path("hdr", 1)), hdr);
  EXPECT_EQ(ReadFile(Path("idx", 1)), idx);
  EXPECT_EQ(ReadFile(Path("txt", 1)), txt);
  for (const char* left :
       {"fdb/hdr/fdb1.bak", "fdb/idx/fdb1.bak", "fdb/txt/fdb1.bak", "fdb/hdr/fdb1.upd"})
    EXPECT_FALSE(FileExists(dir_ / left)) << left;
}

}  // namespace
}  // namespace volken::test
