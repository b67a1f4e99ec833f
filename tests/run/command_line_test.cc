#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace volken {
namespace {

using Strings = std::vector<std::string>;
using Action = CommandLine::Action;

struct Parsed {
  CommandLine cl;
  RunSettings s;
};

Parsed Parse(std::vector<const char*> args) {
  // The parser gets an argv whose element 0 is the program, so the first string of a test is
  // argument 1, the place where a configuration name may stand. The vector is a copy, and the case
  // tables stay unchanged.
  args.insert(args.begin(), "volken");
  Parsed p;
  p.cl = ParseCommandLine(static_cast<int>(args.size()), args.data(), p.s);
  return p;
}

TEST(CommandLine, ConfigurationFile) {
  struct Case {
    std::vector<const char*> args;
    const char* cfg;
  } cases[] = {
      {{}, "tivekcfg.cfg"},
      {{"/E"}, "tivekcfg.cfg"},
      {{"my.cfg", "other.cfg"}, "my.cfg"},
      // An absolute path is a file, not a switch; switch forms stay switches.
      {{"/etc/volken/volken.cfg", "/E", "/U"}, "/etc/volken/volken.cfg"},
      {{"/export"}, "tivekcfg.cfg"},
      {{"/?"}, "tivekcfg.cfg"},
      {{"/F", "3"}, "tivekcfg.cfg"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.args).cl.cfg_name, c.cfg) << c.args.size();
  // A first argument naming an existing file at the root is that file.
  EXPECT_EQ(Parse({"/proc/self/status"}).cl.cfg_name, "/proc/self/status");
}

TEST(CommandLine, Switches) {
  Parsed p = Parse({"my.cfg", "/f", "10", "/l", "12", "/u"});
  EXPECT_EQ(p.s.first_area, 10);
  EXPECT_EQ(p.s.last_area, 12);
  EXPECT_EQ(p.s.update, 1);
  EXPECT_EQ(p.s.export_bbs, 0);
  EXPECT_EQ(p.cl.notes, Strings{});
  // A negative number wraps to 16 bits: -1 gives 65535. When a switch is repeated, the later value
  // replaces the earlier one.
  EXPECT_EQ(Parse({"/F", "-1"}).s.first_area, 65535);
  EXPECT_EQ(Parse({"/F", "3", "/F", "4"}).s.first_area, 4);
  // /F or /L as the last argument: 0.
  EXPECT_EQ(Parse({"/F", "3", "/F"}).s.first_area, 0);
  EXPECT_EQ(Parse({"/L", "3", "/L"}).s.last_area, 0);
  p = Parse({"/Export", "/n", "/R", "/d"});
  EXPECT_EQ(p.s.export_bbs, 1);
  EXPECT_EQ(p.s.make_lists, 1);
  EXPECT_EQ(p.s.dowrap, 1);
  EXPECT_EQ(p.s.force_db, 1);
  EXPECT_EQ(Parse({"my.cfg", "/E", "/?"}).cl.action, Action::kUsage);
}

TEST(CommandLine, AreaNumbers) {
  struct Case {
    // Rows need at least two arguments, because the failure messages below print args[1].
    std::vector<const char*> args;
    uint16_t first, last;
    Strings notes;
  } cases[] = {
      // Digits attached are the number; nothing further is consumed.
      {{"cfg", "/F3", "/L3", "/U"}, 3, 3, {}},
      {{"cfg", "/f20", "/l-1"}, 20, 65535, {}},
      // The separate form as before, even when the next argument is a switch.
      {{"cfg", "/F", "10", "/L", "12"}, 10, 12, {}},
      {{"cfg", "/F", "/L20"}, 0, 0, {"/F reads its number from /L20"}},
      {{"cfg", "/L", "/E"}, 0, 0, {"/L reads its number from /E"}},
      {{"cfg", "/First", "5"}, 5, 0, {}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.s.first_area, c.first) << c.args[1];
    EXPECT_EQ(p.s.last_area, c.last) << c.args[1];
    EXPECT_EQ(p.cl.notes, c.notes) << c.args[1];
  }
  EXPECT_EQ(Parse({"cfg", "/L", "/E"}).s.export_bbs, 0);  // consumed as the number
}

TEST(CommandLine, WhatIsIgnoredIsSaid) {
  Parsed p = Parse({"my.cfg", "other.cfg", "/Q", "/", "/E"});
  EXPECT_EQ(p.cl.notes,
            (Strings{"Argument other.cfg ignored", "Switch /Q ignored", "Switch / ignored"}));
  EXPECT_EQ(p.s.export_bbs, 1);
  EXPECT_EQ(Parse({"/E", "x"}).cl.notes, Strings{"Argument x ignored"});
}

// The dash forms are the slash forms: the letter after the dash counts, in
// either case, and /F and /L read their numbers alike.
TEST(CommandLine, DashForms) {
  struct Case {
    std::vector<const char*> args;
    std::vector<const char*> slash;  // the same in slash forms
  } cases[] = {
      {{"my.cfg", "-E", "-U"}, {"my.cfg", "/E", "/U"}},
      {{"my.cfg", "-n", "-d", "-r"}, {"my.cfg", "/N", "/D", "/R"}},
      {{"my.cfg", "-F", "3", "-L", "20", "-E"}, {"my.cfg", "/F", "3", "/L", "20", "/E"}},
      {{"my.cfg", "-F3", "-L20"}, {"my.cfg", "/F3", "/L20"}},
      {{"my.cfg", "-F", "-1"}, {"my.cfg", "/F", "-1"}},
      {{"-E"}, {"/E"}},
      {{"-E", "my.cfg"}, {"/E", "my.cfg"}},
      {{"my.cfg", "-Q", "-"}, {"my.cfg", "/Q", "/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Parsed dash = Parse(c.args), slash = Parse(c.slash);
    EXPECT_EQ(dash.cl.cfg_name, slash.cl.cfg_name);
    EXPECT_EQ(dash.s.first_area, slash.s.first_area);
    EXPECT_EQ(dash.s.last_area, slash.s.last_area);
    EXPECT_EQ(dash.s.export_bbs, slash.s.export_bbs);
    EXPECT_EQ(dash.s.update, slash.s.update);
    EXPECT_EQ(dash.s.make_lists, slash.s.make_lists);
    EXPECT_EQ(dash.s.force_db, slash.s.force_db);
    EXPECT_EQ(dash.s.dowrap, slash.s.dowrap);
    EXPECT_EQ(dash.cl.notes.size(), slash.cl.notes.size());
  }
  EXPECT_EQ(Parse({"my.cfg", "-F", "-L20"}).cl.notes, Strings{"-F reads its number from -L20"});
  EXPECT_EQ(Parse({"my.cfg", "-F", "-1"}).cl.notes, Strings{});
  EXPECT_EQ(Parse({"my.cfg", "-?"}).cl.action, Action::kUsage);
}

// -q anywhere, and no argument of the rest: the configuration file may
// follow it.
TEST(CommandLine, Quiet) {
  for (std::vector<const char*> args : {std::vector<const char*>{"-q", "my.cfg", "-E"},
                                        {"my.cfg", "--quiet", "/E"},
                                        {"my.cfg", "/E", "-q"}}) {
    Parsed p = Parse(args);
    EXPECT_TRUE(p.cl.quiet);
    EXPECT_EQ(p.cl.cfg_name, "my.cfg");
    EXPECT_EQ(p.s.export_bbs, 1);
    EXPECT_EQ(p.cl.notes, Strings{});
  }
  EXPECT_FALSE(Parse({"my.cfg", "/E"}).cl.quiet);
  // A number of /F is a number, whatever comes after.
  EXPECT_EQ(Parse({"my.cfg", "/F", "-q", "4"}).s.first_area, 4);
}

TEST(CommandLine, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).cl.action, Action::kHelp);
  // Help is recognised after other arguments too, and takes precedence over running.
  EXPECT_EQ(Parse({"my.cfg", "/E", "-h"}).cl.action, Action::kHelp);
  EXPECT_EQ(Parse({"--version"}).cl.action, Action::kVersion);
  EXPECT_EQ(Parse({"my.cfg", "/E"}).cl.action, Action::kRun);
}

}  // namespace
}  // namespace volken
