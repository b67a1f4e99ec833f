/*
 * Tables of inputs and expected outputs pin down how a description's lines get an indent or a
 * one-byte prefix, and how a separator is filled from a repeating pattern. The two line layouts
 * replace whatever the output string held, hence the "stale" start value. FillPattern instead
 * appends to its target.
 */
#include "text/desc_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace volken {
namespace {

DescSettings Layout(int firstx, int descbegin) {
  DescSettings s;
  s.firstx = firstx;
  s.descbegin = descbegin;
  return s;
}

struct LayoutCase {
  int firstx;
  std::string in;
  std::string out;
};

TEST(IndentDesc, Cases) {
  // A line ends at LF, so a lone CR stays text. A missing last line end is added as CR LF, a
  // present one opens no further line, and empty text still gives one indented line.
  const std::vector<LayoutCase> cases = {
      {3, "one\r\ntwo", "   one\r\n   two\r\n"},
      {3, "one\r\n", "   one\r\n"},
      {3, "", "   \r\n"},
      {0, "", "\r\n"},
      {0, "one", "one\r\n"},
      {-2, "one\r\ntwo", "one\r\ntwo\r\n"},
      {2, "a\nb", "  a\n  b\r\n"},
      {2, "a\r\n\r\nb", "  a\r\n  \r\n  b\r\n"},
      {1, "a\rb", " a\rb\r\n"},
  };
  for (const LayoutCase& c : cases) {
    std::string out = "stale";
    IndentDesc(c.in, out, Layout(c.firstx, 0));
    EXPECT_EQ(out, c.out) << "'" << c.in << "' firstx " << c.firstx;
  }
}

TEST(IndentDesc, LargeFirstxIsNotCut) {
  std::string desc;
  for (int i = 0; i < 100; ++i) desc += "line of text\r\n";
  std::string out;
  IndentDesc(desc, out, Layout(5000, 0));
  EXPECT_EQ(out.size(), desc.size() + 100u * 5000u);
  // The first output line takes 5000 blanks plus 14 bytes of text and line end, so the second
  // indent starts at 5014.
  EXPECT_EQ(out.substr(5000 + 14, 5000), std::string(5000, ' '));
}

struct PrefixCase {
  int descbegin;
  std::string in;
  std::string out;
};

TEST(PrefixDesc, Cases) {
  // The last literal is split because \xb3a would be read as one hex escape.
  const std::vector<PrefixCase> cases = {
      {124, "one\r\ntwo", "|one\r\n|two\r\n"},
      {124, "one\r\n", "|one\r\n"},
      {124, "", "|\r\n"},
      {256 + 124, "one", "|one\r\n"},         // the low byte
      {256, "one\r\ntwo", "one\r\ntwo\r\n"},  // a zero byte is never written
      {0xb3, "a",
       "\xb3"
       "a\r\n"},
  };
  for (const PrefixCase& c : cases) {
    std::string out = "stale";
    // FIRSTX plays no part in this layout.
    PrefixDesc(c.in, out, Layout(3, c.descbegin));
    EXPECT_EQ(out, c.out) << "'" << c.in << "' descbegin " << c.descbegin;
  }
}

struct FillCase {
  std::string before;
  std::string pattern;
  int count;
  std::string out;
};

TEST(FillPattern, Cases) {
  const std::vector<FillCase> cases = {
      {"", "=-", 5, "=-=-="}, {"", "-", 3, "---"}, {"", "abc", 7, "abcabca"}, {"", "abc", 2, "ab"},
      {"x", "=", 2, "x=="},   {"", "=-", 0, ""},   {"", "=-", -4, ""},        {"x", "", 5, "x"},
  };
  for (const FillCase& c : cases) {
    std::string target = c.before;
    // The return value is the target's whole length, not the number of characters added: "x"
    // filled with two "=" gives 3.
    EXPECT_EQ(FillPattern(target, c.pattern, c.count), c.out.size());
    EXPECT_EQ(target, c.out) << "'" << c.pattern << "' x " << c.count;
  }
  std::string sep;
  FillPattern(sep, "=-", 79);
  EXPECT_EQ(sep.size(), 79u);
  EXPECT_EQ(sep.back(), '=');
}

}  // namespace
}  // namespace volken
