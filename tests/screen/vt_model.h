// A strict model of the terminal the view draws on, for tests: it knows only
// the sequences the view may send (cursor position, erase display, SGR,
// private modes) and UTF-8 glyphs, and records any other byte as an error,
// so a control byte that slipped through shows up.
#ifndef VOLKEN_TESTS_SCREEN_VT_MODEL_H_
#define VOLKEN_TESTS_SCREEN_VT_MODEL_H_

#include <string>
#include <string_view>
#include <vector>

namespace volken {

struct VtCell {
  char32_t glyph = U' ';
  int fg = 39;  // SGR colour code in force (30..37, 90..97, 39 default)
  int bg = 49;
  bool bold = false;
  bool blink = false;
};

class VtModel {
 public:
  VtModel(int columns, int rows);
  void Feed(std::string_view bytes);

  const VtCell& At(int column, int row) const {
    return cells_[static_cast<size_t>(row * columns_ + column)];
  }
  bool alternate() const { return alternate_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool autowrap() const { return autowrap_; }
  const std::vector<std::string>& errors() const { return errors_; }
  // Text written while on the normal screen (glyphs and newlines), UTF-8.
  const std::string& normal_text() const { return normal_text_; }

 private:
  void Sequence(std::string_view params, char final);
  void Glyph(char32_t c);

  int columns_, rows_;
  std::vector<VtCell> cells_;
  int row_ = 0, column_ = 0;
  VtCell pen_;
  bool alternate_ = false;
  bool cursor_visible_ = true;
  bool autowrap_ = true;
  std::vector<std::string> errors_;
  std::string normal_text_;
  std::string pending_;  // an incomplete sequence or glyph
};

}  // namespace volken

#endif  // VOLKEN_TESTS_SCREEN_VT_MODEL_H_
