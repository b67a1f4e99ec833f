/*
 * Tests a platform wrapper that passes file calls on to the real one but can make chosen calls
 * fail, feed scripted keys, kill the process or imitate a loss of power. Faults are set by direct
 * calls or by a text spec, and counted calls decide when a rule strikes. The power-loss cases
 * start the model, make their calls through it, cut the power and compare the directory with what
 * was synced; contents and directory entries need separate syncs. Cases that end in SIGKILL run in
 * a child, whose files the parent then inspects.
 */
#include "platform/fault_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "test_support.h"

namespace volken {
namespace {

class Faults : public ::testing::Test {
 protected:
  // The two files are written past the wrapper, so they leave its counters at zero.
  Faults() : fp_(RealPlatform()) {
    test::WriteFile(dir_ / "fdb1.hdr", "h");
    test::WriteFile(dir_ / "other", "o");
  }
  // Returns the error of the open. Only a successful open is followed by a close, which is why the
  // two counts can differ.
  int OpenClose(const std::string& name) {
    FileId id;
    OpenMode m;
    m.read = true;
    int e = fp_.Open(dir_ / name, m, ShareMode::kDenyNone, &id);
    if (e == 0) fp_.Close(id);
    return e;
  }
  // Declared before the platform and so destroyed after it: a report written by the platform's
  // destructor still finds its directory.
  test::TempDir dir_;
  FaultPlatform fp_;
};

TEST_F(Faults, NthCallsOfAnOperationOnANamedFile) {
  // The rule names the operation, the first matching call to fail, the error, how many calls fail
  // and a part of the file name, matched without regard to case.
  fp_.FailCall(FaultOp::kOpen, 2, EACCES, 2, "FDB1");  // two lock failures, then success
  EXPECT_EQ(OpenClose("fdb1.hdr"), 0);
  EXPECT_EQ(OpenClose("other"), 0);  // not counted by the rule
  EXPECT_EQ(OpenClose("fdb1.hdr"), EACCES);
  EXPECT_EQ(OpenClose("fdb1.hdr"), EACCES);
  EXPECT_EQ(OpenClose("fdb1.hdr"), 0);
  // Failed calls and calls on other files are counted too: five opens, of which two failed, leave
  // three closes.
  EXPECT_EQ(fp_.calls(FaultOp::kOpen), 5);
  EXPECT_EQ(fp_.calls(FaultOp::kClose), 3);
  EXPECT_EQ(fp_.mutations(), 0);  // reading opens and their closes change nothing

  FileId id;
  OpenMode m;
  ASSERT_TRUE(OpenMode::Parse("rb+", &m));
  ASSERT_EQ(fp_.Open(dir_ / "other", m, ShareMode::kDenyNone, &id), 0);
  // The rule counts from the moment it is set, and a count of -1 has no end: the first write
  // passes and the next three fail.
  fp_.FailCall(FaultOp::kWriteAt, 2, ENOSPC, -1);  // from the second on, for good
  EXPECT_EQ(fp_.WriteAt(id, 0, "a", 1), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fp_.WriteAt(id, 1, "b", 1), ENOSPC);
  EXPECT_EQ(fp_.Close(id), 0);
  EXPECT_EQ(test::ReadFile(dir_ / "other"), "a");
  // The three refused writes count as mutations although they changed nothing, and so does the
  // close of a file opened for writing.
  EXPECT_EQ(fp_.mutations(), 6);  // open, four writes, close
  fp_.ResetCounters();
  EXPECT_EQ(fp_.calls(FaultOp::kOpen), 0);
}

TEST_F(Faults, ScriptedKeysAndAbort) {
  // The 2 is the number of polls that find no key before the first queued one arrives.
  fp_.QueueKeys("\x1bq", 2);
  EXPECT_EQ(fp_.PollKey(), -1);
  EXPECT_EQ(fp_.PollKey(), -1);
  EXPECT_EQ(fp_.PollKey(), 27);
  EXPECT_EQ(fp_.PollKey(), 'q');
  // The third question is the first to get a yes, and the answer then stays yes.
  fp_.AbortAfter(3);
  EXPECT_FALSE(fp_.AbortRequested());
  EXPECT_FALSE(fp_.AbortRequested());
  EXPECT_TRUE(fp_.AbortRequested());
  EXPECT_TRUE(fp_.AbortRequested());
}

TEST_F(Faults, SpecGrammar) {
  std::string error;
  // Items are split at semicolons and may have blanks around them. An error is given by name or
  // number. A semicolon among the keys has to be written \x3b, as a plain one would end the item;
  // \e is Escape, and @1 puts one empty poll before the keys.
  ASSERT_TRUE(ConfigureFaults(
      fp_, " open@fdb1:1:EACCES:2 ; test:1:13;keys:@1:a\\x3b\\e;abort:2;report:" + (dir_ / "r"),
      &error))
      << error;
  EXPECT_EQ(OpenClose("other"), 0);
  EXPECT_EQ(OpenClose("fdb1.hdr"), EACCES);
  EXPECT_EQ(OpenClose("fdb1.hdr"), EACCES);
  EXPECT_EQ(OpenClose("fdb1.hdr"), 0);
  EXPECT_EQ(fp_.TestRegion(0, 0, 1, false), EACCES);  // 13 is EACCES
  EXPECT_EQ(fp_.PollKey(), -1);
  EXPECT_EQ(fp_.PollKey(), 'a');
  EXPECT_EQ(fp_.PollKey(), ';');
  EXPECT_EQ(fp_.PollKey(), 27);
  EXPECT_FALSE(fp_.AbortRequested());
  EXPECT_TRUE(fp_.AbortRequested());

  const char* bad[] = {"write:0:EIO",   "write:1:ENOPE", "write:1", "wrte:1:EIO",
                       "write:1:EIO:0", "kill:x",        "keys:",   "keys:@x:a",
                       "keys:\\q",      "open@:1:EIO",   "abort:0", "poll:1:EIO"};
  // Each bad item follows a good one, so the parser must get past the first item and then name the
  // one it refuses.
  for (const char* spec : bad) {
    FaultPlatform fresh(RealPlatform());
    // Without this a leftover message could pass for the new one: the error for write:1:ENOPE also
    // contains the next spec, write:1.
    error.clear();
    EXPECT_FALSE(ConfigureFaults(fresh, std::string("kill:9;") + spec, &error)) << spec;
    EXPECT_NE(error.find(spec), std::string::npos) << error;
  }
}

TEST_F(Faults, ReportWrittenWhenDestroyed) {
  {
    // The inner scope ends the platform's life before the report is read.
    FaultPlatform fp(RealPlatform());
    ASSERT_TRUE(ConfigureFaults(fp, "report:" + (dir_ / "counts"), nullptr));
    fp.Exists(dir_ / "other");
  }
  std::string r = test::ReadFile(dir_ / "counts");
  EXPECT_NE(r.find("exists 1\n"), std::string::npos) << r;
  EXPECT_NE(r.find("mutations 0\n"), std::string::npos) << r;
}

// The child's file must hold the first write and nothing of the second. Had the third mutating
// call gone through, the child would exit normally and the WIFSIGNALED check would fail.
TEST_F(Faults, KillBeforeTheNthMutatingCall) {
  pid_t pid = fork();
  if (pid == 0) {
    FaultPlatform fp(RealPlatform());
    if (!ConfigureFaults(fp, "kill:3", nullptr)) _exit(2);
    FileId id;
    OpenMode m;
    OpenMode::Parse("wb", &m);
    fp.Open(dir_ / "crash", m, ShareMode::kDenyNone, &id);  // 1
    fp.WriteAt(id, 0, "first", 5);                          // 2
    fp.WriteAt(id, 5, "second", 6);                         // 3: never happens
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(test::ReadFile(dir_ / "crash"), "first");
}

// The power-loss model, one directory at a time: what a case's calls leave
// once the power goes.
using Files = std::map<std::string, std::string>;

// The regular files of `dir`, by name.
Files FilesIn(const std::string& dir) {
  // Subdirectories are neither listed nor entered.
  Files out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = test::ReadFile(e.path().string());
  return out;
}

// The calls of a case on the files of one directory.
struct Disk {
  // Held by reference, so the platform must outlive the Disk; a case may also call it directly.
  FaultPlatform& fp;
  std::string dir;
  std::string At(const std::string& name) const { return dir + "/" + name; }
  FileId Open(const std::string& name, const char* mode) {
    OpenMode m;
    EXPECT_TRUE(OpenMode::Parse(mode, &m));
    FileId id = -1;
    EXPECT_EQ(fp.Open(At(name), m, ShareMode::kDenyNone, &id), 0) << name;
    return id;
  }
  void Write(FileId id, int64_t off, const std::string& bytes) {
    EXPECT_EQ(fp.WriteAt(id, off, bytes.data(), bytes.size()), 0);
  }
  // A new file with `bytes`, synced or not, closed.
  void Create(const std::string& name, const std::string& bytes, bool sync) {
    // The sync has to come before the close, since it needs the open file's id. It covers the
    // contents only; the new name lasts once SyncDir is called as well.
    FileId id = Open(name, "wb");
    Write(id, 0, bytes);
    if (sync) {
      EXPECT_EQ(fp.Sync(id), 0);
    }
    EXPECT_EQ(fp.Close(id), 0);
  }
  // The platform takes the path of a file and syncs the directory that holds it; no file named x
  // has to exist.
  void SyncDir() { EXPECT_EQ(fp.SyncDir(At("x")), 0); }
  void Rename(const std::string& from, const std::string& to) {
    EXPECT_EQ(fp.Rename(At(from), At(to)), 0);
  }
  void Unlink(const std::string& name) { EXPECT_EQ(fp.Unlink(At(name)), 0); }
};

TEST(PowerLoss, DropsWhatWasNotSynced) {
  struct Case {
    const char* what;
    std::function<void(Disk&)> calls;
    Files after;  // from a = "old", b = "bee"
  } cases[] = {
      {"an unsynced write is lost",
       [](Disk& d) {
         FileId id = d.Open("a", "rb+");
         d.Write(id, 0, "new");
         d.fp.Close(id);
         d.SyncDir();
       },
       {{"a", "old"}, {"b", "bee"}}},
      {"a synced write is kept, the write after it is not",
       [](Disk& d) {
         // The synced write at offset 3 turns old into old123. The later writes at 6 and at 0
         // would make it OLD123456, but neither is synced, so both are dropped.
         FileId id = d.Open("a", "rb+");
         d.Write(id, 3, "123");
         EXPECT_EQ(d.fp.Sync(id), 0);
         d.Write(id, 6, "456");
         d.Write(id, 0, "OLD");
         d.fp.Close(id);
       },
       {{"a", "old123"}, {"b", "bee"}}},
      {"an unsynced truncation is undone",
       [](Disk& d) {
         // Opening with wb empties the file at once. Syncing the directory does not make that
         // last, because the length belongs to the file's contents.
         d.fp.Close(d.Open("a", "wb"));
         d.SyncDir();
       },
       {{"a", "old"}, {"b", "bee"}}},
      {"a new file without its directory synced is gone, synced or not",
       [](Disk& d) {
         d.Create("c", "data", true);
         d.Create("e", "data", false);
       },
       {{"a", "old"}, {"b", "bee"}}},
      {"a new file and its directory synced is kept",
       [](Disk& d) {
         d.Create("c", "data", true);
         d.SyncDir();
       },
       {{"a", "old"}, {"b", "bee"}, {"c", "data"}}},
      {"an unsynced rename over a file is undone",
       [](Disk& d) {
         // The first rename replaces b, whose contents the model must be able to bring back; both
         // renames are then undone.
         d.Rename("a", "b");
         d.Rename("b", "c");
       },
       {{"a", "old"}, {"b", "bee"}}},
      {"a synced directory keeps a rename but loses the unsynced data",
       [](Disk& d) {
         // The directory sync keeps both names but no contents: b holds what a had when it was
         // last durable, and c exists with nothing in it.
         d.Rename("a", "b");
         d.Create("c", "fresh", false);
         FileId id = d.Open("b", "rb+");
         d.Write(id, 0, "NEW");
         d.fp.Close(id);
         d.SyncDir();
       },
       {{"b", "old"}, {"c", ""}}},
      {"an unlink is undone until its directory is synced",
       [](Disk& d) {
         // The directory sync falls between the two unlinks, so a is gone for good while b comes
         // back.
         d.Unlink("a");
         d.SyncDir();
         d.Unlink("b");
       },
       {{"b", "bee"}}},
      {"a file created and deleted since the last sync leaves nothing",
       [](Disk& d) {
         // The first c is durable in both contents and name. The unlink, the second c and the
         // unlink of a all come after the last directory sync, so the loss brings back marker and
         // a.
         d.Create("c", "marker", true);
         d.SyncDir();
         d.Unlink("c");
         d.Create("c", "again", false);
         d.Unlink("a");
       },
       {{"a", "old"}, {"b", "bee"}, {"c", "marker"}}},
  };
  test::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets its own directory with fresh a and b, so nothing carries over from the case
    // before.
    const std::string sub = dir / std::to_string(++n);
    std::filesystem::create_directory(sub);
    test::WriteFile(sub + "/a", "old");
    test::WriteFile(sub + "/b", "bee");
    FaultPlatform fp(RealPlatform());
    // Zero starts the model without a cut of its own; the power goes at the explicit PowerLoss
    // below. It has to come before the case's calls for the model to follow them.
    fp.PowerLossAtMutation(0);
    Disk d{fp, sub};
    c.calls(d);
    fp.PowerLoss();
    EXPECT_EQ(FilesIn(sub), c.after);
    EXPECT_FALSE(test::FileExists(sub + "/.powerloss-trash"));
  }
}

TEST(PowerLoss, TheModelStartsAgainAfterALoss) {
  test::TempDir dir;
  test::WriteFile(dir / "a", "old");
  FaultPlatform fp(RealPlatform());
  fp.PowerLossAtMutation(0);
  Disk d{fp, dir.path()};
  // The name a was already durable and its new contents are synced, so only the unlink is undone
  // and one remains.
  d.Create("a", "one", true);
  d.Unlink("a");
  fp.PowerLoss();
  EXPECT_EQ(FilesIn(dir.path()), (Files{{"a", "one"}}));
  d.Create("a", "two", false);  // the rebuilt file is what the disk holds now
  fp.PowerLoss();
  EXPECT_EQ(FilesIn(dir.path()), (Files{{"a", "one"}}));
  // Without a power loss the calls happen for real and the trash goes with
  // the platform.
  {
    FaultPlatform quiet(RealPlatform());
    quiet.PowerLossAtMutation(0);
    Disk q{quiet, dir.path()};
    q.Create("b", "bee", false);
    q.Unlink("a");
    // While the platform lives, the deleted file has to be kept somewhere in case a power loss
    // must bring it back.
    EXPECT_TRUE(test::FileExists(dir / ".powerloss-trash"));
  }
  EXPECT_EQ(FilesIn(dir.path()), (Files{{"b", "bee"}}));
  EXPECT_FALSE(test::FileExists(dir / ".powerloss-trash"));
}

TEST(PowerLoss, RuleCutsThePowerAtTheNthMutatingCallOnAName) {
  // The report goes to a second directory, so that the first holds just the files under test when
  // it is compared.
  test::TempDir dir, elsewhere;
  test::WriteFile(dir / "crash", "old");
  test::WriteFile(dir / "other", "o");
  pid_t pid = fork();
  if (pid == 0) {
    FaultPlatform fp(RealPlatform());
    // With a name given, the rule counts only the mutating calls on matching files: the three
    // calls on other do not bring the cut nearer, though they do count in the report's total of
    // six.
    if (!ConfigureFaults(fp, "powerloss@CRASH:3;report:" + (elsewhere / "counts"), nullptr))
      _exit(2);
    Disk d{fp, dir.path()};
    FileId id = d.Open("crash", "rb+");  // 1
    FileId other = d.Open("other", "rb+");
    d.Write(other, 0, "O");
    EXPECT_EQ(fp.Sync(other), 0);
    d.Write(id, 0, "new");  // 2
    fp.Sync(id);            // 3: the power goes first, the sixth mutating call
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // The contents of other were synced and stay; those of crash were written but the cut came
  // before their sync took effect.
  EXPECT_EQ(FilesIn(dir.path()), (Files{{"crash", "old"}, {"other", "O"}}));
  EXPECT_FALSE(test::FileExists(dir / ".powerloss-trash"));
  // SIGKILL runs no destructors, so the report must have been written before the process was
  // killed.
  EXPECT_NE(test::ReadFile(elsewhere / "counts").find("mutations 6\n"), std::string::npos);

  std::string error;
  // The count is required and must be a number above zero, and an @ must be followed by a name.
  for (const char* bad : {"powerloss", "powerloss:0", "powerloss@:1", "powerloss:x"}) {
    FaultPlatform fresh(RealPlatform());
    EXPECT_FALSE(ConfigureFaults(fresh, bad, &error)) << bad;
  }
}

}  // namespace
}  // namespace volken
