#include "platform/fault_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "test_util.h"

namespace volken {
namespace {

using test::Dir;
using test::Get;
using test::Put;

class Faults : public ::testing::Test {
 protected:
  Faults() : fp_(RealPlatform()) {
    Put(dir_ / "fdb1.hdr", "h");
    Put(dir_ / "other", "o");
  }
  int OpenClose(const std::string& name) {
    FileId id;
    OpenMode m;
    m.read = true;
    int e = fp_.Open(dir_ / name, m, ShareMode::kDenyNone, &id);
    if (e == 0) fp_.Close(id);
    return e;
  }
  Dir dir_;
  FaultPlatform fp_;
};

TEST_F(Faults, NthCallsOfAnOperationOnANamedFile) {
  fp_.FailCall(FaultOp::kOpen, 2, EACCES, 2, "FDB1");  // two lock failures, then success
  EXPECT_EQ(OpenClose("fdb1.hdr"), 0);
  EXPECT_EQ(OpenClose("other"), 0);  // not counted by the rule
  EXPECT_EQ(OpenClose("fdb1.hdr"), EACCES);
  EXPECT_EQ(OpenClose("fdb1.hdr"), EACCES);
  EXPECT_EQ(OpenClose("fdb1.hdr"), 0);
  EXPECT_EQ(fp_.calls(FaultOp::kOpen), 5);
  EXPECT_EQ(fp_.calls(FaultOp::kClose), 3);
  EXPECT_EQ(fp_.mutations(), 0);  // reading opens and their closes change nothing

  FileId id;
  OpenMode m;
  ASSERT_TRUE(OpenMode::Parse("rb+", &m));
  ASSERT_EQ(fp_.Open(dir_ / "other", m, ShareMode::kDenyNone, &id), 0);
  fp_.FailCall(FaultOp::kWriteAt, 2, ENOSPC, -1);  // from the second on, for good
  EXPECT_EQ(fp_.WriteAt(id, 0, "a", 1), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fp_.WriteAt(id, 1, "b", 1), ENOSPC);
  EXPECT_EQ(fp_.Close(id), 0);
  EXPECT_EQ(Get(dir_ / "other"), "a");
  EXPECT_EQ(fp_.mutations(), 6);  // open, four writes, close
  fp_.ResetCounters();
  EXPECT_EQ(fp_.calls(FaultOp::kOpen), 0);
}

TEST_F(Faults, ScriptedKeysAndAbort) {
  fp_.QueueKeys("\x1bq", 2);
  EXPECT_EQ(fp_.PollKey(), -1);
  EXPECT_EQ(fp_.PollKey(), -1);
  EXPECT_EQ(fp_.PollKey(), 27);
  EXPECT_EQ(fp_.PollKey(), 'q');
  fp_.AbortAfter(3);
  EXPECT_FALSE(fp_.AbortRequested());
  EXPECT_FALSE(fp_.AbortRequested());
  EXPECT_TRUE(fp_.AbortRequested());
  EXPECT_TRUE(fp_.AbortRequested());
}

TEST_F(Faults, SpecGrammar) {
  std::string error;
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
  for (const char* spec : bad) {
    FaultPlatform fresh(RealPlatform());
    error.clear();
    EXPECT_FALSE(ConfigureFaults(fresh, std::string("kill:9;") + spec, &error)) << spec;
    EXPECT_NE(error.find(spec), std::string::npos) << error;
  }
}

TEST_F(Faults, ReportWrittenWhenDestroyed) {
  {
    FaultPlatform fp(RealPlatform());
    ASSERT_TRUE(ConfigureFaults(fp, "report:" + (dir_ / "counts"), nullptr));
    fp.Exists(dir_ / "other");
  }
  std::string r = Get(dir_ / "counts");
  EXPECT_NE(r.find("exists 1\n"), std::string::npos) << r;
  EXPECT_NE(r.find("mutations 0\n"), std::string::npos) << r;
}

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
  EXPECT_EQ(Get(dir_ / "crash"), "first");
}

}  // namespace
}  // namespace volken
