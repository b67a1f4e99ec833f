#include "text/desc_wrap.h"

#include <cstring>

#include "text/blank_trim.h"
#include "text/desc_strip.h"

namespace volken {

void WrapDesc(std::string_view source, std::string& target, int width) {
  const size_t len = source.size();
  if (width < 1 || len <= static_cast<size_t>(width)) {
    target.assign(source);
    return;
  }
  const size_t w = static_cast<size_t>(width);
  // Every line but the last adds CR LF; there are at most len / (w - 1) + 1
  // line breaks (a line broken at a space holds at least one character).
  target.resize(len + 2 * (len + 1));
  char* out = target.data();
  const char* src = source.data();
  size_t at = 0;
  size_t start = 0;
  while (start < len) {
    if (len - start <= w) {
      std::memcpy(out + at, src + start, len - start);
      at += len - start;
      break;
    }
    // The last space at distance 1 .. w-1 from the line start.
    size_t end = start + w;
    for (size_t k = start + w - 1; k > start; --k) {
      if (src[k] == ' ') {
        end = k;
        break;
      }
    }
    std::memcpy(out + at, src + start, end - start);
    at += end - start;
    start = end;
    if (src[start] == ' ') ++start;
    out[at++] = '\r';
    out[at++] = '\n';
  }
  target.resize(at);
}

ReformatResult ReformatDesc(std::string& description, int width, const DescSettings& settings,
                            std::string& work, bool trim_before_wrap) {
  if (!settings.dowrap || !settings.wrap) return ReformatResult::kUnchanged;
  if (width < 1) return ReformatResult::kWidthBelowOne;
  if (!settings.striphigh && settings.strip.HoldsAny(description))
    return ReformatResult::kUnchanged;
  NormalizeDesc(description, work, settings);
  if (trim_before_wrap) TrimTrailing(work);
  WrapDesc(work, description, width);
  return ReformatResult::kReformatted;
}

}  // namespace volken
