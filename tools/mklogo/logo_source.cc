/*
 * Turns the readable source of a screen image into its cell bytes. BuildLogoImage splits the
 * source into lines and walks them once, with the current section and two row counters deciding
 * whether a line is a heading, a legend entry or a grid row. Legend entries fill a table that the
 * attribute rows look letters up in as they are read, so a letter has to be defined above its
 * first use. Text rows write the even bytes of the image and attribute rows the odd ones. Helpers
 * return an error text, empty on success, and the first error ends the build with its line number
 * in front.
 */
#include "logo_source.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include "screen/cp437.h"

namespace volken {

namespace {

// Two bytes for each of the 80 * 25 cells make the 4000 bytes of ScreenImage; the index arithmetic
// below relies on this.
constexpr int kColumns = 80;
constexpr int kRows = 25;

// The views point into `s`, so its text must outlive them. A final newline adds no empty line
// after it.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return lines;
}

// Decodes one UTF-8 code point from the front of `s`; nullopt when invalid.
std::optional<char32_t> NextCodePoint(std::string_view& s) {
  // `s` must not be empty here. The lead byte gives the length: E2 98 BA has length 3 and yields
  // 2, then 0x98, then 0x263A.
  const auto b0 = static_cast<uint8_t>(s[0]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || static_cast<size_t>(len) > s.size()) return std::nullopt;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[static_cast<size_t>(i)]);
    if ((b >> 6) != 2) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // Bytes are consumed only on success.
  s.remove_prefix(static_cast<size_t>(len));
  return c;
}

std::string Where(size_t index) { return "line " + std::to_string(index + 1) + ": "; }

using Legend = std::array<int, 128>;

// A legend line (its first character at `first`): letter, blanks,
// attribute. The error, or empty.
std::string LegendLine(std::string_view line, size_t first, Legend& legend) {
  const auto letter = static_cast<unsigned char>(line[first]);
  if (letter >= 128 || !isalnum(letter)) return "a legend entry starts with a letter or digit";
  std::string rest(line.substr(first + 1));
  char* end = nullptr;
  const long value = strtol(rest.c_str(), &end, 0);
  if (end == rest.c_str() || (*end != '\0' && !isspace(static_cast<unsigned char>(*end))) ||
      value < 0 || value > 255)
    return "a legend entry needs an attribute from 0 to 255";
  // Catches an attribute joined to its letter: in "A7" strtol reads 7 without complaint, but no
  // blank separates the two.
  if (line.size() > first + 1 && !isspace(static_cast<unsigned char>(line[first + 1])))
    return "a legend letter is a single character";
  // A repeated letter replaces the earlier value for the rows that follow.
  legend[letter] = static_cast<int>(value);
  return {};
}

// Row `row` of the [text] section into the image's characters.
std::string TextRow(std::string_view line, int row, ScreenImage& image) {
  std::string_view rest = line;
  int column = 0;
  while (!rest.empty()) {
    // Tested before decoding, so exactly 80 glyphs pass and the 81st fails.
    if (column == kColumns) return "more than 80 glyphs";
    const std::optional<char32_t> c = NextCodePoint(rest);
    if (!c) return "not UTF-8";
    const int byte = UnicodeToCp437(*c);
    if (byte < 0 || *c == '\t')
      return "glyph " + std::to_string(column + 1) + " has no code page 437 character";
    image[static_cast<size_t>(2 * (row * kColumns + column))] = static_cast<uint8_t>(byte);
    ++column;
  }
  return {};
}

// Row `row` of the [attributes] section into the image's attributes.
std::string AttributeRow(std::string_view line, int row, const Legend& legend, ScreenImage& image) {
  // Counts bytes, which equals letters because legend letters are ASCII.
  if (line.size() != kColumns) return "an attribute row has exactly 80 letters";
  for (int column = 0; column < kColumns; ++column) {
    const auto letter = static_cast<unsigned char>(line[static_cast<size_t>(column)]);
    // The range test must come first, as it keeps the index inside the 128 entries.
    if (letter >= 128 || legend[letter] < 0)
      return "letter '" + std::string(1, static_cast<char>(letter)) + "' in column " +
             std::to_string(column + 1) + " is not in the legend";
    image[static_cast<size_t>(2 * (row * kColumns + column) + 1)] =
        static_cast<uint8_t>(legend[letter]);
  }
  return {};
}

}  // namespace

bool BuildLogoImage(std::string_view source, ScreenImage* image, std::string* error) {
  const std::vector<std::string_view> lines = SplitLines(source);
  Legend legend;
  // -1 marks an undefined letter, since 0 is a valid attribute.
  legend.fill(-1);
  enum class Section { kNone, kLegend, kText, kAttributes } section = Section::kNone;
  int text_rows = 0, attr_rows = 0;
  bool seen_text = false, seen_attributes = false;
  // Text rows shorter than 80 glyphs leave these blanks in their remaining cells.
  for (int i = 0; i < kRows * kColumns; ++i) {
    (*image)[static_cast<size_t>(2 * i)] = ' ';
    (*image)[static_cast<size_t>(2 * i + 1)] = 7;
  }

  for (size_t li = 0; li < lines.size(); ++li) {
    const std::string_view line = lines[li];
    // Inside an unfinished grid, blank lines and lines starting with '#' are rows. After row 25
    // the section stays set, but they are skipped again and headings are accepted.
    const bool in_grid = (section == Section::kText && text_rows < kRows) ||
                         (section == Section::kAttributes && attr_rows < kRows);
    std::string why;
    if (!in_grid) {
      if (line == "[legend]") {
        section = Section::kLegend;
      } else if (line == "[text]") {
        if (seen_text) why = "second [text] section";
        section = Section::kText;
        seen_text = true;
      } else if (line == "[attributes]") {
        if (seen_attributes) why = "second [attributes] section";
        section = Section::kAttributes;
        seen_attributes = true;
      } else if (const size_t first = line.find_first_not_of(" \t");
                 first == std::string_view::npos || line[first] == '#') {
        // a blank line or a comment
      } else if (section != Section::kLegend) {
        why = "text outside a section or after 25 rows";
      } else {
        why = LegendLine(line, first, legend);
      }
    } else if (line == "[legend]" || line == "[text]" || line == "[attributes]") {
      // A heading after 24 text rows is reported here instead of being drawn as row 25.
      why = "the section above has " +
            std::to_string(section == Section::kText ? text_rows : attr_rows) +
            " rows; it needs 25";
    } else if (section == Section::kText) {
      why = TextRow(line, text_rows++, *image);
    } else {
      why = AttributeRow(line, attr_rows++, legend, *image);
    }
    // The image may already be partly written when this returns.
    if (!why.empty()) return *error = Where(li) + why, false;
  }
  // Reached when the source ends early, so there is no line to name.
  if (text_rows != kRows) return *error = "the [text] section needs 25 rows", false;
  if (attr_rows != kRows) return *error = "the [attributes] section needs 25 rows", false;
  return true;
}

}  // namespace volken
