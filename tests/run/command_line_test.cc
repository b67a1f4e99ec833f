#include "run/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace volken {
namespace {

RunSettings Parse(std::vector<const char*> args, bool* go_on = nullptr) {
  args.insert(args.begin(), "volken");
  RunSettings s;
  bool r = ParseCommandLine(static_cast<int>(args.size()), args.data(), s);
  if (go_on) *go_on = r;
  return s;
}

TEST(CommandLine, ConfigFileName) {
  std::vector<const char*> a = {"volken"};
  EXPECT_EQ(ConfigFileName(1, a.data()), "tivekcfg.cfg");
  a = {"volken", "/E"};
  EXPECT_EQ(ConfigFileName(2, a.data()), "tivekcfg.cfg");
  a = {"volken", "my.cfg", "other.cfg"};
  EXPECT_EQ(ConfigFileName(3, a.data()), "my.cfg");
}

TEST(CommandLine, Switches) {
  RunSettings s = Parse({"my.cfg", "/f", "10", "/l", "12", "/u"});
  EXPECT_EQ(s.first_area, 10);
  EXPECT_EQ(s.last_area, 12);
  EXPECT_EQ(s.update, 1);
  EXPECT_EQ(s.export_bbs, 0);
  // /F takes the next argument whatever it is.
  s = Parse({"my.cfg", "/F10", "/L20"});
  EXPECT_EQ(s.first_area, 0);
  EXPECT_EQ(s.last_area, 0);
  EXPECT_EQ(Parse({"/F", "-1"}).first_area, 65535);
  EXPECT_EQ(Parse({"/F", "3", "/F", "4"}).first_area, 4);
  // /F or /L as the last argument: 0.
  EXPECT_EQ(Parse({"/F", "3", "/F"}).first_area, 0);
  EXPECT_EQ(Parse({"/L", "3", "/L"}).last_area, 0);
  s = Parse({"/Export", "/n", "/R", "/d", "/Q", "/", "x"});
  EXPECT_EQ(s.export_bbs, 1);
  EXPECT_EQ(s.make_lists, 1);
  EXPECT_EQ(s.dowrap, 1);
  EXPECT_EQ(s.force_db, 1);
  bool go_on = true;
  Parse({"my.cfg", "/E", "/?"}, &go_on);
  EXPECT_FALSE(go_on);
}

}  // namespace
}  // namespace volken
