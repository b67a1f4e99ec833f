// The check of a run's files in-process: which outputs are refused, and
// what each refusal says, whatever the spelling of the names.
#include "core/run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

TEST(RunFiles, OutputsThatWouldReplaceAFileOfTheRunAreRefused) {
  Bench b;
  // With C: mapped to the bench directory, a DOS name and a host path can mean one file:
  // C:\ALL.LST and the bench's own all.lst collide in the table below.
  b.ctx.platform.SetDriveMap({{'C', b.dir.path()}});
  std::filesystem::create_directories(b / "fdb/hdr");
  std::filesystem::create_directories(b / "lists");
  WriteFile(b / "fdb/hdr/fdb1.hdr", "header");
  WriteFile(b / "web.lst", "old");
  // The link gives web.lst a second name, so C:\LINKED.LST has to be refused as the file it leads
  // to, not by its own spelling.
  ASSERT_EQ(symlink("web.lst", (b / "linked.lst").c_str()), 0);
  ASSERT_EQ(mkfifo((b / "fifo").c_str(), 0644), 0);

  RunFiles files;
  files.Input(b / "fdb/hdr/fdb1.hdr", "the header file of area 1");
  files.Input("", "nothing at all");
  files.Input(b / "web.lst", "the HEADER file of filelist 002");
  files.Input(b / "new.tpl", "the FOOTER file of filelist 002");  // not there (yet)
  const struct {
    std::string name;
    const char* message;  // null: not refused
  } outputs[] = {
      {"C:\\FDB\\HDR\\FDB1.HDR",
       "Filelist 001 : C:\\FDB\\HDR\\FDB1.HDR is the header file of area 1 (%/fdb/hdr/fdb1.hdr)"},
      {"C:\\ALL.LST", nullptr},
      {b / "all.lst", "Filelist 001 : %/all.lst is already written by filelist 001"},
      {"C:\\LINKED.LST",
       "Filelist 001 : C:\\LINKED.LST is the HEADER file of filelist 002 (%/web.lst)"},
      {"C:\\NEW.TPL", "Filelist 001 : C:\\NEW.TPL is the FOOTER file of filelist 002 (%/new.tpl)"},
      {"C:\\LISTS", "Filelist 001 : C:\\LISTS is a directory"},
      {"C:\\FIFO", "Filelist 001 : C:\\FIFO is not a regular file"},
      {"X:\\NOWHERE", nullptr},  // left to the pass that writes it
      {"", nullptr},
  };
  // Kept parallel to outputs, so ids[i] belongs to outputs[i] in the loop below.
  std::vector<RunFiles::Id> ids;
  for (const auto& o : outputs)
    ids.push_back(files.Output(o.name, "Filelist 001 : ", "filelist 001"));
  EXPECT_FALSE(files.Refused(ids[0]));  // not before the check
  files.Check(b.ctx);

  Strings want;
  for (size_t i = 0; i < std::size(outputs); ++i) {
    SCOPED_TRACE(outputs[i].name);
    EXPECT_EQ(files.Refused(ids[i]), outputs[i].message != nullptr);
    if (outputs[i].message == nullptr) continue;
    std::string m = outputs[i].message;
    // Each % stands for the bench directory, whose path differs from run to run. The search
    // restarts at the front after each replacement, so it ends only if that path holds no %
    // itself.
    for (size_t p = m.find('%'); p != std::string::npos; p = m.find('%'))
      m.replace(p, 1, b.dir.path());
    want.push_back(m);
  }
  // The empty name comes last in the table and gets -1 for an id; the loop has already asked
  // Refused about it and expects false.
  EXPECT_EQ(ids.back(), -1);
  // Comparing whole lists also pins the order, that of the Output calls, and rules out extra
  // messages: six here for nine outputs.
  EXPECT_EQ(b.messages.shown, want);
  EXPECT_EQ(files.refusals(), static_cast<int>(want.size()));
  EXPECT_TRUE(b.ctx.output_failed);
  EXPECT_EQ(ReadFile(b / "fdb/hdr/fdb1.hdr"), "header");
}

// A run with no outputs has nothing to check (and resolves no input).
TEST(RunFiles, NoOutputsNoCheck) {
  Bench b;
  RunFiles files;
  files.Input(b / "a", "the first");
  files.Input(b / "a", "the second");
  // Counting starts afresh here, so the zero expected below speaks for Check and not for the Input
  // calls.
  b.ResetCounts();
  files.Check(b.ctx);
  EXPECT_EQ(b.fp.calls(FaultOp::kIdentify), 0);
  EXPECT_FALSE(b.ctx.output_failed);
}

}  // namespace
}  // namespace volken::test
