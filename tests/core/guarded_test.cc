// The retry loop every guarded operation runs, as a table: each operation
// meets a lock that lasts some tries, a lock that ESC or a signal ends, a
// signal noted before it starts, and errors that are no lock.
#include "core/guarded.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace volken::test {
namespace {

using Strings = std::vector<std::string>;

// A bench whose directory holds the file "data": "first", a zero byte,
// "second", a zero byte and 100 bytes more.
struct DataBench : Bench {
  DataBench() {
    WriteFile(*this / "data", std::string("first\0second\0", 13) + std::string(100, 'x'));
  }
};

// One guarded operation: its lock message, the platform call that fails
// (with the file its rules name), and the operation made ready (streams
// opened before the faults are set) returning whether it succeeded.
struct Operation {
  const char* what;
  const char* fault;  // OP[@NAME] of the fault rules
  FaultOp op;
  std::string lock_message;  // "%s" stands for the data file's path
  std::function<std::function<bool()>(RunContext&, const std::string& dir)> ready;
};

std::unique_ptr<Stream> OpenData(RunContext& ctx, const std::string& dir, const char* mode,
                                 const char* name = "data") {
  int err = 0;
  std::unique_ptr<Stream> stream =
      Stream::Open(ctx.platform, dir + "/" + name, mode, ShareMode::kDenyNone, &err, 16);
  EXPECT_TRUE(stream) << name << ": " << err;
  return stream;
}

std::vector<Operation> Operations() {
  return {
      {"open", "open@data", FaultOp::kOpen, "File is locked by another program : %s",
       [](RunContext& ctx, const std::string& dir) {
         return [&ctx, dir] {
           int err = 0;
           return GuardedOpen(ctx, dir + "/data", "rb", ShareMode::kDenyNone, 16, &err) != nullptr;
         };
       }},
      {"read", "test", FaultOp::kTestRegion, "Area Write locked 0",
       [](RunContext& ctx, const std::string& dir) {
         std::shared_ptr<Stream> s = OpenData(ctx, dir, "rb");
         return [&ctx, s] {
           char b[8];
           return s && GuardedRead(ctx, b, sizeof b, 1, *s) == 1 && std::string(b, 5) == "first";
         };
       }},
      {"read up to a zero byte", "test", FaultOp::kTestRegion, "Area Write locked 0",
       [](RunContext& ctx, const std::string& dir) {
         std::shared_ptr<Stream> s = OpenData(ctx, dir, "rb");
         return [&ctx, s] {
           std::string text;
           return s && GuardedReadUntilZero(ctx, &text, 100, *s) == 0 && text == "first";
         };
       }},
      {"write", "test", FaultOp::kTestRegion, "Area locked 0",
       [](RunContext& ctx, const std::string& dir) {
         std::shared_ptr<Stream> s = OpenData(ctx, dir, "wb", "out");
         return [&ctx, s] {
           const std::string record(40, 'r');  // more than the buffer: written at once
           return s && GuardedWrite(ctx, record.data(), record.size(), 1, *s) == 1;
         };
       }},
      {"flush", "test", FaultOp::kTestRegion, "Area locked 0",
       [](RunContext& ctx, const std::string& dir) {
         std::shared_ptr<Stream> s = OpenData(ctx, dir, "wb", "out");
         if (s) s->Write("pending", 7, 1);
         return [&ctx, s] { return s && GuardedFlush(ctx, *s) == 0; };
       }},
      {"region lock", "lock", FaultOp::kLockRegion, "Area locked 0",
       [](RunContext& ctx, const std::string& dir) {
         std::shared_ptr<Stream> s = OpenData(ctx, dir, "rb+");
         return [&ctx, s] { return s && GuardedLockRegion(ctx, *s, 0, 194) == 0; };
       }},
      {"delete", "unlink@data", FaultOp::kUnlink, "Unlink : file locked %s",
       [](RunContext& ctx, const std::string& dir) {
         return [&ctx, dir] {
           return GuardedUnlink(ctx, dir + "/data") == 0 && !FileExists(dir + "/data");
         };
       }},
      {"rename", "rename@data", FaultOp::kRename, "Rename : file locked %s",
       [](RunContext& ctx, const std::string& dir) {
         return [&ctx, dir] {
           return GuardedRename(ctx, dir + "/data", dir + "/moved") == 0 &&
                  FileExists(dir + "/moved");
         };
       }},
  };
}

struct Scenario {
  const char* what;
  std::string faults;  // the rule's count and error (after OP@NAME), then more rules
  bool succeeds;
  bool aborted;      // ends the run as ESC does
  int failed_tries;  // attempts that met the lock (the keyboard polled after each)
  int calls;         // of the operation's platform call
  bool lock_shown;   // "Press ESC to stop program" and the lock message, once
};

TEST(Guarded, EveryOperationRetriesOnlyWhileLocked) {
  const Scenario scenarios[] = {
      {"held for three tries, then free", ":1:EACCES:3", true, false, 3, 4, true},
      {"keys other than ESC while held", ":1:EACCES:4;keys:xq\\r\\t", true, false, 4, 5, true},
      {"ESC while held", ":1:EACCES:*;keys:@2:\\e", false, true, 3, 3, true},
      {"a signal while held", ":1:EACCES:*;abort:3", false, true, 2, 2, true},
      {"a signal noted before", ":1:EACCES:*;abort:1", false, true, 0, 0, false},
      {"a permission denial", ":1:EPERM", false, false, 0, 1, false},
      {"another error", ":1:EIO", false, false, 0, 1, false},
  };
  for (const Operation& op : Operations()) {
    for (const Scenario& sc : scenarios) {
      SCOPED_TRACE(std::string(op.what) + ", " + sc.what);
      DataBench b;
      std::function<bool()> act = op.ready(b.ctx, b.dir.path());
      b.ResetCounts();
      b.Faults(op.fault + sc.faults);
      bool ok = false, aborted = false;
      try {
        ok = act();
      } catch (const RunExit& e) {
        aborted = e.aborted && e.code == 1;
      }
      EXPECT_EQ(ok, sc.succeeds);
      EXPECT_EQ(aborted, sc.aborted);
      EXPECT_EQ(b.fp.calls(op.op), sc.calls);
      EXPECT_EQ(b.fp.calls(FaultOp::kPollKey), sc.failed_tries);
      // A pause between two tries, never a busy loop; none after the last.
      const int pauses = sc.failed_tries - (sc.aborted ? 1 : 0);
      EXPECT_EQ(b.fp.pauses.size(), static_cast<size_t>(std::max(pauses, 0)));
      for (int ms : b.fp.pauses) EXPECT_GT(ms, 0);
      Strings want;
      if (sc.lock_shown) {
        std::string lock = op.lock_message;
        const size_t at = lock.find("%s");
        if (at != std::string::npos) lock.replace(at, 2, b / "data");
        want = {"Press ESC to stop program", lock};
      }
      if (sc.aborted) want.push_back("User aborted program");
      EXPECT_EQ(b.messages.shown, want);
    }
  }
}

// LOCKWAIT ends a wait that lasts longer, as ESC would, and a shorter one
// not; without it a wait has no end. The clock is the platform's, moved on
// by the pauses alone.
TEST(Guarded, LockWaitEndsALongerWait) {
  const struct {
    const char* what;
    int16_t minutes;
    int locked_tries;  // -1: for ever
    bool gives_up;
  } cases[] = {
      {"one minute, locked for ever", 1, -1, true},
      {"two minutes, locked for a minute and a half", 2, 18000, false},
      {"no limit, locked for a quarter of an hour", 0, 180000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataBench b;
    b.ctx.settings.lock_wait = c.minutes;
    b.Faults("open@data:1:EACCES:" +
             (c.locked_tries < 0 ? std::string("*") : std::to_string(c.locked_tries)));
    bool opened = false, gave_up = false;
    try {
      opened = GuardedOpen(b.ctx, b / "data", "rb", ShareMode::kDenyNone) != nullptr;
    } catch (const RunExit& e) {
      gave_up = e.code == 1 && e.aborted;
    }
    EXPECT_EQ(gave_up, c.gives_up);
    EXPECT_EQ(opened, !c.gives_up);
    int64_t waited = 0;
    for (int ms : b.fp.pauses) waited += ms;
    const Strings lock = {"Press ESC to stop program",
                          "File is locked by another program : " + (b / "data")};
    if (c.gives_up) {
      // Not a moment longer than the limit and a pause.
      EXPECT_GE(waited, 60000);
      EXPECT_LE(waited, 60000 + 5);
      Strings want = lock;
      want.push_back("Waited 1 minutes for " + (b / "data") + " : giving up");
      EXPECT_EQ(b.messages.shown, want);
    } else {
      EXPECT_EQ(b.messages.shown, lock);
    }
  }
}

// A guarded open that fails says why through *err, and shows nothing.
TEST(Guarded, AFailedOpenGivesItsReason) {
  DataBench b;
  int err = 0;
  EXPECT_EQ(GuardedOpen(b.ctx, b / "missing", "rb", ShareMode::kDenyNone, 16, &err), nullptr);
  EXPECT_EQ(err, ENOENT);
  b.Faults("open@data:1:EPERM");
  EXPECT_EQ(GuardedOpen(b.ctx, b / "data", "rb", ShareMode::kDenyNone, 16, &err), nullptr);
  EXPECT_EQ(err, EPERM);
  EXPECT_EQ(b.messages.shown, Strings{});
}

// Why an open failed, in the words a sysop can act on: the host path from
// the root, the kernel's refusal by its name (the platform's EPERM, its
// EACCES being the lock signal), what is not a regular file, and a name on
// a current drive there is none of or that has no DRIVE line.
TEST(ExplainOpenFailure, SaysWhy) {
  Bench b;
  b.ctx.platform.SetDriveMap({{'C', b.dir.path()}});
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string here(cwd);
  free(cwd);
  const struct {
    const char* name;
    int err;
    char current_drive;
    std::string message;
  } cases[] = {
      {"C:\\LISTS\\ALL.LST", EPERM, 0,
       "Cannot open C:\\LISTS\\ALL.LST (" + b.dir.path() + "/LISTS/ALL.LST) : Permission denied"},
      {"rel/name.txt", ENOENT, 0,
       "Cannot open rel/name.txt (" + here + "/rel/name.txt) : No such file or directory"},
      {"fifo", kNotRegularFile, 0, "fifo is not a regular file"},
      {"\\TOOLS\\X.TBL", kNoCurrentDrive, 0,
       "Cannot open \\TOOLS\\X.TBL (no current drive: VOLKENCFGPATH names none) : No such file "
       "or directory"},
      {"\\TOOLS\\X.TBL", ENOENT, 'D',
       "Cannot open \\TOOLS\\X.TBL (drive D: has no DRIVE line) : No such file or directory"},
      {"E:\\X.TBL", ENOENT, 0,
       "Cannot open E:\\X.TBL (drive E: has no DRIVE line) : No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b.ResetCounts();
    b.ctx.platform.SetCurrentDrive(c.current_drive);
    b.ctx.settings.ra_area_cfg =
        c.current_drive ? std::string(1, c.current_drive) + ":\\FILES.RA" : "";
    ExplainOpenFailure(b.ctx, c.name, c.err);
    EXPECT_EQ(b.messages.shown, Strings{c.message});
  }
}

}  // namespace
}  // namespace volken::test
