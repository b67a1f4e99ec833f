// The entries and the header of the top-ten report as ExpandTopTenLine
// builds them: the codes of the report, the entry codes of the file, and
// the FDESC column for the cases the report's rules name.
#include <gtest/gtest.h>

#include <string>

#include "core/context.h"
#include "platform/platform.h"
#include "reports/top_ten_report.h"

namespace volken {
namespace {

class TopTenLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.settings.count_digit = 3;
    ctx_.settings.strip_codes = "\xB0\xB1\xB2";
    file_.area_number = 7;
    file_.area.set_name("Utilities");
    file_.header.set_name("PKZ204G.EXE");
    file_.header.set_downloads(41);
  }
  std::string Entry(std::string text, const std::string& desc, int max_lines, int position = 1) {
    file_.description = desc;
    ExpandTopTenLine(ctx_, text, &file_, position, max_lines, "");
    return text;
  }

  RunContext ctx_{RealPlatform()};
  TopTenFile file_;
};

// The codes of the report in an entry and in the header.
TEST_F(TopTenLine, Codes) {
  EXPECT_EQ(Entry("%POS# %AA## %AN@@@@@@@@ %FN@@@@@@@@@@@ %DC@@ [%TITLE@]\r\n", "", 0, 2),
            "    2     7 Utilities   PKZ204G.EXE    [041] [       ]\r\n");
  // A shortened name finds the first code it begins; a narrower field cuts.
  EXPECT_EQ(Entry("%P@ %AN@@@\r\n", "", 0, 12), "12  Utilit\r\n");
  // No entry: AA and AN empty, POS 0, the title; FDESC left as written.
  std::string header = "%TITLE@@@@ [%AA#][%AN@][%POS] %FDESC@@\r\nnext %FDESC\r\n";
  ExpandTopTenLine(ctx_, header, nullptr, 0, 0, "Top ten");
  EXPECT_EQ(header, "Top ten    [    ][    ][0   ] %FDESC@@\r\nnext %FDESC\r\n");
}

TEST_F(TopTenLine, DescriptionColumn) {
  struct Case {
    const char* what;
    std::string tmpl;
    std::string desc;
    int max_lines;
    bool reformat;
    std::string expect;
  };
  const std::string kLine = "<%FDESC@@>\r\n";  // a field of 8 columns
  const Case cases[] = {
      {"a piece as wide as the field, then a line break: one copy with an empty field", kLine,
       "abcdefgh\r\nxy", 5, false, "<abcdefgh>\r\n<        >\r\n<xy      >\r\n"},
      {"as wide as the field at the end: one copy", kLine, "abcdefgh", 5, false, "<abcdefgh>\r\n"},
      {"an empty description: one copy with a blank field", kLine, "", 5, false, "<        >\r\n"},
      {"no description lines: the line is left out", "top\r\n" + kLine + "end\r\n", "abc", 0, false,
       "top\r\nend\r\n"},
      {"not reformatted: pieces of the width, a new copy at every line break", kLine,
       "abcdefghijklmnopqrst\r\nuv", 9, false,
       "<abcdefgh>\r\n<ijklmnop>\r\n<qrst    >\r\n<uv      >\r\n"},
      {"cut after the most lines", kLine, "abcdefghijklmnopqrst\r\nuv", 2, false,
       "<abcdefgh>\r\n<ijklmnop>\r\n"},
      {"reformatted: joined and wrapped to the field", kLine, "one two three four\r\nfive", 9, true,
       "<one two >\r\n<three   >\r\n<four    >\r\n<five    >\r\n"},
      {"a strip-table character keeps it from being reformatted", kLine, "one two\xB1three four", 9,
       true, "<one two\xB1>\r\n<three fo>\r\n<ur      >\r\n"},
      {"the other lines stay; every copy has the line's other fields",
       "%FN@@@@@@@@@@@\r\n  %FN@@@@@@@@ %FDESC@@\r\n--\r\n", "ab\r\ncd", 5, false,
       "PKZ204G.EXE   \r\n  PKZ204G.EXE ab      \r\n  PKZ204G.EXE cd      \r\n--\r\n"},
      {"FDESC on the template's first line", "%FDESC@@ %POS\r\nend\r\n", "ab\r\ncd", 5, false,
       "ab       1   \r\ncd       1   \r\nend\r\n"},
      {"the template's last line without a line feed: CR LF between the copies", "top\r\n[%FDESC@]",
       "abc\r\nd", 5, false, "top\r\n[abc    ]\r\n[d      ]"},
      {"a right-aligned field: one copy, the field blank", "<%FDESC##>\r\n", "abc", 5, true,
       "<        >\r\n"},
      {"\"%FDESC\" is searched as written: a lower-case code stays", "<%fdesc@@>\r\n", "abc", 5,
       false, "<%fdesc@@>\r\n"},
  };
  for (const Case& c : cases) {
    ctx_.settings.dowrap = c.reformat;
    ctx_.settings.wrap = c.reformat;
    EXPECT_EQ(Entry(c.tmpl, c.desc, c.max_lines), c.expect) << c.what;
  }
}

// However many lines the description has, nothing of it is cut but by the
// most lines.
TEST_F(TopTenLine, GrowsWithTheDescription) {
  std::string desc;
  for (int i = 0; i < 3000; ++i) desc += "012345678\r\n";
  const std::string out = Entry(std::string(200, '.') + "%FDESC@@@@\r\n", desc, 3000);
  EXPECT_EQ(out.size(), 3000u * 212);
  EXPECT_EQ(out.substr(out.size() - 12), "012345678 \r\n");
}

}  // namespace
}  // namespace volken
