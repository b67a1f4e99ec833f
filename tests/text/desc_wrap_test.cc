#include "text/desc_wrap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/blank_trim.h"

namespace volken {
namespace {

struct WrapCase {
  std::string in;
  int width;
  std::string out;
};

TEST(WrapDesc, Cases) {
  const std::vector<WrapCase> cases = {
      {"aaaa bbbb cccc", 10, "aaaa bbbb\r\ncccc"},
      {"abcdefghijklmnopqrstuvwxy", 10, "abcdefghij\r\nklmnopqrst\r\nuvwxy"},
      {"abcdefghij klm", 10, "abcdefghij\r\nklm"},
      {"short", 10, "short"},
      {"abcdefghij", 10, "abcdefghij"},
      {"", 10, ""},
      {"aa bb cc dd", 6, "aa bb\r\ncc dd"},
      // A cut that meets the end leaves the line break for the trim.
      {"abcdefghij ", 10, "abcdefghij\r\n"},
      {"abcdefghijklmnopqrst", 10, "abcdefghij\r\nklmnopqrst"},
      // A space at the line start is no break; only one space is skipped.
      {" abc def", 4, " abc\r\ndef"},
      {"ab  cd", 3, "ab\r\n cd"},
      {"ab cd", 1, "a\r\nb\r\nc\r\nd"},
      // A width below 1 is refused by copying.
      {"ab cd", 0, "ab cd"},
      {"ab cd", -3, "ab cd"},
  };
  for (const WrapCase& c : cases) {
    std::string out = "stale";
    WrapDesc(c.in, out, c.width);
    EXPECT_EQ(out, c.out) << "'" << c.in << "' width " << c.width;
  }
}

// Random word texts: no line exceeds the width, and only spaces are lost.
TEST(WrapDesc, LinesFitAndNothingIsLost) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> word(1, 14);
  std::uniform_int_distribution<int> width(1, 20);
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    while (in.size() < 120) {
      if (!in.empty()) in.push_back(' ');
      in.append(static_cast<size_t>(word(rng)), 'x');
    }
    const int w = width(rng);
    std::string out;
    WrapDesc(in, out, w);
    std::string letters_in, letters_out;
    for (char c : in)
      if (c != ' ') letters_in.push_back(c);
    size_t line_start = 0;
    for (size_t i = 0; i <= out.size(); ++i) {
      if (i == out.size() || out[i] == '\r') {
        ASSERT_LE(i - line_start, static_cast<size_t>(w)) << in << " / " << w;
        if (i < out.size()) {
          ASSERT_EQ(out[i + 1], '\n');
          line_start = i + 2;
          ++i;
        }
      } else if (out[i] != ' ') {
        letters_out.push_back(out[i]);
      }
    }
    ASSERT_EQ(letters_out, letters_in);
  }
}

DescSettings On(int linelen) {
  DescSettings s;
  s.dowrap = true;
  s.wrap = true;
  s.linelen = linelen;
  std::string table;
  for (int c = 176; c <= 223; ++c) table.push_back(static_cast<char>(c));
  s.strip = MakeStripSet(table);
  return s;
}

struct ReformatCase {
  const char* name;
  DescSettings settings;
  std::string in;
  ReformatResult result;
  std::string out;
};

TEST(ReformatDesc, Gate) {
  DescSettings no_dowrap = On(40);
  no_dowrap.dowrap = false;
  DescSettings no_wrap = On(40);
  no_wrap.wrap = false;
  DescSettings striphigh = On(40);
  striphigh.striphigh = true;
  DescSettings fullstrip = On(12);
  fullstrip.fullstrip = true;
  DescSettings zero_width_off = On(0);
  zero_width_off.wrap = false;

  const std::string two_lines = "First line \r\nsecond line";
  const std::vector<ReformatCase> cases = {
      {"joins", On(40), two_lines, ReformatResult::kReformatted, "First line second line"},
      {"wraps", On(10), two_lines, ReformatResult::kReformatted, "First\r\nline\r\nsecond\r\nline"},
      {"dowrap off", no_dowrap, two_lines, ReformatResult::kUnchanged, two_lines},
      {"wrap off", no_wrap, two_lines, ReformatResult::kUnchanged, two_lines},
      {"strip char kept out", On(40), "Cool \xb1 game\r\nnow", ReformatResult::kUnchanged,
       "Cool \xb1 game\r\nnow"},
      {"strip char stripped", striphigh, "Cool \xb1 game\r\nnow", ReformatResult::kReformatted,
       "Cool game now"},
      {"fullstrip", fullstrip, "Great!!! New version", ReformatResult::kReformatted,
       "Great. New\r\nversion"},
      {"trailing blank left", On(40), "abc \r\n", ReformatResult::kReformatted, "abc "},
      {"width 0", On(0), two_lines, ReformatResult::kWidthBelowOne, two_lines},
      {"width -1", On(-1), two_lines, ReformatResult::kWidthBelowOne, two_lines},
      {"width 0, wrap off", zero_width_off, two_lines, ReformatResult::kUnchanged, two_lines},
  };
  std::string work;
  for (const ReformatCase& c : cases) {
    std::string desc = c.in;
    EXPECT_EQ(ReformatDesc(desc, c.settings.linelen, c.settings, work), c.result) << c.name;
    EXPECT_EQ(desc, c.out) << c.name;
  }
}

// With the trim before wrapping, a text reformats to itself: without it,
// the blank a final line end leaves behind moves the last break.
TEST(ReformatDesc, TrimBeforeWrapMakesItIdempotent) {
  std::string work;
  std::string plain = "aaaa bbbbb\r\n";
  ASSERT_EQ(ReformatDesc(plain, 10, On(10), work), ReformatResult::kReformatted);
  EXPECT_EQ(plain, "aaaa\r\nbbbbb ");  // the caller trims the blank afterwards
  std::string trimmed = "aaaa bbbbb\r\n";
  ASSERT_EQ(ReformatDesc(trimmed, 10, On(10), work, true), ReformatResult::kReformatted);
  EXPECT_EQ(trimmed, "aaaa bbbbb");
  std::string again = trimmed;
  ReformatDesc(again, 10, On(10), work, true);
  EXPECT_EQ(again, trimmed);
  // The strip-table gate finds a member deep in a long text.
  std::string art = std::string(40, 'x') + "\xb1" + std::string(20, 'y');
  EXPECT_EQ(ReformatDesc(art, 10, On(10), work, true), ReformatResult::kUnchanged);
}

// The file pass's sequence on a full-size description: the result outgrows
// 2000 bytes and nothing is cut.
TEST(ReformatDesc, LongDescriptionIsNotCut) {
  std::string desc = "ab";
  while (desc.size() + 3 <= 2000) desc += " ab";
  const size_t words = (desc.size() + 1) / 3;
  std::string work;
  ASSERT_EQ(ReformatDesc(desc, 2, On(2), work), ReformatResult::kReformatted);
  TrimTrailing(desc);
  std::string expected = "ab";
  for (size_t i = 1; i < words; ++i) expected += "\r\nab";
  EXPECT_GT(expected.size(), 2000u);
  EXPECT_EQ(desc, expected);
}

}  // namespace
}  // namespace volken
