// Runs that meet files held by other processes: they wait, say so once, and
// go on when the file is free; ESC and signals end them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "e2e_fixture.h"

namespace volken::test {
namespace {

class Locks : public E2E {
 protected:
  std::unique_ptr<Child> Node(const std::vector<std::string>& args) {
    auto c = StartNode(args, dir_.path());
    EXPECT_TRUE(c->ready());
    return c;
  }
  // build/volken with `args`; with `typed_ahead` on a terminal where those
  // keys wait to be read.
  std::unique_ptr<Child> StartVolken(const std::vector<std::string>& args,
                                     const std::string& typed_ahead = "", bool pty = false) {
    std::vector<std::string> argv = {VolkenBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions o;
    o.cwd = dir_.path();
    o.pty_stdin = pty || !typed_ahead.empty();
    o.typed_ahead = typed_ahead;
    return std::make_unique<Child>(argv, o);
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // The run waits on the held file: it polls the keyboard once per try, so
  // once it has read the keys typed ahead it has tried that often, and it
  // has shown the two messages once. It ends well when the node lets go.
  void ExpectWaitThenGoOn(Child& node, const std::string& lock_message) {
    auto run = StartVolken({"volken.cfg", "/E"}, kSomeTries);
    ASSERT_TRUE(run->WaitFor(lock_message)) << run->output();
    ASSERT_TRUE(run->WaitTypedAheadRead()) << run->output();
    node.Release();
    EXPECT_EQ(run->Wait(), 0) << run->output();
    EXPECT_EQ(Count(run->output(), "Press ESC to stop program\n"), 1) << run->output();
    EXPECT_EQ(Count(run->output(), lock_message + "\n"), 1);
    EXPECT_NE(run->output().find("Successful Terminated"), std::string::npos);
  }
  // Keys that are not ESC, one per try of a waiting run: letters, Enter, an
  // arrow key and a function key (escape sequences).
  static constexpr const char* kSomeTries = "xq\r\x1b[A\x1b[15~";
};

// What a node holds, and whether the run must wait for it: region locks on
// exactly the last byte a read of the run covers (the area configuration,
// a header record, an index record), on the first byte behind it (which
// must not stop the run), and an open with a sharing mode.
TEST_F(Locks, HoldsTheRunWaitsForAndHoldsItPassesBy) {
  struct Case {
    const char* what;
    std::vector<std::string> hold;
    const char* lock_message;  // null: the run must not wait at all
  } cases[] = {
      {"whole area record", {"lock", "FILES.RA", "0", "168"}, "Area Write locked 0"},
      {"last byte of the area configuration",
       {"lock", "FILES.RA", "167", "1"},
       "Area Write locked 0"},
      {"first byte behind the area configuration", {"lock", "FILES.RA", "168", "1"}, nullptr},
      {"last byte of a header record",
       {"lock", "fdb/hdr/fdb1.hdr", "387", "1"},
       "Area Write locked 0"},
      {"first byte behind the header records", {"lock", "fdb/hdr/fdb1.hdr", "388", "1"}, nullptr},
      {"last byte of an index record",
       {"lock", "fdb/idx/fdb1.idx", "81", "1"},
       "Area Write locked 0"},
      {"first byte behind the index records", {"lock", "fdb/idx/fdb1.idx", "82", "1"}, nullptr},
      // A node reading with a read lock keeps writers out, not readers.
      {"a read lock on the area record", {"rlock", "FILES.RA", "0", "168"}, nullptr},
      {"a read lock on a file's header record",
       {"rlock", "fdb/hdr/fdb1.hdr", "194", "194"},
       nullptr},
      {"a read lock on the header text record, written in place",
       {"rlock", "fdb/hdr/fdb1.hdr", "0", "194"},
       "Area locked 0"},
      {"a deny-all open",
       {"share", "strip.tbl", "denyall", "rw"},
       "File is locked by another program : strip.tbl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One area whose header text is refreshed in place, which reads both
    // the header and the index records.
    Install(
        "area name=\"One\" path=\"one\"\nfdb 1\nheadertext desc=\"Header line\"\n"
        "file name=\"A.ZIP\" desc=\"Archive\"\ndir one\n",
        "ADDHEADERRA 1\r\nRAHEADER header.txt\r\n");
    WriteFile(dir_ / "header.txt", "Header line\r\n");
    auto node = Node(c.hold);
    if (c.lock_message != nullptr) {
      ExpectWaitThenGoOn(*node, c.lock_message);
    } else {
      // It ends without a wait (and a run that waits says so at once).
      auto run = StartVolken({"volken.cfg", "/E"});
      run->WaitUntil(
          [&] {
            return Count(run->output(), "Press ESC") != 0 ||
                   Count(run->output(), "Successful Terminated") != 0;
          },
          60);
      EXPECT_EQ(Count(run->output(), "Press ESC"), 0) << run->output();
      node->Release();
      EXPECT_EQ(run->Wait(), 0) << run->output();
    }
  }
}

// DOS refuses to rename a file another program holds open; under /U the
// run waits for the node to let go of the header file, then updates it.
TEST_F(Locks, RenameWaitsWhileAnotherProcessHasTheFileOpen) {
  Install("area name=\"One\" path=\"C:\\ONE\"\nfdb 1\nfile name=\"A.ZIP\" desc=\"Archive\"\n");
  for (const char* how : {"open", "share"}) {
    SCOPED_TRACE(how);
    std::vector<std::string> args = {how, "fdb/hdr/fdb1.hdr"};
    if (std::string(how) == "share") args.insert(args.end(), {"denynone", "r"});
    auto node = Node(args);
    auto run = StartVolken({"volken.cfg", "/U"}, kSomeTries);
    const std::string message = "Rename : file locked fdb\\hdr\\fdb1.hdr";
    ASSERT_TRUE(run->WaitFor(message)) << run->output();
    ASSERT_TRUE(run->WaitTypedAheadRead()) << run->output();
    EXPECT_TRUE(FileExists(dir_ / "fdb/hdr/fdb1.hdr"));  // not moved while held
    EXPECT_FALSE(FileExists(dir_ / "fdb/hdr/fdb1.bak"));
    node->Release();
    EXPECT_EQ(run->Wait(), 0) << run->output();
    EXPECT_EQ(Count(run->output(), message + "\n"), 1);
    EXPECT_FALSE(FileExists(dir_ / "fdb/hdr/fdb1.bak"));
  }
}

// A list file is put in place by a rename over the old one: while a node
// has the old list open the run waits, and says which file it waits for
// (the old list, not the new one beside it).
TEST_F(Locks, ARenameOverAHeldListNamesTheList) {
  Install(kDefaultInstallation + std::string("fdb 1\nfile name=\"A.ZIP\" desc=\"Archive\"\n"),
          "BEGIN\r\nEND\r\nBEGIN\r\nOUTFILE all.lst\r\nPATHLIST\r\nEND\r\n");
  WriteFile(dir_ / "all.lst", "the old list\r\n");
  auto node = Node({"open", "all.lst"});
  auto run = StartVolken({"volken.cfg", "/N"}, kSomeTries);
  const std::string message = "Rename : file locked all.lst";
  ASSERT_TRUE(run->WaitFor(message)) << run->output();
  ASSERT_TRUE(run->WaitTypedAheadRead()) << run->output();
  EXPECT_EQ(ReadFile(dir_ / "all.lst"), "the old list\r\n");
  node->Release();
  EXPECT_EQ(run->Wait(), 0) << run->output();
  EXPECT_EQ(ReadFile(dir_ / "all.lst"), "C:\\FILES\\UTIL\\A.ZIP\r\n");
}

TEST_F(Locks, DenyWriteHolderDoesNotStopAReader) {
  Install();
  auto node = Node({"share", "volken.cfg", "denywrite", "r"});
  RunResult r = Volken({"volken.cfg", "/N"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Count(r.out, "Press ESC"), 0);
}

// ESC pressed while the run waits ends it at once.
TEST_F(Locks, EscDuringAWaitAborts) {
  Install();
  auto node = Node({"lock", "FILES.RA", "0", "168"});
  auto run = StartVolken({"volken.cfg", "/N"}, "", /*pty=*/true);
  ASSERT_TRUE(run->WaitFor("Area Write locked 0")) << run->output();
  run->Send("\x1b");
  EXPECT_EQ(run->Wait(), 1);
  EXPECT_NE(run->output().find("User aborted program\n"), std::string::npos) << run->output();
  const std::vector<std::string> log = LogTexts();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "User aborted program");
}

// Only ESC aborts: keys typed while the run waits, read before the node
// lets go. A lone ESC ends the run; any other key, Enter, and the escape
// sequences of arrow and function keys (ESC and more bytes at once) change
// nothing.
TEST_F(Locks, OnlyEscAborts) {
  const struct {
    const char* what;
    std::string keys;
    bool aborts;
  } cases[] = {
      {"a letter", "x", false},
      {"Enter", "\r", false},
      {"a zero byte (Ctrl-@)", std::string(1, '\0'), false},
      {"an arrow key", "\x1b[A", false},
      {"a function key", "\x1bOP", false},
      {"F5", "\x1b[15~", false},
      {"ESC", "\x1b", true},
      {"a letter, then ESC", "x\x1b", true},
      {"ESC twice", "\x1b\x1b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install();
    auto node = Node({"lock", "FILES.RA", "0", "168"});
    auto run = StartVolken({"volken.cfg", "/N"}, c.keys);
    ASSERT_TRUE(run->WaitFor("Area Write locked 0")) << run->output();
    ASSERT_TRUE(run->WaitTypedAheadRead()) << run->output();
    node->Release();
    EXPECT_EQ(run->Wait(), c.aborts ? 1 : 0) << run->output();
    EXPECT_EQ(Count(run->output(), "User aborted program\n"), c.aborts ? 1 : 0) << run->output();
  }
}

TEST_F(Locks, SignalsAbort) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Install();
    auto node = Node({"lock", "FILES.RA", "0", "168"});
    auto run = StartVolken({"volken.cfg", "/N"});
    ASSERT_TRUE(run->WaitFor("Area Write locked 0")) << run->output();
    run->Signal(sig);
    EXPECT_EQ(run->Wait(), 1);
    EXPECT_NE(run->output().find("User aborted program\n"), std::string::npos) << run->output();
  }
}

// LOCKWAIT ends a wait on a node that never lets go as ESC would: the wait
// names the node, the run gives up once the limit has passed (on a clock
// sixty times as fast: a minute passes in a second), what it was updating
// is put back, and standard error gets the lines that need action.
TEST_F(Locks, LockWaitGivesUpOnANodeThatNeverLetsGo) {
  using Strings = std::vector<std::string>;
  const struct {
    const char* what;
    std::vector<std::string> hold;
    std::vector<std::string> args;
    std::string held;  // as the run names it
    std::string lock_message;
    Strings err;
  } cases[] = {
      {"a record of the area configuration",
       {"lock", "FILES.RA", "0", "168"},
       {"volken.cfg", "/E"},
       "FILES.RA",
       "Area Write locked 0",
       {"Waited 1 minutes for FILES.RA : giving up"}},
      {"the header text, once the area is moved aside",
       {"share", "header.txt", "denyall", "rw"},
       {"volken.cfg", "/U"},
       "header.txt",
       "File is locked by another program : header.txt",
       {"Waited 1 minutes for header.txt : giving up",
        "Error : Renaming fdb\\txt\\fdb1.bak in fdb\\txt\\fdb1.txt",
        "Error : Renaming fdb\\hdr\\fdb1.bak in fdb\\hdr\\fdb1.hdr",
        "Error : Renaming fdb\\idx\\fdb1.bak in fdb\\idx\\fdb1.idx",
        "Area 1 : its file base is back as it was before the run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install(
        "area name=\"One\" path=\"one\"\nfdb 1\nfile name=\"A.ZIP\" desc=\"Archive\"\n"
        "dir one\n",
        "LOCKWAIT 1\r\nADDHEADERRA 1\r\nRAHEADER header.txt\r\n");
    WriteFile(dir_ / "header.txt", "Header line\r\n");
    const auto before = Snapshot();
    auto node = Node(c.hold);
    RunOptions o;
    UseFakeTime(o, "2026-01-02 03:04:05");
    o.env.push_back("FAKETIME=+0 x60");
    RunResult r = Volken(c.args, o);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const Strings out = Lines(r.out);
    const auto held = std::find(
        out.begin(), out.end(),
        c.held + " is held by volken-nodesim (process " + std::to_string(node->pid()) + ")");
    ASSERT_NE(held, out.end()) << r.out;
    ASSERT_GE(out.end() - held, 4);
    EXPECT_EQ(Strings(held + 1, held + 4),
              (Strings{"Press ESC to stop program", c.lock_message, c.err.front()}));
    EXPECT_EQ(Lines(r.err), c.err);
    EXPECT_EQ(LogTexts().back(), c.err.back());
    EXPECT_SAME_FILES(Snapshot(), before);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    node->Release();
  }
}

// Two installations run from one working directory would share its
// AREATMP.STC and log: the second run is refused there too.
TEST_F(Locks, OneRunPerWorkingDirectory) {
  Install();
  WriteFile(dir_ / "other.cfg",
            "VOLKENCFGPATH OTHER.RA\r\nGRPPATH FGROUPS.RA\r\nVOLKENPATH fdb\r\n"
            "STRIPTABLE strip.tbl\r\nLOGO logo.bin\r\n");
  std::filesystem::copy_file(dir_ / "FILES.RA", dir_ / "OTHER.RA");
  auto node = Node({"lock", "FILES.RA", "0", "168"});
  auto first = StartVolken({"volken.cfg", "/N"});
  ASSERT_TRUE(first->WaitFor("Area Write locked 0")) << first->output();
  RunResult second = Volken({"other.cfg", "/N"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(Lines(second.out).back(), "volken is already running in this directory");
  node->Release();
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(Volken({"other.cfg", "/N"}).exit_code, 0);
}

TEST_F(Locks, OneRunPerInstallation) {
  Install();
  auto node = Node({"lock", "FILES.RA", "0", "168"});
  auto first = StartVolken({"volken.cfg", "/N"});
  ASSERT_TRUE(first->WaitFor("Area Write locked 0")) << first->output();
  RunResult second = Volken({"volken.cfg", "/E"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(Lines(second.out).back(), "volken is already running on this installation");
  node->Release();
  EXPECT_EQ(first->Wait(), 0);
}

}  // namespace
}  // namespace volken::test
