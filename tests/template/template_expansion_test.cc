#include "template/template_expansion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace volken {
namespace {

// The date fills the upper 16 bits and the time below it stays 0. The cast comes before the shift
// because from 2044 on the date uses bit 15, which would land in the sign bit of an int.
constexpr uint32_t DateTime(int day, int month, int year) {
  return static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16;
}

// Defaults for an ordinary file; a test names just the members it changes.
struct FileFields {
  std::string name = "TEST.ZIP";
  int32_t size = 12345;
  int16_t downloads = 5;
  uint8_t attribute = 0;
  std::string uploader = "Jan Smit";
  uint32_t uploaded = DateTime(7, 1, 1996);
  uint32_t dated = DateTime(31, 12, 1995);
  // Empty strings hold their places, so LAST is keyword 5, the one %KE shows.
  std::vector<std::string> keywords = {"ZIP", "TOOLS", "", "", "LAST"};
};

FileHdrRecord MakeFile(const FileFields& f) {
  FileHdrRecord r;
  r.set_name(f.name);
  r.set_size(f.size);
  r.set_uploader(f.uploader);
  r.set_upload_datetime(f.uploaded);
  r.set_file_datetime(f.dated);
  r.set_downloads(f.downloads);
  r.set_attribute(f.attribute);
  for (size_t k = 0; k < f.keywords.size(); ++k) r.set_keyword(static_cast<int>(k), f.keywords[k]);
  return r;
}

AreaRecord MakeArea(const std::string& name, uint8_t attribute, uint16_t group, uint16_t as) {
  AreaRecord r;
  r.set_name(name);
  r.set_attribute(attribute);
  r.set_group(group);
  r.set_as_number(as);
  return r;
}

GroupRecord MakeGroup(const std::string& name) {
  GroupRecord r;
  r.set_name(name);
  return r;
}

std::string Entry(const std::string& tmpl, const FileHdrRecord& file, int ul_date = 11,
                  int count_digit = 2, const AreaRecord* area = nullptr) {
  TemplateContext ctx;
  ctx.file = &file;
  ctx.area = area;
  ctx.ul_date = ul_date;
  ctx.count_digit = count_digit;
  std::string out;
  ExpandEntryTemplate(out, tmpl, ctx);
  EXPECT_EQ(out.size(), tmpl.size()) << tmpl;
  // The template parsed once expands to the same text.
  std::string parsed = "left over";
  EntryTemplate(tmpl).Expand(parsed, ctx);
  EXPECT_EQ(parsed, out) << tmpl;
  return out;
}

// A name found in no entry leaves its token as it stands. A '%' without letters has an empty name,
// which matches the first entry, so even a plain percent sign is replaced.
TEST(EntryCodesTest, Fields) {
  FileHdrRecord file = MakeFile({});
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"File: %FN@@@@@@@@@@@ %FS#######", "File: TEST.ZIP            12345"},
      {"%fn@@@", "TEST.Z"},
      {"%FN###########", "      TEST.ZIP"},
      {"%F@@@@@@@", "TEST.ZIP "},  // a shortened name: FN
      {"%FS", "123"},
      {"%FS@@@@@@", "12345    "},
      {"%FNAME", "%FNAME"},  // code FNAME: no entry
      {"% x", "Z x"},        // no letters: keyword 1 in one column
      {"%KA@@ %KB@@@@ %KC@|%KE@@@", "ZIP   TOOLS       |LAST  "},
      {"%UN@@@@@@@@", "Jan Smit   "},
      {"%UD@@@@@@@", "07-Jan-96 "},
      {"%FD@@@@@@@", "31-Dec-95 "},
      {"%DC@", "[05]"},
      {"%DC@@@", "[05]  "},
      {"%DC|x", "[05]x"},  // the counter overwrites the '|'
      {"%DCX", "%DCX"},
      {"%AB@", "    "},
      {"100% sure", "100Z sure"},
      {"%", "Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Entry(c.tmpl, file), c.want) << c.tmpl;
}

TEST(EntryCodesTest, LongValueHidesCodesWithinItsLength) {
  FileHdrRecord file = MakeFile({.name = "LONGNAME.ZIP", .size = 99});
  EXPECT_EQ(Entry("%FN@@@", file), "LONGNA");
  // The scan moves on by the 12 characters of the name, not by the 6 columns of its field. It
  // therefore passes over %FS@ at position 7 and finds %FS@@ at position 12.
  EXPECT_EQ(Entry("%FN@@@ %FS@ %FS@@", file), "LONGNA %FS@ 99   ");
}

TEST(EntryCodesTest, CodesAValueCoversAreNotExpanded) {
  FileHdrRecord file = MakeFile({.name = "LONGNAME.ZIP", .downloads = 7});
  // The counter runs over the codes behind it; the scan goes on behind it.
  EXPECT_EQ(Entry("%DC%FN@@@@ %FS", file, 11, 6), "[000007]@@ 123");
  EXPECT_EQ(Entry("%DC%FN@@@@@@@@@ %FS", file, 11, 6), "[000007]@@@@@@@ 123");
  // A value cut to its field hides the codes within its length; an unknown
  // code or a zero byte leaves the scan going.
  EXPECT_EQ(Entry("%FN%FS%%X%FS", file), "LON%FS%%X%FS");
  EXPECT_EQ(Entry("%FS@@ %X %FS", file), "12345 %X 123");
  EXPECT_EQ(Entry(std::string("%FS@@\0%FN@@@", 12), file), std::string("12345\0LONGNA", 12));
}

TEST(EntryCodesTest, MissingKeywordAndDateLayouts) {
  FileHdrRecord file = MakeFile({.keywords = {}});
  EXPECT_EQ(Entry("% x", file), "  x");
  EXPECT_EQ(Entry("%UD@@@@@@@", file, 22), "01-07-96  ");
  EXPECT_EQ(Entry("%UD@@@@@@@", file, 31), "96-Jan-07 ");
  // Codes 0 and 41 have no layout: the value stays empty and the ten columns of the token turn
  // blank.
  EXPECT_EQ(Entry("%UD@@@@@@@|", file, 0), "          |");
  EXPECT_EQ(Entry("%UD@@@@@@@|", file, 41), "          |");
  EXPECT_EQ(Entry("%UD####", file), "07-Jan-");  // cut to its first columns
}

TEST(EntryCodesTest, DownloadCounterForms) {
  FileHdrRecord file = MakeFile({.downloads = 5});
  // count_digit is a least width: 3 fills up with zeros in front, 0 adds nothing, and -3 fills up
  // with blanks behind.
  EXPECT_EQ(Entry("%DC@@", file, 11, 3), "[005]");
  EXPECT_EQ(Entry("%DC@@@@@", file, 11, 0), "[5]     ");
  EXPECT_EQ(Entry("%DC@@", file, 11, -3), "[5  ]");
  EXPECT_EQ(Entry("ab%DC", file), "ab[05");  // cut at the end of the text
  EXPECT_EQ(Entry("%DC", MakeFile({.downloads = -2})), "[-2");
  // A counter far wider than the text still ends at the text's end.
  EXPECT_EQ(Entry("%DC@ ok", file, 11, 30000), "[000000");
}

// Each flag has its own column: F second (file value 4, or 16 on the area), N third (64), M fourth
// (32). A missing area adds no flag.
TEST(EntryCodesTest, AttributeFlags) {
  AreaRecord plain = MakeArea("Utilities", 0, 0, 0);
  AreaRecord free_area = MakeArea("Free", 16, 0, 0);
  struct Case {
    uint8_t attribute;
    const AreaRecord* area;
    const char* want;
  } cases[] = {
      {4 | 32, &plain, "[ F M]"}, {64, &plain, "[  N ]"},    {4 | 32 | 64, &plain, "[ FNM]"},
      {0, &plain, "[    ]"},      {0, &free_area, "[ F  ]"}, {32, nullptr, "[   M]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Entry("[%AB@]", MakeFile({.attribute = c.attribute}), 11, 2, c.area), c.want);
}

TEST(EntryCodesTest, PercentInAValueIsNotExpandedAgain) {
  FileHdrRecord file = MakeFile({.keywords = {"A%FN"}});
  // Right-aligned, the value fills positions 3 to 6 of a 7-column field. Moving on by its 4
  // characters alone would put the scan on the '%' at position 4 and expand it, so the whole field
  // has to be passed.
  EXPECT_EQ(Entry("%KA####|", file), "   A%FN|");
  EXPECT_EQ(Entry("%KA@@@@|", file), "A%FN   |");
}

TEST(EntryCodesTest, DamagedRecordsStayInsideTheirFields) {
  FileHdrRecord file = MakeFile({});
  file.b[0] = 200;  // name length beyond its 12 bytes
  // Filled to the last byte of the field, so that exactly 12 letters prove the limit; byte 13
  // already belongs to the size.
  for (int i = 1; i <= 12; ++i) file.b[i] = 'N';
  file.b[88] = 255;  // keyword 1 beyond its 15 bytes
  for (int i = 89; i < 104; ++i) file.b[i] = 'K';
  EXPECT_EQ(Entry("%FN@@@@@@@@@@@@@@@@@|", file), "NNNNNNNNNNNN        |");
  EXPECT_EQ(Entry("%KA@@@@@@@@@@@@@@@@@|", file), "KKKKKKKKKKKKKKK     |");

  // A zero byte inside a name ends the value.
  FileHdrRecord zero = MakeFile({.name = std::string("AB\0CD", 5)});
  // The name was built with an explicit length of 5, as a plain literal would have ended at the
  // zero byte by itself.
  EXPECT_EQ(Entry("%FN@@@|", zero), "AB    |");
}

TEST(EntryCodesTest, TokensWiderThanTheValueBuffer) {
  FileHdrRecord file = MakeFile({});
  // The token is 3 + 297 = 300 columns wide: 8 characters of name leave 292 blanks, 5 digits leave
  // 295. The '|' shows that the padding stops with the token.
  std::string tmpl = "%FN" + std::string(297, '@') + "|";
  EXPECT_EQ(Entry(tmpl, file), "TEST.ZIP" + std::string(292, ' ') + "|");
  tmpl = "%FS" + std::string(297, '#') + "|";
  EXPECT_EQ(Entry(tmpl, file), std::string(295, ' ') + "12345|");
  tmpl = "%FN" + std::string(297, '#') + "|";
  EXPECT_EQ(Entry(tmpl, file), std::string(292, ' ') + "TEST.ZIP|");
}

TEST(EntryCodesTest, NoFileGivesEmptyValues) {
  TemplateContext ctx;
  ctx.ul_date = 11;
  ctx.count_digit = 2;
  std::string text = "%FN@@|%FS##|%DC@|%UD@";
  ExpandEntryCodes(text, ctx);
  // In full the date would be 00--80, since month 0 has no name; the token keeps its first 4
  // columns.
  EXPECT_EQ(text, "     |    0|[00]|00--");  // date 0 is day 0, month 0 of 1980
}

class AreaCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddFileToStats(stats_, "SMALL.ZIP", 1536, 3);
    AddFileToStats(stats_, "BIG.ZIP", 2100000, 7);
    AddFileToStats(stats_, "NEW.ZIP", 4096, 0);
    ctx_.area = &area_;
    ctx_.group = &group_;
    ctx_.today = {1, 9, 1996, 0};
  }
  std::string Expand(const std::string& text, int number = 7,
                     AreaCodeTable table = AreaCodeTable::kArea) {
    std::string out = text;
    ExpandAreaCodes(out, number, stats_, table, ctx_);
    EXPECT_EQ(out.size(), text.size());
    return out;
  }
  AreaStats stats_;
  AreaRecord area_ = MakeArea("Utilities", 0, 3, 42);
  GroupRecord group_ = MakeGroup("Tools");
  TemplateContext ctx_;
};

// Sizes are cut to whole KB per file before they are added: 1 + 2050 + 4 = 2055, where the summed
// bytes would give 2056. Downloaded KB multiply first: 3 * 1536 + 7 * 2100000 bytes make 14359,
// while cut sizes would give 3 * 1 + 7 * 2050 = 14353.
TEST_F(AreaCodesTest, AreaTable) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"%AN##", "    7"},
      {"%AN@@", "7    "},
      {"%AN###", "     7"},
      {"%AL@@@@@@@@@|", "Utilities   |"},
      {"%AS##|%AGN#|%AGL@@@@@", "   42|    3|Tools    "},
      {"%ANF#|%AFS####|%ALFS###", "    3|    2055|    2050"},
      {"%ALFN@@@@@@@@@@|%ABD#|%ABDN@@@@@@@@@", "BIG.ZIP        |    7|BIG.ZIP       "},
      {"%AFDF##|%AFDS###", "     10|   14359"},
      {"%A@@", "7   "},      // AN
      {"%AF@@@", "2055  "},  // AFS
      {"%ALF@@", "2050  "},  // ALFS
      {"%XYZ and %DATE", "%XYZ and %DATE"},
      {"%TNF###", "%TNF###"},
      {"50% off", "507 off"},  // '%' alone: AN in one column
      {"%ANF", "3   "},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.want) << c.text;
}

// A group name holds at most 40 characters (the group's security level
// follows it): a damaged length byte shows no more, in AGL and TGL alike.
TEST_F(AreaCodesTest, GroupNameIsBoundedAtItsField) {
  group_.b[2] = 42;
  for (size_t i = 0; i < 42; ++i) group_.b[3 + i] = static_cast<uint8_t>('a' + i % 26);
  const std::string forty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";
  EXPECT_EQ(Expand("%AGL" + std::string(41, '@') + "|"), forty + "     |");
  ctx_.area = nullptr;
  EXPECT_EQ(Expand("%TGL" + std::string(41, '@') + "|", 0, AreaCodeTable::kTotal),
            forty + "     |");
}

TEST_F(AreaCodesTest, HeaderLineOfManyFiles) {
  // Replaces the count of 3 from SetUp; no files are added.
  stats_.set_files(123);
  EXPECT_EQ(Expand("Files in this area: %ANF####"), "Files in this area:      123");
  stats_.set_files(12345);
  EXPECT_EQ(Expand("%ANF|"), "1234|");  // more digits than columns: the first ones
  EXPECT_EQ(Expand("%ANF#|"), "12345|");
}

TEST_F(AreaCodesTest, TotalTable) {
  ctx_.area = nullptr;  // the general lists have no current area
  const AreaCodeTable total = AreaCodeTable::kTotal;
  EXPECT_EQ(Expand("%TNF#####|%TN#|%TL@@|%TS#|%TGN|%TGL@@", 0, total),
            "        3|   0|     |   0|0   |Tools ");
  EXPECT_EQ(Expand("%DATE@@@@@@@@@@@@@@@@@@@@@@|", 0, total), "Sunday 1st September 1996  |");
  // The long date is cut to 13 columns and hides the code within its 25.
  EXPECT_EQ(Expand("%D@@@@@@@@@@@ %DATE###", 0, total), "Sunday 1st Se %DATE###");
  EXPECT_EQ(Expand("%ANF", 0, total), "%ANF");
}

TEST_F(AreaCodesTest, WideNumbersKeepTheirDigits) {
  // The token has 4 + 296 = 300 columns, one for the digit and 299 for blanks.
  EXPECT_EQ(Expand("%ANF" + std::string(296, '#') + "|"), std::string(299, ' ') + "3|");
  EXPECT_EQ(Expand("%ANF" + std::string(296, '@') + "|"), "3" + std::string(299, ' ') + "|");
}

TEST(SummaryCodesTest, Fields) {
  AreaEntry entry{.total_kb = 2056, .download_kb = 14361, .area = 12, .files = 3, .downloads = 10};
  AreaRecord area = MakeArea("Utilities", 0, 0, 0);
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"%PO# %AA## %AN@@@@@@@@@@ %ATS### %ANF %ADL#### %ANDL",
       "   4    12 Utilities        2056 3       14361 10   "},
      {"%AN@@ %PO#", "Utili    4"},  // the scan moves on by the field
      {"%TITLE@@@@@@@@@@@@|", "Top areas         |"},
      {"%T@@@@@@", "Top area"},
      {"%XYZ %", "%XYZ 1"},  // a lone '%' is AA, cut to one column
  };
  // Summary codes move on by the field, unlike entry codes: the 9 letters of Utilities are cut to
  // 5 columns and %PO# at position 6 is still expanded.
  for (const Case& c : cases) {
    std::string text = c.text;
    ExpandSummaryCodes(text, text.size(), entry, 4, "Top areas", &area);
    EXPECT_EQ(text, c.want);
  }
}

TEST(SummaryCodesTest, TotalsHaveNoAreaAndOnlyTheGivenLengthIsExpanded) {
  AreaEntry totals{.total_kb = 100, .download_kb = 5, .area = 0, .files = 9, .downloads = 1};
  AreaRecord area = MakeArea("Stale", 0, 0, 0);
  std::string text = "[%AN@@][%AA][%PO][%ANF]";
  // The first three brackets take 7 + 5 + 5 = 17 characters, so %ANF lies beyond the given length.
  // Area 0 stands for the totals and keeps the name blank although a record is passed.
  ExpandSummaryCodes(text, 17, totals, 0, "", &area);
  EXPECT_EQ(text, "[     ][0  ][0  ][%ANF]");
  text = "%AN@@%AN@@";
  // A length of 100 on a 10-character text must stop at the text's end; with no record the name is
  // blank even for area 3.
  ExpandSummaryCodes(text, 100, AreaEntry{.area = 3}, 0, "", nullptr);
  EXPECT_EQ(text, "          ");
}

}  // namespace
}  // namespace volken
