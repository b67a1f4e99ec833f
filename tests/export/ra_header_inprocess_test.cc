// The header update of an area run in-process, pass by pass, so that the
// header text file can change between the placeholders and the update, as a
// sysop editing it during a long run makes it do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/area.h"
#include "core/context.h"
#include "export_fixture.h"
#include "filebase/area_files.h"
#include "filebase/file_pass.h"
#include "platform/platform.h"
#include "ra/records.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

// Keeps the messages of the passes.
class RecordingDisplay : public NullDisplay {
 public:
  void Message(const std::string& text, MessageClass) override { messages.push_back(text); }
  Strings messages;
};

// Sets up the run context and area by hand instead of through a configuration file, so a test can
// call the passes itself and stop between them.
class HeaderUpdateInProcess : public ExportTest {
 protected:
  void SetUp() override {
    ctx_.display = &display_;
    RunSettings& s = ctx_.settings;
    s.ra_base_path = dir_ / "fdb";
    s.ra_header = dir_ / "header.txt";
    area_.number = 1;
    area_.jobs.update = true;
    area_.jobs.header_text = true;
    area_.record.set_name("Utilities");
    BuildInstallation(OneArea(R"(file name="A.ZIP" desc="a")"
                              "\n"
                              R"(file name="B.ZIP" desc="b")"
                              "\n"),
                      dir_.path());
  }
  // The area's passes, with `between` run after the file pass.
  template <class Between>
  void RunArea(Between between) {
    // The chain is local, so when a pass throws RunExit it is destroyed during unwinding, before
    // the test's catch block looks at the files. Its Finish is reached only when all passes have
    // succeeded.
    UpdateChain chain(ctx_);
    AreaFiles files;
    OpenAreaFiles(ctx_, area_, files, chain);
    FilePass pass;
    const AreaStats stats = pass.ProcessAreaFiles(ctx_, area_, files, {});
    between();
    FinishAreaFiles(ctx_, area_, files, stats, chain);
    chain.Finish();
  }
  const Strings& Messages() const { return display_.messages; }

  // Declared before ctx_, which keeps a pointer to it: members are destroyed in reverse order, so
  // the display outlives the context.
  RecordingDisplay display_;
  RunContext ctx_{RealPlatform()};
  Area area_;
};

// The two lines present at the start fix the number of header records at two; "three" and "four"
// get none, so the file records stay at 2 and 3.
TEST_F(HeaderUpdateInProcess, GrownHeaderTextKeepsTheFileRecords) {
  WriteFile(dir_ / "header.txt", "one\r\ntwo\r\n");
  RunArea([&] { WriteFile(dir_ / "header.txt", "one\r\ntwo\r\nthree\r\nfour\r\n"); });
  Base b = Read(1);
  ASSERT_EQ(b.hdr.size(), 4u);
  EXPECT_EQ(b.txt, Bytes("a\0b\0one\0two\0"));
  // The arguments are text length and offset: "a" and "b" with their NULs fill bytes 0 to 3, so
  // "one" starts at 4 and "two" at 4 + 3 + 1 = 8.
  EXPECT_EQ(b.hdr[0], HeaderTextRecord(3, 4));
  EXPECT_EQ(b.hdr[1], HeaderTextRecord(3, 8));
  EXPECT_EQ(b.idx[1], HeaderTextIndex(8));
  // The literal is split because A is a hex digit and would otherwise become part of the \x05
  // escape, the name's length byte.
  EXPECT_EQ(b.hdr[2].substr(0, 6),
            "\x05"
            "A.ZIP");
  EXPECT_EQ(I32At(b.hdr[2], 170), 0);
  EXPECT_EQ(b.hdr[3].substr(0, 6),
            "\x05"
            "B.ZIP");
  EXPECT_EQ(I32At(b.idx[3], 37), 2);
}

// Three records were reserved but one line is left. The other two get length 0 and still own a NUL
// each, hence offsets 8 and 9.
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
    // The fatal error comes last, once the backups are back.
    EXPECT_EQ(e.message, "Enable to read RA headerfile " + (dir_ / "header.txt"));
  }
  const Strings& m = Messages();
  auto at = std::find(m.begin(), m.end(), "Updating Remote Access Header");
  ASSERT_NE(at, m.end());
  // Exactly six messages: the heading, the failed open, three renames and the area's closing line.
  // The fatal text travels in RunExit and is not among them.
  ASSERT_EQ(m.end() - at, 6);
  const std::string header = dir_ / "header.txt";
  // The path appears twice, as configured and as opened on the host; here both are the same.
  EXPECT_EQ(at[1], "Cannot open " + header + " (" + header + ") : No such file or directory");
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(at[i].rfind("Error : Renaming ", 0), 0u) << at[i];
  EXPECT_EQ(at[5], "Area 1 : its file base is back as it was before the run");
  EXPECT_EQ(ReadFile(Path("hdr", 1)), hdr);
  EXPECT_EQ(ReadFile(Path("idx", 1)), idx);
  EXPECT_EQ(ReadFile(Path("txt", 1)), txt);
  for (const char* left :
       {"fdb/hdr/fdb1.bak", "fdb/idx/fdb1.bak", "fdb/txt/fdb1.bak", "fdb/hdr/fdb1.upd"})
    EXPECT_FALSE(FileExists(dir_ / left)) << left;
}

}  // namespace
}  // namespace volken::test
