// The header text records of the file base: rebuilt under /U, refreshed in
// place without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "export_fixture.h"
#include "ra/records.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

const char* const kNoRoom[] = {
    "Not enough room to update RA Header",
    "Run Quintor with the Remote Access Update command line first",
    "Switch the DOWRAP keyword OFF to Accelerate process",
};

// The record as an in-place refresh leaves it: the password "TIVEK<length>"
// with its length byte and a zero byte behind, attribute bit 5 set, the
// offset `off` in both records; all else as it was.
void Refreshed(std::string& hdr, std::string& idx, size_t length, int32_t off) {
  FileHdrRecord h;
  std::copy_n(hdr.begin(), FileHdrRecord::kSize, h.b.begin());
  h.set_terminated_password("TIVEK" + std::to_string(length));
  h.set_attribute(h.attribute() | kHeaderTextAttr);
  h.set_desc_offset(off);
  hdr.assign(reinterpret_cast<const char*>(h.b.data()), h.b.size());
  FileIdxRecord x;
  std::copy_n(idx.begin(), FileIdxRecord::kSize, x.b.begin());
  x.set_desc_offset(off);
  idx.assign(reinterpret_cast<const char*>(x.b.data()), x.b.size());
}

TEST_F(ExportTest, HeaderTextRebuiltUnderUpdate) {
  // Old header text records of an earlier run, then 123 files.
  std::string records = R"(headertext desc="Old line")"
                        "\n"
                        R"(headertext desc="Old two")"
                        "\n";
  std::string descs;
  for (int i = 0; i < 123; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.ZIP", i);
    std::string desc = "Description of file " + std::to_string(i);
    records += "file name=\"" + std::string(name) + "\" size=1024 desc=\"" + desc + "\"\n";
    descs += desc + '\0';
  }
  WriteFile(dir_ / "header.txt",
            "Files in this area: %ANF####\r\n"
            "\r\n"
            "  Area %AN## is %AL@@@@@@@@@@@ ; the name\r\n");
  Install(OneArea(records), "RAHEADER header.txt\r\nADDHEADERRA 1\r\n");
  RunResult r = Volken({"volken.cfg", "/U"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const Strings lines = Lines(r.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Updating Remote Access Header"), lines.end());

  const Strings texts = {"Files in this area:      123", "", "Area     1 is Utilities      "};
  Base b = Read(1);
  ASSERT_EQ(b.hdr.size(), 126u);
  ASSERT_EQ(b.idx.size(), 126u);
  // The header texts stand behind every description the pass wrote.
  std::string want_txt = descs;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int32_t off = static_cast<int32_t>(want_txt.size());
    want_txt += texts[i] + '\0';
    EXPECT_EQ(b.hdr[i], HeaderTextRecord(texts[i].size(), off)) << i;
    EXPECT_EQ(b.idx[i], HeaderTextIndex(off)) << i;
  }
  EXPECT_EQ(Password(b.hdr[0]), "TIVEK28");
  EXPECT_EQ(Password(b.hdr[1]), "TIVEK0");
  EXPECT_EQ(b.txt, want_txt);
  EXPECT_EQ(b.hdr[3].substr(0, 9),
            "\x08"
            "F000.ZIP");
  EXPECT_EQ(TextAt(b.txt, I32At(b.hdr[3], 170)), "Description of file 0");

  // A second update drops these records and writes the same ones again.
  r = Volken({"volken.cfg", "/U"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  Base again = Read(1);
  EXPECT_EQ(again.hdr, b.hdr);
  EXPECT_EQ(again.idx, b.idx);
  EXPECT_EQ(again.txt, b.txt);
}

TEST_F(ExportTest, HeaderTextRefreshedInPlace) {
  Install(OneArea(R"(headertext desc="Files in this area: 99")"
                  "\n"
                  R"(headertext desc="Second line text")"
                  "\n"
                  R"(headertext desc="Third")"
                  "\n"
                  R"(headertext)"
                  "\n"  // offset -1
                  R"(headertext desc="far" offset=100000)"
                  "\n"  // beyond the file
                  R"(headertext desc="Left alone")"
                  "\n"
                  R"(file name="A.ZIP" size=2048 desc="a")"
                  "\n"
                  R"(file name="B.ZIP" size=1024 desc="b")"
                  "\n"),
          "RAHEADER header.txt\r\nADDHEADERRA 1\r\n");
  WriteFile(dir_ / "header.txt",
            "Files: %ANF####\r\n"     // shorter: over the old text
            "Second LINE text\r\n"    // as long: over the old text
            "Third line, longer\r\n"  // longer: appended
            "\r\n"                    // no old text: appended, even when empty
            "  ; comment only\r\n");  // the same
  const Base old = Read(1);
  RunResult r = Volken({"volken.cfg", "/E"});
  ASSERT_EQ(r.exit_code, 0) << r.out;

  Base want = old;
  const int32_t off0 = I32At(old.hdr[0], 170), off1 = I32At(old.hdr[1], 170);
  want.txt.replace(static_cast<size_t>(off0), 16, Bytes("Files:        2\0"));
  want.txt.replace(static_cast<size_t>(off1), 17, Bytes("Second LINE text\0"));
  Refreshed(want.hdr[0], want.idx[0], 15, off0);
  Refreshed(want.hdr[1], want.idx[1], 16, off1);
  const Strings appended = {"Third line, longer", "", ""};
  for (size_t i = 0; i < appended.size(); ++i) {
    const int32_t off = static_cast<int32_t>(want.txt.size());
    want.txt += appended[i] + '\0';
    Refreshed(want.hdr[2 + i], want.idx[2 + i], appended[i].size(), off);
  }
  Base got = Read(1);
  EXPECT_EQ(got.txt, want.txt);
  ASSERT_EQ(got.hdr.size(), want.hdr.size());
  for (size_t i = 0; i < want.hdr.size(); ++i) {
    EXPECT_EQ(got.hdr[i], want.hdr[i]) << "header record " << i;
    EXPECT_EQ(got.idx[i], want.idx[i]) << "index record " << i;
  }
  EXPECT_EQ(TextAt(got.txt, off0), "Files:        2");
  // The same facts as bytes: attribute 32, the password with its length
  // byte and a zero behind it; the longer line at the old end of the file.
  EXPECT_EQ(got.hdr[0].substr(71, 10), Bytes("\x20\x07TIVEK15\0"));
  EXPECT_EQ(got.hdr[2].substr(71, 10), Bytes("\x20\x07TIVEK18\0"));
  EXPECT_EQ(I32At(got.hdr[2], 170), static_cast<int32_t>(old.txt.size()));
  EXPECT_EQ(I32At(got.idx[2], 37), static_cast<int32_t>(old.txt.size()));
  // Fewer lines than records: the sixth stays as it was.
  EXPECT_EQ(got.hdr[5], old.hdr[5]);
}

TEST_F(ExportTest, MoreLinesThanHeaderTextRecords) {
  Install(OneArea(R"(headertext desc="one")"
                  "\n"
                  R"(headertext desc="two")"
                  "\n"
                  R"(file name="A.ZIP" desc="a")"
                  "\n"),
          "RAHEADER header.txt\r\nADDHEADERRA 1\r\n");
  WriteFile(dir_ / "header.txt", "1st\r\n2nd\r\n3rd\r\n");
  const Base old = Read(1);
  RunResult r = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(r.exit_code, 1);
  Strings lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Strings(lines.end() - 3, lines.end()), Strings(std::begin(kNoRoom), std::end(kNoRoom)));
  // The lines before are refreshed; the file record is not touched.
  Base got = Read(1);
  EXPECT_EQ(TextAt(got.txt, I32At(got.hdr[0], 170)), "1st");
  EXPECT_EQ(TextAt(got.txt, I32At(got.hdr[1], 170)), "2nd");
  EXPECT_EQ(Password(got.hdr[1]), "TIVEK3");
  EXPECT_EQ(got.hdr[2], old.hdr[2]);
  EXPECT_EQ(got.idx[2], old.idx[2]);
}

TEST_F(ExportTest, NoHeaderTextWithoutAddHeaderRa) {
  Install(OneArea(R"(headertext desc="one")"
                  "\n"
                  R"(file name="A.ZIP" desc="a")"
                  "\n"),
          "RAHEADER header.txt\r\nADDHEADERRA 0\r\n");
  WriteFile(dir_ / "header.txt", "A much longer first line\r\n");
  const Base old = Read(1);
  RunResult r = Volken({"volken.cfg", "/E"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("Updating Remote Access Header"), std::string::npos);
  Base got = Read(1);
  EXPECT_EQ(got.hdr, old.hdr);
  EXPECT_EQ(got.idx, old.idx);
  EXPECT_EQ(got.txt, old.txt);
}

}  // namespace
}  // namespace volken::test
