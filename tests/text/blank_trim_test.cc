/*
 * Checks the blank trimmers and the configuration line cleaner, both on std::string and on
 * zero-terminated char buffers, and the 16-bit number reader. One case table feeds both forms, so
 * they have to agree. Each call there starts from a fresh copy, so no result depends on the call
 * before.
 */
#include "text/blank_trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace volken {
namespace {

// The three results each start from `in`; they are not steps of a chain.
struct TrimCase {
  std::string in;
  std::string trailing;  // TrimTrailing
  std::string leading;   // TrimLeading
  std::string clean;     // CleanCfgLine
};

// Each case runs through the std::string and the char buffer forms.
std::vector<TrimCase> TrimCases() {
  // CleanCfgLine trims first and then cuts at a ';', CR or LF, so the blank before a ';' stays,
  // and quotes do not protect a ';'. Literals are split after \xff because the letters a and b
  // would otherwise be read as more hex digits.
  return {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"abc \r\n", "abc", "abc \r\n", "abc"},
      {"\t  x y", "\t  x y", "x y", "x y"},
      {"  LINELEN 40 ; width\r\n", "  LINELEN 40 ; width", "LINELEN 40 ; width\r\n", "LINELEN 40 "},
      {"; comment", "; comment", "; comment", ""},
      {"\t\r\n", "", "", ""},
      {"KEY value ;note", "KEY value ;note", "KEY value ;note", "KEY value "},
      {"KEY \"a;b\"", "KEY \"a;b\"", "KEY \"a;b\"", "KEY \"a"},
      // Bytes 128..255 are not blanks, control bytes are.
      {"\xff"
       "ab\xff",
       "\xff"
       "ab\xff",
       "\xff"
       "ab\xff",
       "\xff"
       "ab\xff"},
      {"\x01\x1f"
       "a\x7f \x01",
       "\x01\x1f"
       "a\x7f",
       "a\x7f \x01", "a\x7f"},
      {"\xa0 x \xa0", "\xa0 x \xa0", "\xa0 x \xa0", "\xa0 x \xa0"},
      // A CR inside the line cuts it after the trim.
      {" A\rB ", " A\rB", "A\rB ", "A"},
      {"A\nB", "A\nB", "A\nB", "A"},
  };
}

TEST(BlankTrim, StringForms) {
  for (const TrimCase& c : TrimCases()) {
    std::string s = c.in;
    EXPECT_EQ(TrimTrailing(s), c.trailing) << c.in;
    s = c.in;
    EXPECT_EQ(TrimLeading(s), c.leading) << c.in;
    s = c.in;
    EXPECT_EQ(CleanCfgLine(s), c.clean) << c.in;
  }
}

TEST(BlankTrim, CharBufferForms) {
  for (const TrimCase& c : TrimCases()) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    EXPECT_STREQ(TrimTrailing(buf.data()), c.trailing.c_str()) << c.in;
    buf.assign(c.in.begin(), c.in.end());
    buf.push_back('\0');
    EXPECT_STREQ(TrimLeading(buf.data()), c.leading.c_str()) << c.in;
    buf.assign(c.in.begin(), c.in.end());
    buf.push_back('\0');
    EXPECT_STREQ(CleanCfgLine(buf.data()), c.clean.c_str()) << c.in;
  }
}

TEST(BlankTrim, CharBufferStopsAtTerminator) {
  char buf[] = "ab  \0  cd  ";
  EXPECT_STREQ(TrimTrailing(buf), "ab");
  EXPECT_EQ(buf[5], ' ');  // behind the terminator: untouched
  char lead[] = "  ab\0zz";
  EXPECT_STREQ(TrimLeading(lead), "ab");
  // Shifting the whole array left by two blanks would bring its last zero byte to index 5.
  EXPECT_EQ(lead[5], 'z');
}

// Values wrap at 65536: -2 becomes 65534 and 70000 becomes 4464. Text without digits gives 0.
TEST(ReadNumber16, ReadsLikeAtoiModulo65536) {
  EXPECT_EQ(ReadNumber16("  42abc"), 42);
  EXPECT_EQ(ReadNumber16("x"), 0);
  EXPECT_EQ(ReadNumber16("-2"), 65534);
  EXPECT_EQ(ReadNumber16("65536"), 0);
  EXPECT_EQ(ReadNumber16("70000"), 70000 - 65536);
}

}  // namespace
}  // namespace volken
