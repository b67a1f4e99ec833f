/*
 * Plays a text with ANSI sequences on a small screen and writes its rows as HTML. Feed is a state
 * machine over single bytes whose state lives in the object, so a sequence may be split between
 * two calls. Characters go into a ring of kRows rows, where top_ is the slot of the uppermost one;
 * a row is turned into markup when it scrolls off the top, and Finish writes those that remain.
 * Past kMaxLines the state becomes kDone and further input is ignored.
 */
#include "site_ansi.h"

#include <algorithm>

#include "screen/terminal_view.h"
#include "site_html.h"

namespace volken::show {

namespace {

// ANSI colour number to PC colour: the inverse of the terminal view's map.
struct PcColours {
  // Indexed by ANSI number: where kAnsiColour[4] is 1, of[1] becomes 4. The map has to hold each
  // of 0 to 7 once, or some entries would stay 0.
  std::array<int, 8> of{};
  constexpr PcColours() {
    for (int pc = 0; pc < 8; ++pc) of[kAnsiColour[pc]] = pc;
  }
};
constexpr PcColours kPc;

constexpr char kEsc = 27;
constexpr char kSub = 26;

}  // namespace

AnsiRenderer::AnsiRenderer(std::string* out) : out_(out), window_(kRows) {}

void AnsiRenderer::Feed(std::string_view bytes) {
  for (char ch : bytes) {
    const uint8_t c = static_cast<uint8_t>(ch);
    switch (state_) {
      case State::kDone:
        return;
      case State::kText:
        if (ch == kEsc) {
          state_ = State::kEscape;
        } else if (ch == kSub) {
          state_ = State::kDone;
        } else if (ch == '\r') {
          col_ = 0;
          wrap_pending_ = false;
        } else if (ch == '\n') {
          col_ = 0;
          wrap_pending_ = false;
          LineFeed();
        } else if (ch == '\t') {
          wrap_pending_ = false;
          // On to the next multiple of 8, at most the last column: from column 3 to 8, from 8 to
          // 16.
          col_ = std::min(kColumns - 1, (col_ / 8 + 1) * 8);
        } else if (ch == '\b') {
          wrap_pending_ = false;
          if (col_ > 0) --col_;
        } else {
          Put(c);
        }
        break;
      case State::kEscape:
        if (ch == '[') {
          state_ = State::kCsi;
          params_.clear();
          param_digits_ = false;
        } else {
          state_ = State::kText;  // a lone ESC and what follows it are dropped
        }
        break;
      case State::kCsi:
        if (ch >= '0' && ch <= '9') {
          if (!param_digits_) {
            params_.push_back(0);
            param_digits_ = true;
          }
          int& p = params_.back();
          // Further digits are dropped once the value has six, so it stays below 1000000 and
          // cannot overflow.
          if (p < 100000) p = p * 10 + (ch - '0');
        } else if (ch == ';') {
          // -1 marks a parameter left empty, for which Param gives the default: ESC[;5H means row
          // 1, column 5.
          if (!param_digits_) params_.push_back(-1);
          param_digits_ = false;
        } else if (c >= 0x40 && c <= 0x7E) {
          // An empty parameter after the last semicolon counts as well; with no parameters at all
          // the list stays empty.
          if (!param_digits_ && !params_.empty()) params_.push_back(-1);
          Sequence(ch);
          state_ = State::kText;
        } else if (c < 0x20 || c > 0x7E || params_.size() > 32) {
          state_ = State::kText;  // not a sequence after all
        }
        break;
    }
    if (state_ == State::kDone) return;
  }
}

int AnsiRenderer::Param(size_t i, int fallback) const {
  if (i >= params_.size() || params_[i] < 0) return fallback;
  return params_[i];
}

// Packs the colours as a PC attribute byte: blink, three bits of background, four of foreground.
// Reverse swaps the colours but leaves brightness on the foreground: bright 7 on 1 reversed is
// 0x79.
uint8_t AnsiRenderer::Attribute() const {
  int fg = fg_ | (bright_ ? 8 : 0);
  int bg = bg_;
  if (reverse_) {
    fg = bg_ | (bright_ ? 8 : 0);
    bg = fg_;
  }
  return static_cast<uint8_t>((blink_ ? 0x80 : 0) | (bg << 4) | fg);
}

void AnsiRenderer::Put(uint8_t c) {
  // The wrap waits for the next character, so a line that fills the last column and then ends in
  // CR LF takes one row, not two.
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    LineFeed();
    // The line feed may have reached the line limit.
    if (state_ == State::kDone) return;
  }
  Row& row = window_[static_cast<size_t>((top_ + row_) % kRows)];
  row[static_cast<size_t>(col_)] = Cell{c, Attribute()};
  if (col_ == kColumns - 1) {
    wrap_pending_ = true;
  } else {
    ++col_;
  }
}

void AnsiRenderer::LineFeed() {
  if (row_ < kRows - 1) {
    ++row_;
    return;
  }
  // On the bottom row the cursor stays and the window moves: the top row is written and cleared,
  // and its slot becomes the new bottom row.
  EmitTop();
}

void AnsiRenderer::EmitTop() {
  Row& top = window_[static_cast<size_t>(top_)];
  EmitRow(top);
  top = Row();
  top_ = (top_ + 1) % kRows;
}

void AnsiRenderer::Sequence(char final_byte) {
  switch (final_byte) {
    case 'm':
      Sgr();
      // Returns without touching the pending wrap, since a colour change does not move the cursor.
      return;
    case 'A':
      // A count of 0 moves by one, like a missing one.
      row_ = std::max(0, row_ - std::max(1, Param(0, 1)));
      break;
    case 'B':
      row_ = std::min(kRows - 1, row_ + std::max(1, Param(0, 1)));
      break;
    case 'C':
      col_ = std::min(kColumns - 1, col_ + std::max(1, Param(0, 1)));
      break;
    case 'D':
      col_ = std::max(0, col_ - std::max(1, Param(0, 1)));
      break;
    case 'H':
    case 'f':
      // Positions count from 1 in the sequence and from 0 here; those outside the screen are moved
      // to its edge.
      row_ = std::clamp(Param(0, 1), 1, kRows) - 1;
      col_ = std::clamp(Param(1, 1), 1, kColumns) - 1;
      break;
    case 's':
      saved_row_ = row_;
      saved_col_ = col_;
      break;
    case 'u':
      row_ = saved_row_;
      col_ = saved_col_;
      break;
    case 'J': {
      const int mode = Param(0, 0);
      // Erased rows are not written out first, so what they held never reaches the page.
      for (int r = 0; r < kRows; ++r) {
        Row& row = window_[static_cast<size_t>((top_ + r) % kRows)];
        for (int k = 0; k < kColumns; ++k)
          if (mode == 2 || r > row_ || (r == row_ && k >= col_)) row[static_cast<size_t>(k)] = {};
      }
      if (mode == 2) {
        row_ = col_ = 0;
      }
      break;
    }
    case 'K': {
      const int mode = Param(0, 0);
      Row& row = window_[static_cast<size_t>((top_ + row_) % kRows)];
      for (int k = 0; k < kColumns; ++k)
        if (mode == 2 || (mode == 0 && k >= col_) || (mode == 1 && k <= col_))
          row[static_cast<size_t>(k)] = {};
      break;
    }
    default:
      return;  // modes and the rest change nothing that is shown
  }
  wrap_pending_ = false;
}

void AnsiRenderer::Sgr() {
  // ESC[m without parameters is a reset. The codes take effect from left to right, so 0;1;31
  // resets first and then sets bright and the colour.
  if (params_.empty()) params_.push_back(0);
  for (size_t i = 0; i < params_.size(); ++i) {
    const int p = Param(i, 0);
    if (p == 0) {
      fg_ = 7;
      bg_ = 0;
      bright_ = blink_ = reverse_ = false;
    } else if (p == 1) {
      bright_ = true;
    } else if (p == 5 || p == 6) {
      blink_ = true;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 22) {
      bright_ = false;
    } else if (p == 25) {
      blink_ = false;
    } else if (p == 27) {
      reverse_ = false;
    } else if (p >= 30 && p <= 37) {
      fg_ = kPc.of[static_cast<size_t>(p - 30)];
    } else if (p == 39) {
      fg_ = 7;
    } else if (p >= 40 && p <= 47) {
      bg_ = kPc.of[static_cast<size_t>(p - 40)];
    } else if (p == 49) {
      bg_ = 0;
    } else if (p >= 90 && p <= 97) {
      fg_ = kPc.of[static_cast<size_t>(p - 90)];
      bright_ = true;
    } else if (p >= 100 && p <= 107) {
      // A bright background is the blink bit of the PC attribute.
      bg_ = kPc.of[static_cast<size_t>(p - 100)];
      blink_ = true;
    }
  }
}

void AnsiRenderer::EmitRow(const Row& row) {
  if (cut_) return;
  // Checked when a further row arrives, so a report of exactly kMaxLines lines does not count as
  // cut.
  if (lines_ >= kMaxLines) {
    cut_ = true;
    state_ = State::kDone;
    return;
  }
  ++lines_;
  // Blank cells on black at the end of the line show nothing.
  size_t end = kColumns;
  while (end > 0) {
    const Cell& c = row[end - 1];
    if ((c.ch != 0 && c.ch != ' ') || (c.attr & 0x70) != 0) break;
    --end;
  }
  std::string& out = *out_;
  out += "<span class=\"line\">";
  size_t i = 0;
  while (i < end) {
    // Neighbouring cells with the same attribute share one span, and the default 0x07 needs none.
    // 0x1E gives the classes "f14 b1", 0x9E adds "k".
    const uint8_t attr = row[i].attr;
    size_t j = i;
    while (j < end && row[j].attr == attr) ++j;
    const bool span = attr != 0x07;
    if (span) {
      out += "<span class=\"f";
      out += std::to_string(attr & 15);
      out += " b";
      out += std::to_string((attr >> 4) & 7);
      if (attr & 0x80) out += " k";
      out += "\">";
    }
    for (size_t k = i; k < j; ++k) {
      const char ch = row[k].ch == 0 ? ' ' : static_cast<char>(row[k].ch);
      AppendRaText(out, std::string_view(&ch, 1));
    }
    if (span) out += "</span>";
    i = j;
  }
  out += "\n</span>";
}

void AnsiRenderer::Finish() {
  // Blank rows below the last used one are dropped, those between used rows kept: text on rows 0
  // and 4 gives five lines.
  int last = 0;
  for (int r = 0; r < kRows; ++r) {
    const Row& row = window_[static_cast<size_t>((top_ + r) % kRows)];
    for (const Cell& c : row)
      if ((c.ch != 0 && c.ch != ' ') || (c.attr & 0x70) != 0) last = r + 1;
  }
  for (int r = 0; r < last; ++r) EmitRow(window_[static_cast<size_t>((top_ + r) % kRows)]);
  // With the window empty again, a second call writes nothing.
  window_.assign(kRows, Row());
  top_ = row_ = col_ = 0;
}

}  // namespace volken::show
