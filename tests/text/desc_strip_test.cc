#include "text/desc_strip.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace volken {
namespace {

// The strip table of a typical installation: codes 176 to 223.
std::string HighArtTable() {
  std::string t;
  for (int c = 176; c <= 223; ++c) t.push_back(static_cast<char>(c));
  return t;
}

// The strip set is filled even when striphigh is false, so a case that keeps its high bytes shows
// that the flag, not an empty table, decides.
DescSettings Settings(bool striphigh, bool fullstrip, const std::string& table = HighArtTable()) {
  DescSettings s;
  s.striphigh = striphigh;
  s.fullstrip = fullstrip;
  s.strip = MakeStripSet(table);
  return s;
}

struct NormCase {
  const char* name;
  std::string in;
  bool striphigh;
  bool fullstrip;
  std::string out;
};

TEST(NormalizeDesc, Cases) {
  // CR becomes a space and the LF after it disappears, while an LF without a CR stays as text.
  // Spaces are squeezed over what is left: in "Cool \xb1\xb1 game" the two stripped bytes leave
  // two spaces, which become one. A semicolon or comma gets a space even at the end, so ",,,"
  // doubles to six bytes. Literals are split after a hex escape where the next letter would be
  // read as another hex digit.
  const std::vector<NormCase> cases = {
      {"joins lines", "  First line \r\nsecond,third\r\n\r\nend", false, false,
       "First line second, third end"},
      {"final CR becomes a space", "abc\r", false, false, "abc "},
      {"lone CR joins", "a\rb", false, false, "a b"},
      {"leading line breaks", "\r\n \r\n  x", false, false, "x"},
      {"runs of spaces", "a    b  ", false, false, "a b "},
      {"space added after ; and ,", "a;b,c", false, false, "a; b, c"},
      {"existing space kept", "a; b, c", false, false, "a; b, c"},
      {"; at the end leaves a space", "abc,", false, false, "abc, "},
      {"comma run", ",,,", false, false, ", , , "},
      {"comma before a line break", "a,\r\nb", false, false, "a, b"},
      {"bare LF and tab are text", "a\nb\tc", false, false, "a\nb\tc"},
      {"high art kept without striphigh", "Cool \xb1\xb1 game", false, false, "Cool \xb1\xb1 game"},
      {"high art stripped", "Cool \xb1\xb1 game", true, false, "Cool game"},
      {"stripped between letters",
       "a\xdb\xdb"
       "b",
       true, false, "ab"},
      {"stripped at the start", "\xc4\xc4 x", true, false, "x"},
      {"other high bytes stay",
       "Gr\x81\xe1"
       "e",
       true, false,
       "Gr\x81\xe1"
       "e"},
      {"with fullstrip", "Great!!!\r\nNew   version", false, true, "Great. New version"},
  };
  for (const NormCase& c : cases) {
    std::string out = "stale";
    NormalizeDesc(c.in, out, Settings(c.striphigh, c.fullstrip));
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST(NormalizeDesc, TableNeverStripsSpaceCrSemicolonComma) {
  // LF and tab can be stripped through the table, so "d\n\te" becomes "de". Space, CR, semicolon
  // and comma keep their usual handling although they are listed: the CR after "c" still turns
  // into a space.
  const DescSettings s = Settings(true, false, std::string(" \r;,\n\t") + "\xb0");
  std::string out;
  NormalizeDesc("a ; b , c\r\nd\n\te\xb0", out, s);
  EXPECT_EQ(out, "a ; b , c de");
}

TEST(NormalizeDesc, ReadsNothingBeyondTheSource) {
  const std::string buffer = "abc\r\n";
  std::string out;
  // The view ends at the CR while the LF lies just past it in the buffer, so looking for an LF
  // after a CR has to respect the view's length.
  NormalizeDesc(std::string_view(buffer).substr(0, 4), out, Settings(false, false));
  EXPECT_EQ(out, "abc ");
}

TEST(NormalizeDesc, GrowsPastTwoThousandBytes) {
  // Each semicolon gains a space, so the output is twice the input's size.
  const std::string in(2000, ';');
  std::string out;
  NormalizeDesc(in, out, Settings(false, false));
  EXPECT_EQ(out.size(), 4000u);
}

TEST(StripSet, StopsAtFirstZero) {
  // The explicit length keeps the zero and the "A" behind it in the string. Without it the
  // constructor itself would stop at the zero, and MakeStripSet would never see the "A".
  const std::string table("\xb0\xb1\0\x41", 4);
  const StripSet set = MakeStripSet(table);
  EXPECT_TRUE(set.Has('\xb0'));
  EXPECT_TRUE(set.Has('\xb1'));
  EXPECT_FALSE(set.Has('A'));
  EXPECT_FALSE(set.Has('\0'));
}

struct StripCase {
  std::string in;
  std::string out;
};

TEST(FullStripDesc, Cases) {
  // The neighbours of a sign decide its fate. A run of "!" after a letter becomes one full stop,
  // but after a space it vanishes. Three dots survive after a word, two or four do not. "=" stays
  // with spaces on both sides ("x = y") and goes without them ("x=y"), while "->" stays between
  // letters and goes at the start. Bytes \x81 and \xe1, which NormalizeDesc keeps when fullstrip
  // is off, are removed here.
  const std::vector<StripCase> cases = {
      {"Great!!! New version", "Great. New version"},
      {"(beta) test", "(beta) test"},
      {"Cool <<< NEW >>> stuff", "Cool NEW stuff"},
      {"Best game ---- ever", "Best game ever"},
      {"Wait... more", "Wait... more"},
      {"Why??", "Why"},
      {"a+b", "a+b"},
      {"a + b", "a b"},
      {"!!! ---", ""},
      {"a<<b", "ab"},
      {"Gr\x81\xe1"
       "e",
       "Gre"},  // two other characters vanish
      {"Gr\x82\x8a"
       "e",
       "Gr\x82\x8a"
       "e"},  // accented letters are letters
      {"...x", "x"},
      {"x ....", "x "},
      {"x..", "x"},
      {"x.. y", "x y"},
      {"a. b", "a. b"},
      {"a .b", "a b"},
      {"a ... b", "a ... b"},
      // Exclamations.
      {"a!b", "a.b"},
      {"Wow!.. yes", "Wow. yes"},
      {"Hi !", "Hi "},
      {"a != b", "a != b"},
      {"x ?!", "x "},
      {"a?!!b", "ab"},
      // Pairs and lone signs.
      {"a->b", "a->b"},
      {"a=>b", "a=>b"},
      {"a<>b", "a<>b"},
      {"x = y", "x = y"},
      {"x=y", "xy"},
      {"x > y", "x > y"},
      {"x>y", "xy"},
      {"x < y", "x < y"},
      {"->x", "x"},
      {"a--b", "ab"},
      {"a-b", "a-b"},
      // Brackets and arithmetic signs need a letter or digit beside them.
      {"50% off", "50% off"},
      {"a & b", "a b"},
      {") x", "x"},
      {"( x )", "x "},
      {"[v2]", "[v2]"},
      {"a * b / c", "a b c"},
      {"2/3*4", "2/3*4"},
      // Other characters.
      {"#1 hit", "1 hit"},
      {"x #1", "x #1"},
      {"x: y", "x: y"},
      {"x ?.", "x ?."},
      {"", ""},
  };
  for (const StripCase& c : cases) {
    // The strip overwrites its argument, so it works on a copy and the input remains for the
    // failure message.
    std::string text = c.in;
    FullStripDesc(text);
    EXPECT_EQ(text, c.out) << "input '" << c.in << "'";
  }
}

// Random texts over the characters the rules single out: the output
// never grows, never starts with a space, never holds two spaces in a row,
// and the steps stay inside their buffers (run under the sanitizers).
TEST(FullStripDesc, InvariantsOnRandomTexts) {
  const std::string alphabet = "ab1 .!=<>-+*/()[]{}%&?:#\x82\x81\xb1\r\n;,";
  // The fixed seed repeats the same texts on every run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(4242);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  DescSettings s = Settings(true, true);
  std::string norm;
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    for (int n = length(rng); n > 0; --n) in.push_back(alphabet[pick(rng)]);
    std::string text = in;
    FullStripDesc(text);
    // The size limit is checked for FullStripDesc alone, because NormalizeDesc may lengthen a text
    // by adding spaces after semicolons and commas.
    ASSERT_LE(text.size(), in.size()) << in;
    ASSERT_FALSE(!text.empty() && text[0] == ' ') << in;
    ASSERT_EQ(text.find("  "), std::string::npos) << in;

    NormalizeDesc(in, norm, s);
    ASSERT_FALSE(!norm.empty() && norm[0] == ' ') << in;
    ASSERT_EQ(norm.find("  "), std::string::npos) << in;
  }
}

// NormalizeDesc's rules one byte at a time, as they read.
std::string NormalizeByRule(std::string_view s, const DescSettings& d) {
  std::string out;
  bool prev_space = true;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool has_next = i + 1 < s.size();
    if ((c == ';' || c == ',') && !(has_next && s[i + 1] == ' ')) {
      out += c;
      out += ' ';
      prev_space = true;
    } else if (c == ' ' || c == '\r') {
      if (!prev_space) out += ' ';
      if (c == '\r' && has_next && s[i + 1] == '\n') ++i;
      prev_space = true;
    } else if (!(d.striphigh && d.strip.Has(c))) {
      out += c;
      prev_space = false;
    }
  }
  return out;
}

// Random texts of every length around the sixteen-byte blocks, rich in the
// bytes the rules single out, against the rules byte by byte; and the
// strip-table test against a lookup of each byte.
TEST(NormalizeDesc, AgreesWithTheRulesOnRandomTexts) {
  const std::string alphabet = "ab   ;,\r\r\n\n\t\x7f\x80\xaf\xb0\xc5\xdf\xe0\xff";
  std::mt19937 rng(2626);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 70);
  const DescSettings settings[] = {
      Settings(false, false),         Settings(true, false), Settings(true, false, "\xff\x80\xe0"),
      Settings(true, false, "a\xb0"),  // a member below 128
      Settings(true, false, ""),
  };
  std::string out;
  for (int round = 0; round < 40000; ++round) {
    std::string in;
    for (int n = length(rng); n > 0; --n) in.push_back(alphabet[pick(rng)]);
    for (const DescSettings& s : settings) {
      NormalizeDesc(in, out, s);
      ASSERT_EQ(out, NormalizeByRule(in, s)) << "'" << in << "' striphigh " << s.striphigh;
      bool holds = false;
      for (char c : in) holds = holds || s.strip.Has(c);
      ASSERT_EQ(s.strip.HoldsAny(in), holds) << "'" << in << "'";
    }
  }
}

}  // namespace
}  // namespace volken
