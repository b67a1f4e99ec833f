#include "config/main_config.h"

#include <gtest/gtest.h>

#include "config/strip_table.h"

namespace volken {
namespace {

RunSettings Apply(std::initializer_list<std::string> lines,
                  std::vector<std::string>* fbbs = nullptr) {
  RunSettings s;
  for (const std::string& l : lines) ApplyConfigLine(l, s, fbbs);
  return s;
}

TEST(MainConfig, KeywordRules) {
  EXPECT_EQ(Apply({"linelen 45\n"}).linelen, 45);
  EXPECT_EQ(Apply({"  DOWRAP 1   ; reformat\r\n"}).dowrap, 1);
  // Prefix matching: only as many letters as the keyword has are compared.
  EXPECT_EQ(Apply({"WRAPPING 1"}).wrap, 0);  // "PING 1" reads no number
  EXPECT_EQ(Apply({"WRAP1"}).wrap, 1);
  // A number keyword without a number sets 0.
  for (const char* l : {"WRAP", "WRAP ON", "WRAP=1"}) EXPECT_EQ(Apply({"WRAP 1", l}).wrap, 0) << l;
  // Numbers C-style, kept modulo 65536 (not saturated).
  EXPECT_EQ(Apply({"FIRSTX 65537"}).firstx, 1);
  EXPECT_EQ(Apply({"FIRSTX 99999999999999999999"}).firstx, static_cast<int16_t>(0xFFFF));
  EXPECT_EQ(Apply({"FIRSTX -1"}).firstx, -1);
  EXPECT_EQ(Apply({"FIRSTX  \t +7x"}).firstx, 7);
  EXPECT_EQ(Apply({"DESCBEGIN 124"}).desc_begin, 124);
  // Last line wins; /R's DOWRAP is switched off again by 'DOWRAP 0'.
  RunSettings s;
  s.dowrap = 1;
  ApplyConfigLine("DOWRAP 0", s, nullptr);
  EXPECT_EQ(s.dowrap, 0);
  // Keywords in table order: VOLKENCFGPATH before VOLKENPATH; STRIPHIGH vs STRIPTABLE.
  RunSettings t = Apply({"VOLKENCFGPATH c:\\ra\\files.ra", "VOLKENPATH c:\\ra\\fdb",
                         "STRIPTABLE strip.tbl", "STRIPHIGH 1"});
  EXPECT_EQ(t.ra_area_cfg, "c:\\ra\\files.ra");
  EXPECT_EQ(t.ra_base_path, "c:\\ra\\fdb");
  EXPECT_EQ(t.strip_table, "strip.tbl");
  EXPECT_EQ(t.strip_high, 1);
  // ADDBLANK inside a list block sets the main setting too (blocks are not known here).
  EXPECT_EQ(Apply({"BEGIN", "ADDBLANK 1", "END FILES"}).add_blank, 1);
  // Unknown lines, empty lines, comments change nothing.
  RunSettings u = Apply({"", "; comment", "NOSUCH 5", "\x01\xff\xfe garbage"});
  EXPECT_EQ(u.linelen, 0);
  EXPECT_TRUE(u.logo.empty());
}

TEST(MainConfig, TextValues) {
  EXPECT_EQ(Apply({"RAHEADER \"c:\\ra files\\header.txt\""}).ra_header, "c:\\ra files\\header.txt");
  EXPECT_EQ(Apply({"RAHEADER c:\\ra files\\header.txt"}).ra_header, "c:\\ra");
  EXPECT_EQ(Apply({"LOGO"}).logo, "");
  // No value keeps the previous content.
  EXPECT_EQ(Apply({"LOGO a.bin", "LOGO", "LOGO   "}).logo, "a.bin");
  // A tab alone after the keyword is no separator.
  EXPECT_EQ(Apply({"LOGO\tx.bin"}).logo, "");
  // Unclosed quote runs to the end of the line.
  EXPECT_EQ(Apply({"LOGO \"my logo.bin"}).logo, "my logo.bin");
  // Longer than 80 characters: kept whole.
  std::string longname(200, 'x');
  EXPECT_EQ(Apply({"LOGO " + longname}).logo, longname);
  std::vector<std::string> fbbs;
  Apply({"FBBSFMT one.tpl", "FBBSFMT", "FBBSFMT two.tpl"}, &fbbs);
  EXPECT_EQ(fbbs, (std::vector<std::string>{"one.tpl", "two.tpl"}));
}

TEST(MainConfig, GetKeywordValue) {
  struct Case {
    const char* line;
    const char* value;  // nullptr: none
  } cases[] = {
      {"KEY value", "value"},  {"KEY   \t value rest", "value"},
      {"KEY\tvalue", nullptr}, {"KEY", nullptr},
      {"KEY    ", nullptr},    {"KEY \"a b\" c", "a b"},
      {"KEY \"\"", ""},        {"KEY a\tb", "a"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> v = GetKeywordValue(c.line);
    if (c.value == nullptr) {
      EXPECT_FALSE(v.has_value()) << c.line;
    } else {
      ASSERT_TRUE(v.has_value()) << c.line;
      EXPECT_EQ(*v, c.value) << c.line;
    }
  }
}

TEST(MainConfig, DriveLines) {
  RunSettings s = Apply({"DRIVE C /srv/ra", "drive d: \"/srv/my files\"", "DRIVE E", "DRIVEF /x"});
  EXPECT_EQ(s.drives.size(), 2u);
  EXPECT_EQ(s.drives['C'], "/srv/ra");
  EXPECT_EQ(s.drives['D'], "/srv/my files");
}

std::string Table(std::initializer_list<std::string> lines) {
  StripTableBuilder b;
  for (const std::string& l : lines) b.AddLine(l);
  return std::string(b.table().view());
}

std::string Range(int first, int last) {
  std::string s;
  for (int c = first; c <= last; ++c) s += static_cast<char>(c);
  return s;
}

TEST(StripTable, ColumnRules) {
  EXPECT_EQ(Table({"176 223\n"}), Range(176, 223));
  EXPECT_EQ(Table({"1 255\n"}), Range(1, 5));  // second number from the fifth character
  EXPECT_EQ(Table({"219\n", "65\n"}),
            "\xdb"
            "A");
  EXPECT_EQ(Table({"200 100\n"}), "");
  EXPECT_EQ(Table({"176 223\n", "\n"}), Range(176, 223) + "\xb0");
  EXPECT_EQ(Table({"176 223\n", "; comment\n"}), Range(176, 223) + "\xb0");
  // A blank line first adds code 0, which ends the table for its users.
  EXPECT_EQ(Table({"\n", "176 180\n"}), "");
  EXPECT_EQ(Table({"300 301\n"}), ",-");
  EXPECT_EQ(Table({}), "");
  // Duplicates are kept.
  EXPECT_EQ(Table({"65\n", "65\n"}), "AA");
}

TEST(StripTable, MoreThan255CodesAreIgnored) {
  std::string t = Table({"1   200\n", "1   200\n"});
  EXPECT_EQ(t.size(), 255u);
  EXPECT_EQ(t, Range(1, 200) + Range(1, 55));
}

}  // namespace
}  // namespace volken
