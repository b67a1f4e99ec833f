// The LOGO source format and the demo's status screen.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "logo_source.h"
#include "screen/screen.h"
#include "screen/status.h"

namespace volken {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Repeats one row as a block of lines. The default 25 fills a whole section; 24 leaves room for
// one handwritten row in front.
std::string Grid(const std::string& row, int rows = 25) {
  std::string s;
  for (int i = 0; i < rows; ++i) s += row + "\n";
  return s;
}

TEST(LogoSourceTest, BuildsGlyphsAndAttributes) {
  // One handwritten row and 24 blank ones make up the text. The attribute rows name legend
  // letters: A for the top left cell, b for the other cells.
  std::string src = "# comment\n[legend]\nA 0x1F  white on blue\nb 7\n[text]\n╔═☺x\n" +
                    Grid("", 24) + "[attributes]\n" + "A" + std::string(79, 'b') + "\n" +
                    Grid(std::string(80, 'b'), 24);
  ScreenImage image;
  std::string error;
  ASSERT_TRUE(BuildLogoImage(src, &image, &error)) << error;
  EXPECT_EQ(image[0], 201);
  EXPECT_EQ(image[1], 0x1F);
  EXPECT_EQ(image[2], 205);
  EXPECT_EQ(image[3], 7);
  EXPECT_EQ(image[4], 1);
  EXPECT_EQ(image[6], 'x');
  EXPECT_EQ(image[8], ' ');  // short rows end in blanks
  // The last attribute byte: 2 * (24 * 80 + 79) + 1 = 3999.
  EXPECT_EQ(image[3999], 7);
}

TEST(LogoSourceTest, RejectsMalformedSources) {
  const std::string legend = "[legend]\nb 7\n";
  const std::string text = "[text]\n" + Grid("");
  const std::string attrs = "[attributes]\n" + Grid(std::string(80, 'b'));
  const struct Case {
    std::string source, error;
  } cases[] = {
      {legend + "[text]\n" + Grid("", 24) + attrs, "line 28: the section above has 24 rows"},
      {legend + "[text]\n€\n" + Grid("", 24) + attrs, "line 4: glyph 1 has no code page 437"},
      {legend + "[text]\n" + std::string(81, 'a') + "\n" + Grid("", 24) + attrs,
       "line 4: more than 80 glyphs"},
      {legend + "[text]\n\t\n" + Grid("", 24) + attrs, "line 4: glyph 1"},
      {legend + text + "[attributes]\n" + std::string(79, 'b') + "\n", "line 30: an attribute row"},
      {legend + text + "[attributes]\n" + std::string(79, 'b') + "c\n", "letter 'c' in column 80"},
      {legend + text + "[attributes]\n" + Grid(std::string(80, 'b'), 24), "needs 25 rows"},
      {"[legend]\nb 256\n" + text + attrs, "line 2: a legend entry needs an attribute"},
      {"[legend]\nbb 7\n" + text + attrs, "line 2: a legend entry needs an attribute"},
      {"stray\n" + legend + text + attrs, "line 1: text outside a section"},
      {legend + text + attrs + "more\n", "line 55: text outside a section"},
  };
  for (const Case& c : cases) {
    ScreenImage image;
    std::string error;
    EXPECT_FALSE(BuildLogoImage(c.source, &image, &error)) << c.error;
    // The expected text is only a part of the message, so wording around it may change without
    // breaking the test.
    EXPECT_NE(error.find(c.error), std::string::npos) << error << " / " << c.error;
  }
}

class DemoLogoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure here keeps the test body from running on an image that was not built.
    ASSERT_TRUE(BuildLogoImage(ReadFile(kDir + "logo.txt"), &image_, &error)) << error;
  }
  const std::string kDir = std::string(VOLKEN_SOURCE_DIR) + "/examples/demo/logo/";
  ScreenImage image_;
};

// Every place the run writes into is a blank field in the value attribute,
// and the frame around it is kept: the values never touch a label.
TEST_F(DemoLogoTest, ValuePlacesAreBlankFields) {
  Screen s;
  LoadScreenImage(s, image_);
  // Columns and rows count from 0. A place needs a column of at least 1 and must end before column
  // 79, since the loop below also reads the cell on either side.
  struct Place {
    int column, row, width;
  } places[] = {
      {18, 2, 50}, {12, 4, 6},  {28, 4, 7},  {47, 4, 7},  {70, 4, 6},  {1, 6, 78},  {27, 8, 3},
      {51, 8, 3},  {69, 8, 3},  {43, 11, 3}, {64, 11, 3}, {42, 13, 3}, {58, 13, 3}, {40, 16, 3},
      {60, 16, 3}, {1, 19, 78}, {1, 20, 78}, {1, 21, 78}, {1, 22, 78}, {1, 23, 78},
  };
  for (const Place& p : places) {
    // Goes from one cell before the field to one after it. For {12, 4, 6} that is 11 to 18, with
    // 12 to 17 inside.
    for (int x = p.column - 1; x <= p.column + p.width; ++x) {
      const bool inside = x >= p.column && x < p.column + p.width;
      if (inside) {
        EXPECT_EQ(s.Char(x, p.row), ' ') << x << "," << p.row;
        EXPECT_EQ(s.Attr(x, p.row), kStatusValueAttr) << x << "," << p.row;
      } else {
        // A neighbour in the value attribute would mean that the field is wider than the table
        // says.
        EXPECT_NE(s.Attr(x, p.row), kStatusValueAttr)
            << "field not closed at " << x << "," << p.row;
      }
    }
  }
}

}  // namespace
}  // namespace volken
