// The console without a terminal: which lines reach standard output and
// standard error, and in what bytes.
#include "run/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace volken {
namespace {

// What a file holds, read from its start.
std::string Contents(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

struct Files {
  Files() : out(std::tmpfile()), err(std::tmpfile()) {}
  ~Files() {
    std::fclose(out);
    std::fclose(err);
  }
  FILE* out;
  FILE* err;
};

// One of each class; only what is not progress goes to standard error, and
// a quiet run shows standard output nothing else.
TEST(PlainConsole, ClassesDecideWhatStandardErrorGets) {
  const std::pair<const char*, MessageClass> messages[] = {
      {"Decoding Area .... : 1 One", MessageClass::kProgress},
      {"Unknown keyword in volken.cfg line 6 : WRAPX 1", MessageClass::kWarning},
      {"Enable to create FILES.BBS : missing\\files.bbs", MessageClass::kFailure},
      {"Enable to read Strip characters table", MessageClass::kFatal},
  };
  const std::string action =
      "Unknown keyword in volken.cfg line 6 : WRAPX 1\n"
      "Enable to create FILES.BBS : missing\\files.bbs\n"
      "Enable to read Strip characters table\n";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    Files f;
    {
      ScreenDisplay d(f.out, f.err, quiet);
      for (const auto& [text, cls] : messages) d.Message(text, cls);
      d.Leave(false);
    }
    EXPECT_EQ(Contents(f.out), quiet ? action : "Decoding Area .... : 1 One\n" + action);
    EXPECT_EQ(Contents(f.err), action);
  }
}

// Standard error and output on one file (2>&1, or one pipe as cron makes
// it): every line once.
TEST(PlainConsole, OneFileForBothGetsEachLineOnce) {
  FILE* both = std::tmpfile();
  FILE* err = fdopen(dup(fileno(both)), "w");
  {
    ScreenDisplay d(both, err);
    d.Message("Updating general filelists Statistics", MessageClass::kProgress);
    d.Message("Terminated with errors", MessageClass::kFailure);
  }
  std::fclose(err);
  EXPECT_EQ(Contents(both), "Updating general filelists Statistics\nTerminated with errors\n");
  std::fclose(both);
}

// Every byte as its code page 437 glyph in UTF-8: ESC, BEL and the other
// control bytes never reach a terminal, and the high half shows as on the
// PC.
TEST(PlainConsole, LinesAreCodePage437AsUtf8) {
  Files f;
  {
    ScreenDisplay d(f.out, f.err);
    d.Message(std::string("Area \x1b]0;OWNED\x07\x1b[2J \x84\xB0\x7F\x01"), MessageClass::kWarning);
  }
  const std::string want = "Area \u2190]0;OWNED\u2022\u2190[2J \u00e4\u2591\u2302\u263a\n";
  EXPECT_EQ(Contents(f.out), want);
  EXPECT_EQ(Contents(f.err), want);
}

}  // namespace
}  // namespace volken
