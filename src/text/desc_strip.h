// Cleaning of file descriptions before they are wrapped.
//
// Descriptions are 8-bit code page 437 text; a std::string description is
// its whole content (the reader stops at the zero byte that ends it in the
// file base). Lines inside a description end with CR LF.
#ifndef VOLKEN_TEXT_DESC_STRIP_H_
#define VOLKEN_TEXT_DESC_STRIP_H_

#include <string>
#include <string_view>

#include "text/desc_settings.h"

namespace volken {

// Joins the lines of `source` into one line of single-spaced words and
// writes it to `target` (replacing its content; `target` must not share
// storage with `source`). A ';' or ',' not followed by a space gets one;
// each line break (CR, or CR LF) becomes one space; with striphigh the
// strip-table characters are dropped (never space, CR, ';' or ','). The
// result never starts with a space and never holds two in a row; it may end
// with one. With fullstrip, FullStripDesc then runs on `target`.
// The result is at most twice as long as `source`. Never fails; allocates
// only when `target` has to grow.
void NormalizeDesc(std::string_view source, std::string& target, const DescSettings& settings);

// Removes decorative punctuation in place: runs of equal punctuation and
// pairs of different "other" characters vanish, '!' runs become one '.',
// leading punctuation goes, and brackets and arithmetic signs stay only next
// to a letter or digit. Letters, digits, the accented letters é è â ê ô î ä
// ë ï ö, "...", "!=", "<>", "->" and "=>" are kept. The text never grows.
// Never fails and allocates nothing.
void FullStripDesc(std::string& text);

}  // namespace volken

#endif  // VOLKEN_TEXT_DESC_STRIP_H_
