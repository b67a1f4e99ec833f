// Descriptions laid out for output files, and separator lines.
#ifndef VOLKEN_TEXT_DESC_LAYOUT_H_
#define VOLKEN_TEXT_DESC_LAYOUT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "text/desc_settings.h"

namespace volken {

// Writes `description` into `target` (replacing its content) with firstx
// spaces before every line (none when firstx <= 0): before the first, and
// after every LF that another character follows. Unless the description
// ends with an LF, CR LF is appended, so the layout always ends with a line
// break; an empty description gives the spaces and CR LF.
void IndentDesc(std::string_view description, std::string& target, const DescSettings& settings);

// As IndentDesc, with the low byte of descbegin in place of each group of
// spaces. A low byte of 0 puts nothing before the lines, so a layout never
// holds a zero byte.
void PrefixDesc(std::string_view description, std::string& target, const DescSettings& settings);

// Appends exactly `count` characters to `target`, repeating `pattern` from
// its start, and returns the new length of `target` (the position of the
// end). An empty pattern or a count <= 0 appends nothing.
size_t FillPattern(std::string& target, std::string_view pattern, int count);

}  // namespace volken

#endif  // VOLKEN_TEXT_DESC_LAYOUT_H_
