// Word wrap and the reformat step of descriptions.
#ifndef VOLKEN_TEXT_DESC_WRAP_H_
#define VOLKEN_TEXT_DESC_WRAP_H_

#include <string>
#include <string_view>

#include "text/desc_settings.h"

namespace volken {

// Wraps the one-line `source` to lines of at most `width` characters,
// separated by CR LF, into `target` (replacing its content; `target` must not
// share storage with `source`). A line ends before the last space that lies
// less than `width` characters from its start (not at its first character),
// and that space is dropped; a line without such a space is cut hard after
// `width` characters, and one space behind the cut is dropped. A source
// shorter than or as long as `width` is copied unchanged. The result ends
// with CR LF only when a cut meets the end of the source exactly.
// REQUIRES: width >= 1 (a smaller width copies the source unchanged).
void WrapDesc(std::string_view source, std::string& target, int width);

enum class ReformatResult {
  kUnchanged,      // reformatting is off, or the description holds
                   // strip-table characters and striphigh is off
  kReformatted,    // normalised and wrapped
  kWidthBelowOne,  // dowrap and wrap are on but width < 1: left unchanged
};

// The reformat step: when dowrap and wrap are on, width is at least 1, and
// (unless striphigh is on) the description holds no strip-table character,
// NormalizeDesc the description into `work` and WrapDesc it back into
// `description` to `width`. Otherwise the description stays as it is.
// `work` is scratch reused from call to call so that, once grown, the step
// allocates nothing. Trailing blanks are left for the caller to trim.
// With `trim_before_wrap` the normalised text loses its trailing blanks
// before it is wrapped: a blank left at the end (from trailing blanks, a
// final ',' or stripped punctuation) would count towards the last line and
// move its break, and the next run, reading the trimmed result, would break
// it differently. The file base, reformatted once, must reformat to itself.
ReformatResult ReformatDesc(std::string& description, int width, const DescSettings& settings,
                            std::string& work, bool trim_before_wrap = false);

}  // namespace volken

#endif  // VOLKEN_TEXT_DESC_WRAP_H_
