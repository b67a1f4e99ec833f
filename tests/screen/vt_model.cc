/*
 * A small, strict terminal for the tests: it turns output bytes into a grid of cells, a few modes
 * and a list of errors. Feed splits the stream into escape sequences, control bytes and UTF-8
 * characters; Sequence changes the modes, the cursor and the pen, and Glyph puts a character into
 * the grid with the pen's attributes. An unexpected sequence is recorded as an error instead of
 * being ignored, so tests should check errors() as well as the cells.
 */
#include "vt_model.h"

#include <cstdlib>

namespace volken {

VtModel::VtModel(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<size_t>(columns * rows)) {}

void VtModel::Feed(std::string_view bytes) {
  // Output may be cut anywhere, even inside a sequence or a character. The unfinished tail of the
  // last call is put in front and parsed again from its first byte.
  std::string data = pending_ + std::string(bytes);
  pending_.clear();
  size_t i = 0;
  while (i < data.size()) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b == 0x1B) {
      if (i + 1 >= data.size()) {
        pending_ = data.substr(i);
        return;
      }
      if (data[i + 1] != '[') {
        errors_.push_back("ESC not followed by [");
        // Only the escape byte is skipped; the byte after it is then handled like any other.
        i += 1;
        continue;
      }
      // Digits, ';' and '?' are parameters and the first other byte ends the sequence, so
      // "ESC[1;37m" is passed on as "1;37" and 'm'.
      size_t j = i + 2;
      while (j < data.size() &&
             (isdigit(static_cast<unsigned char>(data[j])) || data[j] == ';' || data[j] == '?'))
        ++j;
      if (j >= data.size()) {
        pending_ = data.substr(i);
        return;
      }
      Sequence(std::string_view(data).substr(i + 2, j - i - 2), data[j]);
      i = j + 1;
      continue;
    }
    // A line feed is accepted only on the normal screen; on the alternate one it falls through to
    // the control byte error.
    if (b == '\n' && !alternate_) {
      normal_text_ += '\n';
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      errors_.push_back("raw control byte " + std::to_string(b));
      ++i;
      continue;
    }
    // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A
    // continuation byte matches none of the patterns and gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0) {
      errors_.push_back("bad UTF-8 lead byte");
      ++i;
      continue;
    }
    if (i + static_cast<size_t>(len) > data.size()) {
      pending_ = data.substr(i);
      return;
    }
    // The lead byte adds its low bits and each further byte six more: E2 86 90 gives 2, then 0x86,
    // then 0x2190, the left arrow.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k)
      c = (c << 6) | (static_cast<unsigned char>(data[i + static_cast<size_t>(k)]) & 0x3F);
    if (!alternate_) normal_text_ += data.substr(i, static_cast<size_t>(len));
    Glyph(c);
    i += static_cast<size_t>(len);
  }
}

void VtModel::Sequence(std::string_view params, char final) {
  std::vector<int> p;
  const bool priv = !params.empty() && params[0] == '?';
  if (priv) params.remove_prefix(1);
  std::string s(params);
  size_t start = 0;
  // The <= makes an empty parameter string yield one 0, so p[0] exists in all the cases below.
  while (start <= s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    p.push_back(end > start ? atoi(s.substr(start, end - start).c_str()) : 0);
    start = end + 1;
  }
  if (priv) {
    if (final != 'h' && final != 'l') {
      errors_.push_back("unknown private sequence");
      return;
    }
    const bool on = final == 'h';
    if (p[0] == 1049) {
      alternate_ = on;
      // Cells are cleared on entering only, so the last picture can be read after leaving.
      if (on) cells_.assign(cells_.size(), VtCell());
    } else if (p[0] == 25) {
      cursor_visible_ = on;
    } else if (p[0] == 7) {
      autowrap_ = on;
    } else {
      errors_.push_back("unknown private mode");
    }
    return;
  }
  switch (final) {
    case 'H':
      // Positions count from 1 in the sequence and from 0 in the model; a missing or zero value
      // means 1.
      row_ = (p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1;
      column_ = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
      if (row_ >= rows_ || column_ >= columns_) errors_.push_back("cursor outside the terminal");
      break;
    case 'J':
      if (p[0] != 2) errors_.push_back("unexpected erase");
      for (VtCell& c : cells_) {
        c = VtCell();
        // Erased cells take the background of the current pen, so a clear sent while a colour is
        // set shows up in the cells.
        c.bg = pen_.bg;
      }
      break;
    case 'm':
      // Codes apply from left to right, so a 0 resets only what came before it: in "0;1;44" bold
      // and the background remain.
      for (int v : p) {
        if (v == 0)
          pen_ = VtCell();
        else if (v == 1)
          pen_.bold = true;
        else if (v == 5)
          pen_.blink = true;
        else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97))
          pen_.fg = v;
        else if (v >= 40 && v <= 47)
          pen_.bg = v;
        else
          errors_.push_back("unexpected SGR " + std::to_string(v));
      }
      break;
    default:
      errors_.push_back(std::string("unknown sequence ") + final);
  }
}

void VtModel::Glyph(char32_t c) {
  if (!alternate_) return;  // the normal screen is checked as text only
  if (row_ >= rows_ || column_ >= columns_) {
    errors_.push_back("glyph outside the terminal");
    return;
  }
  VtCell& cell = cells_[static_cast<size_t>(row_ * columns_ + column_)];
  cell = pen_;
  cell.glyph = c;
  // In the last column the cursor stays put, and a further glyph would overwrite that cell. With
  // autowrap on, filling the last column is recorded as an error.
  if (column_ < columns_ - 1) {
    ++column_;
  } else if (autowrap_) {
    errors_.push_back("wrap at the right margin");
  }
}

}  // namespace volken
