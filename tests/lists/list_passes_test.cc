// The list passes of an area run in-process, for what a run does not show
// from outside: the top-ten table, whose positions must name the records
// of the header file as the area leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/area.h"
#include "core/context.h"
#include "filebase/area_files.h"
#include "filebase/file_pass.h"
#include "installation_fixture.h"
#include "lists/file_lists.h"
#include "platform/platform.h"

namespace volken::test {
namespace {

class TopTenPositions : public ::testing::Test {
 protected:
  void SetUp() override {
    RunSettings& s = ctx_.settings;
    s.ra_base_path = dir_ / "fdb";
    s.ra_header = dir_ / "header.txt";
    WriteFile(dir_ / "header.txt", "one\r\ntwo\r\nthree\r\n");
    area_.number = 1;
    area_.record.set_name("Utilities");
    // Two header text records in front (dropped under /U with header
    // text), a text record between the files.
    BuildInstallation(
        "area name=\"Utilities\" path=\"files\"\nfdb 1\n"
        "headertext desc=\"old one\"\nheadertext desc=\"old two\"\n"
        "file name=\"A.ZIP\" dl=5 desc=\"a\"\ntext desc=\"between\"\n"
        "file name=\"B.ZIP\" dl=9 desc=\"b\"\nfile name=\"C.ZIP\" dl=7 desc=\"c\"\n",
        dir_.path());
    WriteFile(dir_ / "volken.cfg", "BEGIN\r\nEND\r\nBEGIN\r\nNTOPDL 3\r\nEND\r\n");
  }
  // The area's passes with the lists; the top-ten chain as the names of
  // the records at its positions in the header file afterwards.
  std::vector<std::string> RunArea() {
    std::unique_ptr<FileLists> lists = DecodeFileListCfg(ctx_, dir_ / "volken.cfg");
    area_.jobs.lists = lists->SelectListsForArea(ctx_, area_);
    EXPECT_EQ(area_.jobs.lists, 1);
    UpdateChain chain(ctx_);
    AreaFiles files;
    OpenAreaFiles(ctx_, area_, files, chain);
    FilePass pass;
    AreaConsumer* consumers[] = {lists.get()};
    const AreaStats stats = pass.ProcessAreaFiles(ctx_, area_, files, consumers);
    lists->FinishAreaInLists(ctx_, area_, nullptr);
    FinishAreaFiles(ctx_, area_, files, stats, chain);
    chain.Finish();
    const std::string hdr = ReadFile(dir_ / "fdb/hdr/fdb1.hdr");
    std::vector<std::string> out;
    const TopTenTable& t = lists->top_ten(1);
    for (int i : t.Chain()) {
      const size_t at = static_cast<size_t>(t[i].position);
      EXPECT_EQ(at % 194, 0u);
      const std::string rec = at + 194 <= hdr.size() ? hdr.substr(at, 194) : std::string(194, 0);
      out.push_back(std::string(t[i].file_name()) + "@" + std::to_string(at / 194) + "=" +
                    rec.substr(1, static_cast<uint8_t>(rec[0])));
    }
    return out;
  }

  TempDir dir_;
  RunContext ctx_{RealPlatform()};
  Area area_;
};

TEST_F(TopTenPositions, InTheHeaderFileAsItIs) {
  EXPECT_EQ(RunArea(),
            (std::vector<std::string>{"B.ZIP@4=B.ZIP", "C.ZIP@5=C.ZIP", "A.ZIP@2=A.ZIP"}));
}

// Under /U three placeholders go in front and the two old header text
// records are dropped: the records move, and the table follows them.
TEST_F(TopTenPositions, InTheNewHeaderFileUnderUpdate) {
  area_.jobs.update = true;
  area_.jobs.header_text = true;
  EXPECT_EQ(RunArea(),
            (std::vector<std::string>{"B.ZIP@5=B.ZIP", "C.ZIP@6=C.ZIP", "A.ZIP@3=A.ZIP"}));
}

}  // namespace
}  // namespace volken::test
