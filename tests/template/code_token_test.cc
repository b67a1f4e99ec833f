#include "template/code_token.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace volken {
namespace {

TEST(CodeTokenTest, ParseNameAndSignedWidth) {
  struct Case {
    const char* text;  // with the '%'
    const char* name;
    long width;
  } cases[] = {
      {"%FN@@@@@@@@@@@", "FN", 14},
      {"%FS#######", "FS", -10},
      {"%ANF", "ANF", 4},
      {"%FNAME", "FNAME", 6},
      {"%fn@@@ x", "fn", 6},
      {"%AN@#", "AN", 5},   // '@' first: left-aligned
      {"%AN#@", "AN", -5},  // '#' first: right-aligned
      {"% x", "", 1},
      {"%#@ x", "", -3},
      {"%", "", 1},
      {"%DC|x", "DC", 3},
      {"%A1", "A", 2},
  };
  for (const Case& c : cases) {
    // The '%' is dropped here but still counts in the width: %FN with eleven '@' is 1 + 2 + 11 =
    // 14 columns.
    CodeToken t = ParseCodeToken(std::string_view(c.text).substr(1));
    EXPECT_EQ(t.name, c.name) << c.text;
    EXPECT_EQ(t.width, c.width) << c.text;
  }
}

// The lookup the expansion makes (by first letter) finds what the search
// in table order finds, for every name of up to three characters over
// letters of every case, a digit and a non-letter.
template <typename Code>
void ExpectFindAgrees(const CodeTable<Code>& table) {
  const std::string alphabet = "AaDdFfKkLlNnSsTtXx1%";
  std::vector<std::string> names = {""};
  for (size_t from = 0, length = 0; length < 3; ++length) {
    const size_t to = names.size();
    for (size_t i = from; i < to; ++i)
      for (char c : alphabet) names.push_back(names[i] + c);
    from = to;
  }
  for (const std::string& name : names) {
    const std::optional<Code> code = table.Find(name);
    EXPECT_EQ(code ? static_cast<int>(*code) : -1, FindCode(table, name)) << "'" << name << "'";
  }
}

TEST(CodeTokenTest, FindAgreesWithTheSearchInTableOrder) {
  ExpectFindAgrees(kEntryCodes);
  ExpectFindAgrees(kAreaCodes);
  ExpectFindAgrees(kTotalCodes);
  ExpectFindAgrees(kSummaryCodes);
}

// The first entry that begins with the name wins, whatever the case of its letters, so reordering
// a table changes what shortened names mean.
TEST(CodeTokenTest, LookupByPrefixInTableOrder) {
  EXPECT_EQ(FindCode(kAreaCodes, "A"), 0);    // AN
  EXPECT_EQ(FindCode(kAreaCodes, "AF"), 6);   // AFS
  EXPECT_EQ(FindCode(kAreaCodes, "ALF"), 7);  // ALFS
  EXPECT_EQ(FindCode(kAreaCodes, "abdn"), 10);
  EXPECT_EQ(FindCode(kAreaCodes, ""), 0);
  EXPECT_EQ(FindCode(kAreaCodes, "ANFX"), -1);  // an entry shorter than the name
  EXPECT_EQ(FindCode(kAreaCodes, "DATE"), -1);
  EXPECT_EQ(FindCode(kAreaCodes, "XYZ"), -1);
  EXPECT_EQ(FindCode(kEntryCodes, "F"), 9);  // FN
  EXPECT_EQ(FindCode(kEntryCodes, "DCX"), -1);
  EXPECT_EQ(FindCode(kEntryCodes, ""), 0);    // KA
  EXPECT_EQ(FindCode(kTotalCodes, "D"), 13);  // DATE
  EXPECT_EQ(FindCode(kTotalCodes, "date"), 13);
  EXPECT_EQ(FindCode(kSummaryCodes, "A"), 0);    // AA
  EXPECT_EQ(FindCode(kSummaryCodes, "AND"), 5);  // ANDL
  EXPECT_EQ(FindCode(kSummaryCodes, "T"), 7);    // TITLE
  EXPECT_EQ(kEntryCodes.size(), 12u);
  EXPECT_EQ(kAreaCodes.size(), 13u);
  EXPECT_EQ(kTotalCodes.size(), 14u);
  EXPECT_EQ(kSummaryCodes.size(), 8u);
}

TEST(CodeTokenTest, TableLookupFindsWhatTheSearchInTableOrderFinds) {
  // Every name of up to three characters from the letters of the tables
  // (either case) and a few others.
  const std::string chars = "ABCDEFGKLNOPSTUIaflns1";
  std::vector<std::string> names = {"", "TITLE", "title", "ANDL", "ALFN", "TBDN", "DATEX"};
  for (char a : chars) {
    names.push_back(std::string(1, a));
    for (char b : chars) {
      names.push_back(std::string{a, b});
      for (char c : chars) names.push_back(std::string{a, b, c});
    }
  }
  for (const std::string& n : names) {
    EXPECT_EQ(FindCode(kEntryCodes, n), FindCode(kEntryCodes.names(), n)) << n;
    EXPECT_EQ(FindCode(kAreaCodes, n), FindCode(kAreaCodes.names(), n)) << n;
    EXPECT_EQ(FindCode(kTotalCodes, n), FindCode(kTotalCodes.names(), n)) << n;
    EXPECT_EQ(FindCode(kSummaryCodes, n), FindCode(kSummaryCodes.names(), n)) << n;
  }
}

TEST(CodeTokenTest, FieldsStayInsideTheirToken) {
  struct Case {
    std::string text;
    size_t at;
    long width;
    std::string value;
    std::string want;
  } cases[] = {
      {"[%AB@@]", 1, 5, "xy", "[xy   ]"},
      {"[%AB##]", 1, -5, "xy", "[   xy]"},
      {"[%AB@@]", 1, 5, "abcdefgh", "[abcde]"},
      {"[%AB##]", 1, -5, "abcdefgh", "[abcde]"},  // the first characters stay
      {"[%A]", 1, 2, "", "[  ]"},
      {"ab%", 2, 4, "xyz", "abx"},  // never past the end of the text
  };
  // Taken by non-const reference, since WriteField changes the text itself.
  for (Case& c : cases) {
    WriteField(c.text, c.at, c.width, c.value);
    EXPECT_EQ(c.text, c.want);
  }
}

}  // namespace
}  // namespace volken
