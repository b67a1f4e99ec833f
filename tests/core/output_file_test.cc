// An output file written whole beside the old one and put in place at its
// commit, as a table: a failure at every step (create, write, sync, close,
// rename, the directory flush), an abort while it waits, a discard, each
// checked by what lands on the disk.
#include "core/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kOld = "the old list\r\n";

// More than a stream's buffer: written while the list is made, not only at
// its commit.
std::string NewList() {
  std::string s;
  for (int i = 0; s.size() < 200 * 1024; ++i) s += "FILE" + std::to_string(i) + ".ZIP\r\n";
  return s;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OutputFile, EachFailureLeavesTheOldFileAndNoOther) {
  enum class End { kCommit, kDiscard, kDrop };
  struct Case {
    const char* what;
    std::string faults;
    bool created;  // Create gives a file
    End end;
    bool committed;  // Commit reports success
    bool in_place;   // the new list replaced the old one
    bool aborted = false;
  } cases[] = {
      {"no fault", "", true, End::kCommit, true, true},
      {"the create fails", "open@out.lst:1:ENOSPC", false, End::kCommit, false, false},
      {"the create waits for a lock", "open@out.lst:1:EACCES:2", true, End::kCommit, true, true},
      {"a write fails", "write@out.lst:2:ENOSPC:*", true, End::kCommit, false, false},
      {"the last write fails", "write@out.lst:4:EIO", true, End::kCommit, false, false},
      {"the sync fails", "sync@out.lst:1:EIO", true, End::kCommit, false, false},
      {"the close fails", "close@out.lst:1:EIO", true, End::kCommit, false, false},
      {"the rename fails", "rename@out.lst:1:EIO", true, End::kCommit, false, false},
      {"the rename waits for the old file", "rename@out.lst:1:EACCES:3", true, End::kCommit, true,
       true},
      {"ESC while the rename waits", "rename@out.lst:1:EACCES:*;keys:@2:\\e", true, End::kCommit,
       false, false, true},
      // In place, but not known to last: a failure all the same. The old
      // file is gone with the rename.
      {"the directory flush fails", "syncdir@out.lst:1:EIO", true, End::kCommit, false, true},
      {"discarded", "", true, End::kDiscard, false, false},
      {"dropped", "", true, End::kDrop, false, false},
  };
  const std::string list = NewList();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    const std::string name = b / "out.lst";
    WriteFile(name, kOld);
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    }
    b.Faults(c.faults);
    int result = -1;
    bool aborted = false;
    try {
      int err = 0;
      std::unique_ptr<volken::OutputFile> out = volken::OutputFile::Create(b.ctx, name, &err);
      ASSERT_EQ(out != nullptr, c.created) << err;
      if (!out) {
        EXPECT_NE(err, 0);
      } else {
        for (size_t at = 0; at < list.size(); at += 1000)
          out->stream().Write(list.data() + at, std::min<size_t>(1000, list.size() - at), 1);
        if (c.end == End::kCommit) result = out->Commit();
        if (c.end == End::kDiscard) out->Discard();
      }
    } catch (const RunExit& e) {
      aborted = e.aborted;
    }
    EXPECT_EQ(aborted, c.aborted);
    if (c.end == End::kCommit && c.created && !c.aborted) {
      EXPECT_EQ(result == 0, c.committed);
    }
    EXPECT_EQ(ReadFile(name), c.in_place ? list : kOld);
    EXPECT_EQ(b.Listing(), Strings{"out.lst"});
    // The file in place, new or old, is what the BBS had.
    EXPECT_EQ(ModeOf(name), 0640u);
    struct stat st {};
    if (root && stat(name.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
  }
}

// A list that had no file before; and the temporary file a killed run left
// under the output's temporary name, which is the run's own to replace.
TEST(OutputFile, ANewFileAndALeftoverOfAKilledRun) {
  for (const bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "leftover" : "new");
    Bench b;
    const std::string name = b / "out.lst";
    if (leftover) WriteFile(volken::OutputTempName(name), "half a list of a killed run");
    std::unique_ptr<volken::OutputFile> out = volken::OutputFile::Create(b.ctx, name);
    ASSERT_NE(out, nullptr);
    out->stream().Write("A.ZIP\r\n", 7, 1);
    EXPECT_EQ(out->Commit(), 0);
    EXPECT_EQ(ReadFile(name), "A.ZIP\r\n");
    EXPECT_EQ(b.Listing(), Strings{"out.lst"});
  }
}

}  // namespace
}  // namespace volken::test
